#pragma once
// The clean-up steps every book passes after its reader: per paragraph
// (fix_unicode, script_marks, captions), then over the whole list (stanzas,
// tidy), and the heading test applied to reader output.
#include "base/utf.h"
#include "text/paragraph.h"

namespace slv::book {

using text::Para;
using text::Paras;

// Characters that end a sentence or a quotation (`_END`).
inline constexpr uview END_CHARS = U"\".!?…:;»)\u201D";

// Joins surrogate halves into their character and drops unpaired halves.
Para fix_unicode(const Para& t);

// Drops short bracketed notes, web addresses and stress-marked reading hints.
Para script_marks(const Para& p);

// A figure, photo, diagram or table caption becomes optional text.
Para captions(const Para& p);

// In a book of many short sections headed by bare numbers, the numbers
// become optional text.
Paras stanzas(const Paras& paras);

// Contents lines become optional text; sentences broken around optional
// text are joined.
Paras tidy(const Paras& paras);

// Whether a reader's paragraph is a chapter, part or numbered heading.
bool is_heading_line(uview p);

}  // namespace slv::book
