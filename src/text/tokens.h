#pragma once
// Word tokens: the normalised lower-case words on which every comparison of
// book and recording is made. The same rules serve heard text and book text;
// book text first gets the book-only rewrites (signs, ordinal endings, Roman
// numerals typed with a Cyrillic "Х", abbreviations).
#include <vector>

#include "base/regex.h"
#include "base/utf.h"

namespace slv::text {

// Lower case, modern spelling, "ё" as "е", hyphens between Cyrillic letters
// removed. Not split.
ustr norm(uview s);

// Lower case and "ё" as "е", with the hyphens between Cyrillic letters
// removed as norm removes them ("Санкт-Петербург" is "санктпетербург"),
// spelling kept.
ustr join_hyphens(uview s);

// The tokens of s in text order (possibly none); with book set the book-only
// rewrites come first.
std::vector<ustr> tokens(uview s, bool book = false);

// s with the book-only rewrites applied, case kept.
ustr book_marks(uview s);

// Tokens joined by spaces, stems without their "~": the readable form.
ustr show(const std::vector<ustr>& words);

// Whether a text ends in a dotted abbreviation or a single Cyrillic letter
// other than "я" (case-insensitive); the sentence splitter asks it.
const re::Pattern& _ABBR_END();

}  // namespace slv::text
