#pragma once
// The sentence fields of a disputed place: the book sentence with the
// disputed words marked, where its reading starts, where a new take can be
// spliced in, where to start playing, the clause before a short sentence,
// and the recording time of every word shown.
#include <optional>
#include <vector>

#include "report/view.h"

namespace slv::report {

struct Sentence {
    double su = 0, cut = 0;
    ustr sent;
    double ps = 0;
    ustr prev, wt, pwt;
    bool operator==(const Sentence&) const = default;
};

// "[тишина N с]" for a heard token starting within 0.01 s of t after a
// silence of SKIP_GAP or more; empty otherwise.
ustr hole(const View& v, double t);
// The heard side of a missed passage w: empty below three words, else the
// silence note or "[нет в записи]".
ustr gone(const View& v, double t, uview w);
// Where the last clause of positions lo … hi − 1 begins.
int clause_from(const View& v, int lo, int hi);
// One "start-end" (or "-") per shown word of positions lo … hi − 1, from
// the last heard token of js that reads it.
ustr times(const View& v, int lo, int hi, const std::vector<int>& js);

// A passage rr missing from the recording: the rest of its sentence from
// the clause that holds it, the clause before as context.
Sentence gone_sentence(const View& v, double t, Range rr);
// Any other place at t: its book words (or the range rr, or, with whole,
// every sentence rr touches) marked, or the heard words inserted where no
// book word is given.
Sentence sentence(const View& v, double t, uview word = {}, uview heard = {},
                  std::optional<Range> rr = std::nullopt, bool whole = false);

}  // namespace slv::report
