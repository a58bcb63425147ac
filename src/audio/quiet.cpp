/*
 * Finds a splice point in the quietest stretch between two times and folds overlapping cuts; the
 * functions share no state and leave their arguments unchanged.
 */
#include "audio/quiet.h"

#include <algorithm>

#include "audio/audio.h"

namespace slv::audio {

double quiet_point(const Audio& a, double u, double v) {
    const int64_t p = a.fr(u), q = a.fr(v);
    if (q - p < 3) return (u + v) / 2;
    const float lowest = *std::min_element(a.db.begin() + p, a.db.begin() + q);
    const float low = lowest + 6.0f;
    int64_t run = 0, best = 0, end = 0;
    for (int64_t i = p; i < q; ++i) {
        run = a.db[i] < low ? run + 1 : 0;
        if (run > best) {
            best = run;
            end = i - p + 1;
        }
    }
    // end is one past the run, counted from p: for frames 103 to 106 with p = 100, end = 7 and
    // best = 4, giving (107 - 2) * 0.01 = 1.05 s.
    return (double(p + end) - double(best) / 2) * 0.01;
}

Ops merge(const Ops& ops) {
    Ops sorted = ops;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Cut& x, const Cut& y) {
        return x.start < y.start || (x.start == y.start && x.end < y.end);
    });
    Ops out;
    for (const Cut& c : sorted) {
        // Sorting by start makes the last output cut the only one to test, as its end is the
        // furthest so far.
        if (!out.empty() && c.start < out.back().end) {
            Cut& last = out.back();
            last.end = std::max(last.end, c.end);
            last.keep = std::max(last.keep, c.keep);
            last.note += "; " + c.note;
            if (last.kind == "пауза") last.kind = c.kind;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace slv::audio
