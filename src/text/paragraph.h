#pragma once
// A book as the readers, the text model and the PDF reader share it.
//
// A paragraph is `Para`: its text and whether it is a heading. A heading is a
// paragraph whose `heading` flag is set; nothing else tells a heading from a
// plain paragraph, and making a heading from a text keeps the text exactly.
// `Heading(t)` and `Plain(t)` build the two kinds; a step that changes the
// text of a paragraph and keeps its kind uses `p.with_text(t)`.
// `Paras` (the book, `paras`) is the ordered list of them.
#include <optional>
#include <vector>

#include "base/regex.h"
#include "base/utf.h"

namespace slv::text {

struct Para {
    ustr text;
    bool heading = false;

    bool is_heading() const { return heading; }
    // The same kind of paragraph with another text.
    Para with_text(ustr t) const { return Para{std::move(t), heading}; }
    friend bool operator==(const Para&, const Para&) = default;
};

using Paras = std::vector<Para>;

inline Para Heading(ustr text) { return Para{std::move(text), true}; }
inline Para Plain(ustr text) { return Para{std::move(text), false}; }

// Pre-reform Russian spelling to modern spelling, on lower-cased text: the old
// letters ѣ і ѳ ѵ ї, a Latin "i" typed inside a Cyrillic word, the word-final
// hard sign, the old endings -аго -яго -ыя -ия -ея and the prefixes in "з"
// before a voiceless consonant. Never fails.
ustr old_spelling(uview s);

// The bare section number (`_BARE`): Roman letters I V X L C and Cyrillic Х,
// or one to three digits, optional full stop, optionally several of them
// separated by white space, full stops and commas. Use with fullmatch.
const re::Pattern& BARE();

// A contents leader and page number found anywhere in a text (`_TOC`).
const re::Pattern& TOC();

}  // namespace slv::text
