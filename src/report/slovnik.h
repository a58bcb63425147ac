#pragma once
// The narrator's word list: words that never count as misreadings when the
// recognisers hear them otherwise. Russian inflection is allowed for by a
// small ending stemmer and a prefix rule.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"

namespace slv::report::slovnik {

// Tried in this order: three letters, then two, then one.
inline constexpr std::array<char32_t const*, 30> ENDS = {
    U"ами", U"ями", U"ою", U"ею", U"ой", U"ей", U"ом", U"ем", U"ам", U"ям",
    U"ах",  U"ях",  U"ов", U"ев", U"ый", U"ий", U"ая", U"яя", U"ое", U"ее",
    U"ую",  U"юю",  U"а",  U"я",  U"ы",  U"и",  U"у",  U"ю",  U"е",  U"о"};

// Lower case, "ё" as "е", everything but a–z and а–я removed.
ustr norm(uview w);
// n without the first ending of ENDS that leaves at least three letters.
ustr stem(uview n);
// Whether the text word nt counts as the list word nd (both normalised).
bool match(uview nt, uview nd);

// Word-list file paths as given on the command line (UTF-8), or none.
using Paths = std::optional<std::vector<std::string>>;

// The words of the files, file after file, repeats kept. A file that cannot
// be opened or read is passed over; one that is not UTF-8 stops with a
// UserError naming it.
std::vector<ustr> load(const Paths& paths);

// Refuses a file among paths that can be read but is not UTF-8, with the
// same UserError as load, so that the run stops before any work rather
// than after it. Unreadable files pass, as load skips them.
void check(const Paths& paths);

bool known(uview word, const std::vector<ustr>& words);
// Every white-space separated word with letters is on the list, and there
// is at least one.
bool all_known(uview phrase, const std::vector<ustr>& words);

}  // namespace slv::report::slovnik
