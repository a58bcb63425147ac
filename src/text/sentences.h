#pragma once
// Sentences and headings: where a paragraph's sentences end, how a heading
// word is read (a chapter number becomes its ordinal words) and which
// headings open a chapter.
#include <vector>

#include "base/utf.h"

namespace slv::text {

// The sentences of a paragraph, in order; never empty (a paragraph without
// text comes back as itself).
std::vector<ustr> split_sentences(uview p);

// The tokens of one white-space-free word of a heading.
std::vector<ustr> head_tokens(uview piece);

// Whether a paragraph opens a chapter: it begins with "глава", or its first
// word is a Roman numeral or a number of one to three digits.
bool chapter_head(uview p);

}  // namespace slv::text
