#pragma once
// The judging of a run's alignment: possible misreadings, book words no one
// heard, the narrator's word list, and the cut counts. Reads the run state,
// changes none of it.
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pipeline/run.h"
#include "report/report.h"

namespace slv::pipeline {

// (t, book words, heard words); a missed passage has empty heard words.
using PlaceKey = std::tuple<double, ustr, ustr>;

struct Judging {
    // Made before the View, which refers to them.
    report::TokenTimes WT, W0;
    report::TimeOrder order;  // of WT and W0
    std::vector<std::pair<double, double>> bounds;  // chapter files in clean seconds

    std::vector<report::Slip> slips;
    std::map<PlaceKey, report::Range> idx_of;
    std::vector<report::Passage> missed;
    std::map<report::Passage, ustr> ctx_of;
    std::vector<report::Slip> by_slovnik;
    // Cut counts by kind, in the order the kinds first appear in the plan.
    std::vector<std::pair<std::string, int>> kinds;

    int count(std::string_view kind) const;
};

// The token lists of both recognisers and the chapter bounds.
Judging prepare(const Run& r);
// The judging view over the run and the lists of j; both must outlive it.
report::View view_of(const Run& r, const Judging& j);

// Heard tokens read one to one as another book word; chains of them become
// one place.
void misreadings(const Run& r, const report::View& v, Judging& j);
// Runs of book words no heard token reads, unless a recogniser heard them
// in their context.
void missed_words(const Run& r, const report::View& v, Judging& j);
// Places whose words are all on the narrator's word list move aside.
void word_list(const Run& r, const report::View& v, Judging& j);
void count_kinds(const audio::Ops& ops, Judging& j);

// All four in order.
void judge(const Run& r, const report::View& v, Judging& j);

}  // namespace slv::pipeline
