#pragma once
// What the judging of disputed places reads of a processing run, as it
// stands after alignment, retakes, cut planning and rendering. The run
// fills one View over its own lists; nothing here changes them.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "align/types.h"
#include "base/utf.h"
#include "text/tokens.h"

namespace slv::report {

// (token, start) for every token of every recognised word, in recognition
// order; the tokens of one word share its start.
using TokenTimes = std::vector<std::pair<ustr, double>>;

// The positions of a token list in order of time (ties in list order), so
// that a search near a time looks at a window instead of the whole list.
std::vector<std::uint32_t> time_order(const TokenTimes& pairs);

// Both lists' orders, made once per run.
struct TimeOrder {
    std::vector<std::uint32_t> WT, W0;
};

// A book token range: first and last position, both included.
using Range = std::pair<int, int>;

struct View {
    // The book over the covered range, parallel lists: tokens, boundary
    // marks, words as printed (may be empty as a whole: R is shown then) and
    // optional flags (empty as a whole: nothing is optional).
    const std::vector<ustr>& R;
    const std::vector<int>& En;
    const std::vector<ustr>& O;
    const std::vector<bool>& Op;
    // Per heard token: (start, end) and the book position it reads.
    const align::Times& T;
    const align::Matches& M;
    // The second check's tokens (empty without one) and the main check's
    // tokens over the whole recording, before the loud stretches were
    // recognised again.
    const TokenTimes& WT;
    const TokenTimes& W0;
    // The recording's length, and the quietest point between two of its
    // times.
    double dur;
    std::function<double(double, double)> quiet_point;
    // The clean copy: the time of a source time in it (none when cut), and
    // its chapter files as (start, end) in clean-copy seconds, in order
    // (empty when it is not split).
    std::function<std::optional<double>(double)> to_clean;
    const std::vector<std::pair<double, double>>& files;
    // The time orders of WT and W0 when the run made them; without them the
    // searches walk the lists whole (same answers, slower).
    const TimeOrder* order = nullptr;
};

// The token pairs of a recogniser's word list: any records with a UTF-8
// `text` and a `start`.
template <class Words>
TokenTimes token_times(const Words& words) {
    TokenTimes out;
    for (const auto& w : words)
        for (ustr& tok : text::tokens(from_utf8(w.text))) out.emplace_back(std::move(tok), w.start);
    return out;
}

}  // namespace slv::report
