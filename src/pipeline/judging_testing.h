#pragma once
// A hand-built run state for the judging and service-file tests: a book
// written word by word and heard tokens placed by hand.
#include <string_view>

#include "base/py.h"
#include "pipeline/judging.h"

namespace slv::pipeline::testing {

struct Hand {
    Run r;
    Judging j;

    // One token per word; a word ending in "." ends a sentence.
    explicit Hand(std::string_view book, double dur = 60) {
        for (const ustr& w : py::split(U(book))) {
            r.O.push_back(w);
            r.R.push_back(py::lower(py::rstrip(w, U".,")));
            r.En.push_back(w.back() == U'.' ? 1 : 0);
        }
        r.a = audio::Audio::from_db(std::vector<float>(size_t(dur * 100), -60.0f), audio::Levels{}, 44100, dur);
        r.dur = dur;
        r.tmap = {{0, dur, 0}};
    }
    // Heard token `word` (from the main check too) reading book position b
    // (-1: none), 0.4 s long.
    Hand& hear(std::string_view word, int b, double t) {
        r.H.push_back(U(word));
        r.T.emplace_back(t, t + 0.4);
        r.M.push_back(b < 0 ? std::nullopt : std::optional<int>(b));
        r.W_all.push_back({std::string(word), t, t + 0.4});
        return *this;
    }
    // The same word from the second check.
    Hand& second(std::string_view word, double t) {
        if (!r.Wh) r.Wh.emplace();
        r.Wh->push_back({std::string(word), t, t + 0.4});
        return *this;
    }
    // Judged with the view the run would make.
    Hand& judge() {
        Judging fresh = prepare(r);
        j.WT = std::move(fresh.WT);
        j.W0 = std::move(fresh.W0);
        j.order = std::move(fresh.order);
        j.bounds = std::move(fresh.bounds);
        pipeline::judge(r, view(), j);
        return *this;
    }
    report::View view() const { return view_of(r, j); }
};

}  // namespace slv::pipeline::testing
