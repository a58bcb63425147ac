/*
 * Answers questions about the sound around word edges, using frame levels in steps of 0.01 s and
 * the list of loud islands. The constructor finds the islands, copies their edges into two
 * parallel arrays for binary search and estimates the noise floor. Some methods then map spoken
 * spans to islands, while others walk the levels forwards or backwards from a time to find where a
 * tail, burst or breath ends or begins. The walks turn times into frames first and return times
 * again.
 */
#include "clean/gaps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "clean/consts.h"

namespace slv::clean {

namespace {

// The q-th percentile by linear interpolation between the sorted values.
double percentile(std::vector<float> x, double q) {
    // The list must not be empty, or the size minus one would wrap around.
    const double pos = q / 100.0 * double(x.size() - 1);
    const size_t lo = size_t(pos);
    const double frac = pos - double(lo);
    // Places the lo-th value and leaves nothing smaller after it, so the minimum of the rest is
    // the next sorted value without a full sort.
    std::nth_element(x.begin(), x.begin() + lo, x.end());
    const double low = x[lo];
    if (lo + 1 >= x.size()) return low;
    const double next = *std::min_element(x.begin() + lo + 1, x.end());
    return low + frac * (next - low);
}

}  // namespace

Gaps::Gaps(const audio::Audio& a_, const Settings& cfg_) : a(a_), cfg(cfg_), I(audio::islands(a_)) {
    starts.reserve(I.size());
    ends.reserve(I.size());
    for (const audio::Island& i : I) {
        starts.push_back(i.start);
        ends.push_back(i.end);
    }
    // A tenth percentile of -70 dB gives a floor of -64; one of -90 would give -84 and is raised
    // to -72.
    floor = a.db.empty() ? FLOOR_DB : std::max(FLOOR_DB, percentile(a.db, 10) + 6);
}

bool Gaps::bit(size_t n) const {
    const auto [u, v] = I.at(n);
    const double d = v - u;
    if (d <= BIT_SHORT) return true;
    if (d > BIT_SYLL) return false;
    const int64_t i0 = a.fr(u);
    // At least one frame is covered even when both edges fall in the same frame.
    const int64_t i1 = std::min(std::max(a.fr(v), i0 + 1), frames());
    double peak = at(i0);
    for (int64_t k = i0 + 1; k < i1; ++k) peak = std::max(peak, at(k));
    // Reached only for lengths between BIT_SHORT and BIT_SYLL, where the peak level decides.
    return peak > VOICE_DB;
}

size_t Gaps::word_end(size_t e, size_t stop, const std::vector<bool>& owned,
                      const std::function<bool(size_t)>& ok) const {
    // The gap is measured from the island just joined, so a chain of close bits can carry the end
    // further than BIT_GAP. An empty ok accepts every candidate, and stop itself is excluded.
    while (e + 1 < stop && !owned[e + 1] && starts[e + 1] - ends[e] < BIT_GAP && bit(e + 1) &&
           (!ok || ok(e + 1)))
        ++e;
    return e;
}

size_t Gaps::word_start(size_t s, size_t, const std::vector<bool>&) const { return s; }

// Looks for a short loud sound soon after a quiet t and returns its end, or t if any condition
// fails. With t at frame 100, sound in frames 105 to 109 and quiet in 110 to 114, the result is
// 1.10.
double Gaps::burst(double t, double lim) const {
    const int64_t i = a.fr(t), L = a.fr(lim);
    if (i >= L || at(i) > DIP_DB) return t;
    const int64_t jb = std::min(i + 12, L);
    int64_t j = i;
    while (j < jb && at(j) <= ISLAND_DB) ++j;
    if (j >= jb) return t;
    // One frame more than the permitted ten, so that a longer sound can be told apart.
    const int64_t kb = std::min(j + 11, L);
    int64_t k = j;
    while (k < kb && at(k) > DIP_DB) ++k;
    bool quiet_after = k + 5 <= L;
    for (int64_t m = k; quiet_after && m < k + 5; ++m) quiet_after = at(m) <= DIP_DB;
    if (k < L && k - j <= 10 && quiet_after) return double(k) * 0.01;
    return t;
}

std::vector<size_t> Gaps::_ov(double u, double v) const {
    // Both searches rely on the islands being in time order: lo skips those ending before u, hi
    // stops at those starting at or after v.
    const size_t lo = size_t(std::lower_bound(ends.begin(), ends.end(), u) - ends.begin());
    const size_t hi = size_t(std::lower_bound(starts.begin(), starts.end(), v) - starts.begin());
    std::vector<size_t> out;
    for (size_t i = lo; i < hi; ++i) {
        const double overlap = std::min(v, ends[i]) - std::max(u, starts[i]);
        // An island of 0.03 s could not overlap by 0.05, so it needs 0.029; the missing
        // millisecond absorbs rounding.
        const double need = std::min(0.05, (ends[i] - starts[i]) - 0.001);
        if (overlap >= need) out.push_back(i);
    }
    return out;
}

std::vector<IslandPair> Gaps::assign(std::span<const std::pair<double, double>> spans) const {
    if (!spans.empty() && I.empty()) throw std::logic_error("Gaps::assign: the recording has no islands");
    std::vector<IslandPair> out;
    out.reserve(spans.size());
    size_t low = 0;
    for (const auto& [u, v] : spans) {
        std::vector<size_t> o = _ov(u, v);
        if (o.empty()) {
            // The nearest island, measured from the span's middle; the earlier on a tie.
            const double c = (u + v) / 2;
            const size_t n = size_t(std::lower_bound(starts.begin(), starts.end(), c) - starts.begin());
            auto dist = [&](size_t x) { return std::max(starts[x] - c, c - ends[x]); };
            // Only the last island starting before c and the first starting at or after it can be
            // nearest. dist is negative when c lies inside an island.
            size_t best = n;
            if (n >= 1 && (n >= I.size() || dist(n - 1) <= dist(n))) best = n - 1;
            o.push_back(best);
        }
        // Keeps the pairs in order: if the previous span ended on island 4 and this one overlaps 3
        // to 5, it gets 4 to 5. Neighbouring spans may share an island.
        const size_t first = std::max(o.front(), low), last = std::max(o.back(), low);
        out.emplace_back(first, last);
        low = last;
    }
    return out;
}

double Gaps::tail(double t, std::optional<double> stop) const {
    int64_t i = a.fr(t);
    int64_t lim = a.fr(t + TAIL_MAX);
    double low = at(i);
    // The limit is not allowed before the starting frame, even when stop is closer than STOP_GAP.
    if (stop) lim = std::max(i, std::min(lim, a.fr(*stop - STOP_GAP)));
    // The decay, until silence or a new sound.
    while (i < lim && at(i) > FLOOR_DB) {
        // A rise of more than 4 dB over the lowest level so far is a new sound only if it is also
        // loud; smaller ripples belong to the decay.
        if (at(i) > low + 4 && at(i) > ISLAND_DB) break;
        low = std::min(low, at(i));
        ++i;
    }
    // Still sounding at the limit means there was no silence, so no hush can follow it.
    if (i >= frames() || at(i) > FLOOR_DB) return double(i) * 0.01;
    // Up to two short faint hushes after the silence go with the tail.
    const int64_t end = stop ? a.fr(*stop - 0.15) : frames();
    for (int round = 0; round < 2; ++round) {
        const int64_t jb = std::min(i + HUSH_GAP, end);
        int64_t j = i;
        while (j < jb && at(j) <= NOISE_DB) ++j;
        if (j >= jb) break;
        // The extra frame lets the length test below notice a hush longer than HUSH_LEN.
        const int64_t kb = std::min(j + HUSH_LEN + 1, end);
        int64_t k = j;
        while (k < kb && at(k) > FLOOR_DB) ++k;
        if (k - j > HUSH_LEN || k >= end || at(k) > FLOOR_DB) break;
        double peak = at(j);
        for (int64_t m = j + 1; m < k; ++m) peak = std::max(peak, at(m));
        if (peak > ISLAND_DB + 6) break;
        // The second round starts from the end of this hush. Silence at frame 200 and a faint
        // sound in 210 to 229 move the tail to 2.30.
        i = k;
    }
    return double(i) * 0.01;
}

// Walks back from t and returns the earliest frame above the noise floor. Voice ends the walk at
// once; up to four quiet frames in a row are bridged, the fifth ends it. Bridged frames count only
// if sound follows, because last moves on sounding frames alone.
double Gaps::breath(double t, double stop) const {
    int64_t i = a.fr(t);
    const int64_t lim = a.fr(std::max(t - a.BR, stop));
    int64_t last = i;
    int miss = 0;
    while (i > lim) {
        if (at(i - 1) > VOICE_DB) break;
        if (at(i - 1) > floor) {
            last = i - 1;
            miss = 0;
        } else if (++miss > 4) {
            break;
        }
        --i;
    }
    return double(last) * 0.01;
}

std::optional<double> Gaps::tail_breath(double ve, double te) const {
    const int64_t i = a.fr(ve), j = a.fr(te);
    for (int64_t k = i; k + TB_LEN <= j; ++k) {
        auto [lo, hi] = std::minmax_element(a.db.begin() + k, a.db.begin() + k + TB_LEN);
        const double mn = *lo, mx = *hi;
        // Levels from -62 to -55 dB pass with a spread of 7; -65 to -52 stay within the limits but
        // spread by 13 and fail.
        if (mn >= TB_LO && mx <= TB_HI && mx - mn <= TB_FLAT) return double(k) * 0.01;
    }
    return std::nullopt;
}

double Gaps::before_breath(double t) const {
    const int64_t end = a.fr(t);
    int64_t i = end;
    const int64_t lim = a.fr(std::max(t - 0.5, 0.0));
    while (i > lim && at(i - 1) < VOICE_DB) --i;
    // Less than 0.12 s below voice level is too short to hold a breath, so t stands.
    if (end - i < 12) return t;
    const int64_t h = (end - i) / 2;
    // The dip is sought in the earlier half of the stretch only, leaving room for the breath
    // between it and t.
    const int64_t dip = i + (std::min_element(a.db.begin() + i, a.db.begin() + i + h + 1) - (a.db.begin() + i));
    if (at(dip) > DIP_DB) return t;
    int64_t loud = 0;
    for (int64_t k = dip; k < end; ++k) loud += at(k) > ISLAND_DB;
    // At least ten loud frames must lie after the dip; otherwise the stretch is treated as mere
    // quiet.
    if (loud < 10) return t;
    return double(dip) * 0.01;
}

std::pair<double, double> Gaps::valley(double u, double v) const {
    const int64_t p = a.fr(u);
    // Keeps the range non-empty, so the search has a frame to return; the earliest wins among
    // equal levels.
    const int64_t q = std::max(a.fr(v), p + 1);
    const int64_t n = std::min_element(a.db.begin() + p, a.db.begin() + q) - a.db.begin();
    return {double(n) * 0.01, at(n)};
}

}  // namespace slv::clean
