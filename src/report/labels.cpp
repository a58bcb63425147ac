/*
 * Words the time label of a disputed place, sorts places for the two listings and recognises
 * passages already printed close by.
 */
#include "report/labels.h"

#include <cmath>
#include <cstdio>
#include <tuple>

#include "base/jsonfile.h"
#include "base/py.h"

namespace slv::report {

std::string tc(const View& v, double t, bool orig) {
    std::optional<double> c = v.to_clean(t);
    std::string suffix = orig ? " (" + text::fmt(t) + ")" : "";
    if (!c) return orig ? "вырезано (" + text::fmt(t) + ")" : "вырезано";
    // Each file covers its start but not its end, so a time on a boundary belongs to the next
    // file: 50.0 with files 0–50 and 50–120 gives file 02.
    for (size_t k = 0; k < v.files.size(); ++k) {
        auto [u, e] = v.files[k];
        if (u <= *c && *c < e) {
            std::string num = py::zfill(std::to_string(k + 1), 2);
            return "файл " + num + ", " + text::fmt(*c - u) + suffix;
        }
    }
    return text::fmt(*c) + suffix;
}

std::vector<Slip> report_order(std::vector<Slip> slips) {
    py::sort_by(slips, [](const Slip& s) { return s.t; });
    return slips;
}

std::vector<Slip> details_order(std::vector<Slip> slips) {
    // False sorts before true, so ag == true comes first, and an absent ag ranks with false.
    py::sort_by(slips, [](const Slip& s) { return std::make_tuple(s.ag != true, s.ok, s.t); });
    return slips;
}

bool repeated(const std::vector<Passage>& seen, double t, uview w) {
    for (const auto& [t2, w2] : seen)
        if (w2 == w && std::abs(t - t2) < 8) return true;
    return false;
}

}  // namespace slv::report
