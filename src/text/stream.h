#pragma once
// The book's parallel token lists, one entry per book token:
//   R   the tokens, undotted abbreviation pairs expanded;
//   En  the boundary mark after each token (0 none, 1 sentence, 2 paragraph,
//       3 chapter heading, 4 other heading, 5 before a chapter heading);
//   O   on a book word's first token the word as written, preceded by the
//       token-less pieces since the previous entry; "" on further tokens;
//   Op  whether the token lies inside optional text between "{" and "}".
// All of them come from one walk over paragraphs, sentences and pieces, so
// for the same paragraphs they always have the same length.
#include <vector>

#include "base/utf.h"
#include "text/paragraph.h"

namespace slv::text {

struct BookTokens {
    std::vector<ustr> R;
    std::vector<int> En;
    std::vector<ustr> abbr;  // expanded pairs, "т д → так далее"
};

BookTokens book_tokens(const Paras& paragraphs);
std::vector<ustr> book_words(const Paras& paragraphs);
std::vector<bool> book_optional(const Paras& paragraphs);

// All four lists from a single walk, as the three functions above give them.
struct BookStreams {
    std::vector<ustr> R;
    std::vector<int> En;
    std::vector<ustr> abbr;
    std::vector<ustr> O;
    std::vector<bool> Op;
};
BookStreams book_streams(const Paras& paragraphs);

}  // namespace slv::text
