#pragma once
// Crowded splices: places of the merged cut plan where many cuts lie close
// together, or two cuts leave only a crumb of speech between them, with the
// stretch of the book each place falls in.
#include <string>
#include <utility>
#include <vector>

#include "align/types.h"
#include "audio/cut.h"

namespace slv::clean {

struct Crowded {
    double t = 0;      // start of the place's first cut
    std::string text;  // the book tokens a .. b, at most twelve of them (UTF-8)
    std::pair<int, int> range;  // smallest and largest book token read in and around the place
    bool operator==(const Crowded&) const = default;
};

// ops sorted by start without overlaps; H, T, M the heard tokens, their times
// and matches; R the book tokens.
std::vector<Crowded> dense(const audio::Ops& ops, const align::Tokens& H, const align::Times& T,
                           const align::Matches& M, const align::Tokens& R);

}  // namespace slv::clean
