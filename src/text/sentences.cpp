#include "text/sentences.h"

#include <algorithm>

#include "base/py.h"
#include "base/regex.h"
#include "text/numbers.h"
#include "text/roman.h"
#include "text/tokens.h"

namespace slv::text {

namespace {

const re::Pattern& SENT_END() {
    static const re::Pattern p("[.!?…][»“”\"')\\]]*\\s+(?=[—«]|[“\"]?[А-ЯЁ])");
    return p;
}

// One to three digits and an optional full stop: a short chapter number.
const re::Pattern& short_number() {
    static const re::Pattern p("\\d{1,3}\\.?");
    return p;
}

constexpr uview HEAD_PUNCT = U"«»\"'()[]:;,—–-";

// Whether the text of p before `end` ends in an abbreviation. A match ends at
// `end` (or before a final line feed), and no abbreviation is longer than
// five letters, so the search starts a few characters back; the look-behind
// still sees the text before that.
bool abbreviation_before(uview p, size_t end) {
    size_t from = end > 8 ? end - 8 : 0;
    return _ABBR_END().search(p, from, end).has_value();
}

}  // namespace

std::vector<ustr> split_sentences(uview p) {
    std::vector<ustr> out;
    size_t i = 0;
    for (const re::Match& m : SENT_END().finditer(p)) {
        size_t start = static_cast<size_t>(m.start());
        if (p[start] == U'.' && abbreviation_before(p, start)) continue;
        size_t end = static_cast<size_t>(m.end());
        out.push_back(py::strip(p.substr(i, end - i)));
        i = end;
    }
    out.emplace_back(p.substr(i));
    std::erase_if(out, [](const ustr& s) { return py::strip(s).empty(); });
    if (out.empty()) out.emplace_back(p);
    return out;
}

std::vector<ustr> head_tokens(uview piece) {
    ustr w = py::strip(piece, HEAD_PUNCT);
    std::optional<long long> n = roman(w);
    if (!n && short_number().fullmatch(w)) n = py::to_int(py::rstrip(w, U"."));
    if (n && *n != 0) return number_words(*n);
    return tokens(piece);
}

bool chapter_head(uview p) {
    std::vector<ustr> words = py::split(p, 1);
    ustr w = words.empty() ? ustr() : words[0];
    if (py::lower(p).starts_with(U"глава")) return true;
    if (roman(py::rstrip(w, U"."))) return true;
    return short_number().fullmatch(w).has_value();
}

}  // namespace slv::text
