#pragma once
// The yes-or-no tests with which the run judges misreadings and missed book
// words against what both recognisers heard.
#include <optional>
#include <vector>

#include "report/view.h"

namespace slv::report {

// A possible misreading: the heard token's start, the book words, the heard
// words, whether the second check heard the same (none without one), the
// context line, and whether some recogniser heard the book's word there.
struct Slip {
    double t = 0;
    ustr ref, hyp;
    std::optional<bool> ag;
    ustr ctx;
    bool ok = false;
    bool operator==(const Slip&) const = default;
};

// The second check heard `word` starting less than 1.5 s from t.
bool agree(const View& v, uview word, double t);
// The second check, or the main check over the whole recording, heard it.
bool book_ok(const View& v, uview word, double t);
// The main check itself heard book token r within 1.5 s of heard token j.
bool heard_exact(const View& v, int j, int r);

// Whether a recogniser heard, among its tokens starting less than 2 s from
// t, the missed run's last word followed by the next book word, or the word
// before the run followed by its first word.
bool heard_in_context(const View& v, const std::vector<ustr>& R, int r, int z, double t);
// Book token i lies in optional text.
bool opt(const View& v, int i);
// The time of a missed run ending at z: the start of the first heard token,
// in heard order, that reads a book token after z; the recording's end when
// none does.
double missed_near(const View& v, int z);
// Starts of the heard tokens read as no book token, in heard order.
std::vector<double> loose_times(const View& v);
// Some of them starts less than 2.5 s from t.
bool loose_heard(const std::vector<double>& loose, double t);

}  // namespace slv::report
