#pragma once
// Where a disputed place now lies, and the orders in which the report and
// the details file list places.
#include <string>
#include <utility>
#include <vector>

#include "report/judge.h"

namespace slv::report {

// A missed or skipped passage: its time and its book words.
using Passage = std::pair<double, ustr>;

// The label of source time t: the chapter file and the time in it, or the
// clean-copy time, or "вырезано"; with orig the source time follows in
// brackets.
std::string tc(const View& v, double t, bool orig = false);

// By time, equal times in their order.
std::vector<Slip> report_order(std::vector<Slip> slips);
// Both recognisers first, then those no recogniser heard as in the book,
// each group by time.
std::vector<Slip> details_order(std::vector<Slip> slips);
// The same words were already printed less than 8 s away.
bool repeated(const std::vector<Passage>& seen, double t, uview w);

// The pause lengths of boundary kind b, in the order of stats: any records
// of a kind and a length, (k, g) pairs or the planner's own.
template <class Stats>
std::vector<double> pauses(const Stats& stats, int b) {
    std::vector<double> out;
    for (const auto& [k, g] : stats)
        if (k == b) out.push_back(g);
    return out;
}

}  // namespace slv::report
