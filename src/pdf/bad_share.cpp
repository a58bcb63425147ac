/*
 * Rates how much of a word list looks garbled, as a share from 0 to 1; lists under 30 words, or
 * with Russian letters in under 30% of them, give 0.0.
 */
#include "pdf/rows.h"
#include "base/py.h"
#include "base/regex.h"
#include "text/paragraph.h"

namespace slv::pdf {

double bad_share(const std::vector<ustr>& words) {
    static const re::Pattern WORD("\\w");
    static const re::Pattern RUSSIAN("[а-яё]", re::IGNORECASE);
    static const re::Pattern LATIN("[a-z]", re::IGNORECASE);
    static const re::Pattern STRAY("[^\\w\\s.,:;!?…«»„“”\"'()\\[\\]—–\\-/*№%]");
    static const re::Pattern LATIN_WORD("[\\W\\d_]*[a-z][a-z\\W\\d_]*", re::IGNORECASE);
    static const re::Pattern NON_WORD("\\W");
    std::vector<ustr> ws;
    for (const ustr& w : words)
        if (!w.empty() && WORD.search(w)) ws.push_back(text::old_spelling(py::lower(w)));
    const size_t n = ws.size();
    if (n < 30) return 0.0;
    size_t cyr = 0, bad = 0;
    for (const ustr& w : ws) cyr += RUSSIAN.search(w).has_value();
    if (double(cyr) < double(n) * 0.3) return 0.0;
    for (const ustr& w : ws) {
        bool rus = RUSSIAN.search(w).has_value();
        // Each word counts once at most. Latin letters without Russian ones are bad only if more
        // than one word character is left: "x." passes, "ab" and "x1" count.
        bad += STRAY.search(w) || (rus && LATIN.search(w)) ||
               (LATIN_WORD.fullmatch(w) && NON_WORD.sub("", w).size() > 1);
    }
    return double(bad) / double(n);
}

}  // namespace slv::pdf
