/*
 * Drops items by clearing flags in keep, then copies what is left in order. The credit pass runs
 * first, but the loop pass compares the joined tokens of all items, including those already
 * dropped.
 */
#include "recognition/whisper_clean.h"

#include <algorithm>

#include "base/py.h"
#include "base/utf.h"
#include "text/consts.h"
#include "text/tokens.h"

namespace slv::recognition {

namespace {

constexpr size_t TAIL = 3;       // items after a credit that may belong to it
constexpr size_t TAIL_FORM = 2;  // normalised forms this short belong to a tail
constexpr size_t MAX_PHRASE = 12;
constexpr size_t MIN_REPEATS = 3;

bool own_junk(const ustr& text) {
    const ustr low = py::lower(text);
    return std::any_of(text::WHISPER_JUNK.begin(), text::WHISPER_JUNK.end(),
                       [&](std::u32string_view e) { return low.find(e) != ustr::npos; });
}

bool upper_start(const ustr& text) { return !text.empty() && py::isupper(text.substr(0, 1)); }

}  // namespace

std::optional<std::vector<Word>> clean_whisper(const std::optional<std::vector<Word>>& W) {
    if (!W || W->empty()) return W;
    const std::vector<Word>& w = *W;
    const size_t n = w.size();
    std::vector<ustr> raw(n), low(n);
    std::vector<char> junk(n), keep(n, 1);
    for (size_t i = 0; i < n; ++i) {
        raw[i] = from_utf8_lossy(w[i].text);
        low[i] = py::join(U" ", text::tokens(raw[i]));
        junk[i] = own_junk(raw[i]);
        if (junk[i]) keep[i] = 0;
    }
    // A credit takes the names and initials that follow it.
    for (size_t i = 0; i < n; ++i) {
        if (!junk[i]) continue;
        for (size_t j = i + 1; j < n && j <= i + TAIL; ++j) {
            // The tail ends at the first item that has neither an upper-case start nor a short
            // form; an item without tokens counts as short.
            if (!upper_start(raw[j]) && low[j].size() > TAIL_FORM) break;
            keep[j] = 0;
        }
    }
    // Loops: a phrase of up to twelve items said three times or more in a row.
    for (size_t i = 0; i < n;) {
        size_t best_r = 0, best_l = 0;
        for (size_t L = 1; L <= MAX_PHRASE; ++L) {
            if (i + MIN_REPEATS * L > n) break;
            bool blank = true;
            for (size_t k = i; k < i + L; ++k) blank = blank && low[k].empty();
            // Items without tokens compare equal, so a run of them would pass for a loop.
            if (blank) continue;
            size_t r = 1;
            while (i + (r + 1) * L <= n && std::equal(low.begin() + i, low.begin() + i + L, low.begin() + i + r * L))
                ++r;
            // The phrase length covering the most items wins, and a tie keeps the shorter: six
            // equal items stay L = 1, r = 6 over L = 2, r = 3.
            if (r >= MIN_REPEATS && (best_r == 0 || r * L > best_r * best_l)) best_r = r, best_l = L;
        }
        if (best_r == 0) {
            ++i;
            continue;
        }
        // Five or more copies shrink to one, three or four to two: a two-item phrase said three
        // times loses its last two items.
        const size_t copies = best_r >= 5 ? 1 : 2;
        for (size_t k = i + copies * best_l; k < i + best_r * best_l; ++k) keep[k] = 0;
        // Skips the whole run, so the copies kept are not compared again.
        i += best_r * best_l;
    }
    std::vector<Word> out;
    for (size_t i = 0; i < n; ++i)
        if (keep[i]) out.push_back(w[i]);
    return out;
}

}  // namespace slv::recognition
