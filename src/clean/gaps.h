#pragma once
// The level analysis around word edges that the default cut planner asks:
// which islands carry a word, short bits and release bursts after it, where
// its tail dies away, where the breath before it begins, faint exhalations
// and the quietest frame of a stretch. Built once per planning run, then only
// read.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "base/settings.h"

namespace slv::clean {

// (first, last) island indices of one span.
using IslandPair = std::pair<size_t, size_t>;

class Gaps {
public:
    // No island at all is allowed; `assign` then refuses spans.
    Gaps(const audio::Audio& a, const Settings& cfg);

    const audio::Audio& a;  // not owned
    Settings cfg;
    std::vector<audio::Island> I;
    std::vector<double> starts, ends;
    double floor;  // dB: the tenth percentile of the envelope + 6, at least FLOOR_DB

    // Island n is short enough, or short and voiced enough, to be a piece of
    // a word.
    bool bit(size_t n) const;
    // The last island of a word whose last island so far is e: following bits
    // within BIT_GAP of each other, below `stop`, not owned (owned[i] true),
    // and each accepted by `ok` when given.
    size_t word_end(size_t e, size_t stop, const std::vector<bool>& owned,
                    const std::function<bool(size_t)>& ok = {}) const;
    size_t word_start(size_t s, size_t stop, const std::vector<bool>& owned) const;
    // The end of a release burst after the word end t, lying with the quiet
    // after it before lim; t itself when there is none.
    double burst(double t, double lim) const;
    // Ascending indices of the islands that overlap u .. v by enough.
    std::vector<size_t> _ov(double u, double v) const;
    // One pair per span (spans in time order); pairs never go backwards. Needs
    // at least one island when spans is not empty.
    std::vector<IslandPair> assign(std::span<const std::pair<double, double>> spans) const;

    // Where the sound after a word's last island (ending at t) dies away,
    // short hushes after the silence included; never into `stop`.
    double tail(double t, std::optional<double> stop = std::nullopt) const;
    // Start of the breath before the island starting at t, no earlier than
    // stop nor than the settings' breath length.
    double breath(double t, double stop) const;
    // Start of the first steady faint window between ve and te, if any.
    std::optional<double> tail_breath(double ve, double te) const;
    // The silent dip before an audible breath that leads up to t, or t.
    double before_breath(double t) const;
    // (time, level) of the quietest frame of u .. v, the earliest of equals.
    std::pair<double, double> valley(double u, double v) const;

private:
    double at(int64_t i) const { return double(a.db[size_t(i)]); }
    int64_t frames() const { return int64_t(a.db.size()); }
};

}  // namespace slv::clean
