#pragma once
// A hand-built run state for the judging tests: the lists a View reads,
// owned here, with a book written word by word.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/py.h"
#include "report/sentences.h"
#include "report/view.h"
#include "text/tokens.h"

namespace slv::report::test_util {

struct State {
    std::vector<ustr> R, O;
    std::vector<int> En;
    std::vector<bool> Op;
    align::Times T;
    align::Matches M;
    TokenTimes WT, W0;
    double dur = 60;
    std::vector<std::pair<double, double>> files;
    std::function<std::optional<double>(double)> clean = [](double t) { return std::optional<double>(t); };
    // Midway, so that cut points are easy to follow by hand.
    std::function<double(double, double)> quiet = [](double u, double w) { return (u + w) / 2; };

    View view() const { return View{R, En, O, Op, T, M, WT, W0, dur, quiet, clean, files}; }

    // One book word per space-separated piece, each one token (its first);
    // a piece ending in ".", "!", "?" or "…" ends a sentence; "_" is a token
    // that continues the word before (empty O entry, token repeated).
    void book(std::string_view words) {
        for (const ustr& w : py::split(U(words))) {
            if (w == U"_") {
                O.emplace_back();
                R.push_back(R.back());
                En.push_back(0);
                continue;
            }
            std::vector<ustr> toks = text::tokens(w);
            O.push_back(w);
            R.push_back(toks.empty() ? w : toks.front());
            En.push_back(std::u32string_view(U".!?…").find(w.back()) != ustr::npos ? 1 : 0);
        }
    }
    // A heard token reading book token r (-1: none) from start to end.
    State& hear(int r, double start, double end) {
        T.emplace_back(start, end);
        M.push_back(r < 0 ? std::nullopt : std::optional<int>(r));
        return *this;
    }
};

inline std::string two(double x) { return py::fixed(x, 2); }

// The seven fields in one line, times with two decimals, "|" between.
inline std::string row(const Sentence& s) {
    return two(s.su) + "|" + two(s.cut) + "|" + to_utf8(s.sent) + "|" + two(s.ps) + "|" + to_utf8(s.prev) + "|" +
           to_utf8(s.wt) + "|" + to_utf8(s.pwt);
}

}  // namespace slv::report::test_util
