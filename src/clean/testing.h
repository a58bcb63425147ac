#pragma once
// Level envelopes and readings drawn frame by frame for the planner's tests
// and benchmark.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "align/types.h"
#include "audio/audio.h"
#include "base/settings.h"
#include "base/utf.h"
#include "recognition/gigaam.h"

namespace slv::clean::testing {

// A level envelope, 10 ms frames, built from flat stretches.
struct Env {
    std::vector<float> db;
    explicit Env(int frames, float base = -80) : db(size_t(frames), base) {}
    // Frames from .. to - 1 at level.
    Env& put(int from, int to, float level) {
        for (int i = from; i < to; ++i) db[size_t(i)] = level;
        return *this;
    }
    // Consecutive frames from `from` with the given levels.
    Env& seq(int from, std::initializer_list<float> levels) {
        for (float l : levels) db[size_t(from++)] = l;
        return *this;
    }
    audio::Audio audio(double breath_max = 0.3) const {
        return audio::Audio::from_db(db, {-35, -45, -60, breath_max});
    }
};

// Pauses: inside a sentence up to 0.5 (0.3 after a cut), sentence ends
// 0.4 .. 1.2 (0.7), paragraph ends 0.8 .. 2 (1.2), headings 2, 1.5 and 3;
// `over` replaces values by key.
inline Settings settings(std::initializer_list<std::pair<std::string, std::string>> over = {}) {
    std::string text =
        "[levels]\nvoice = -35\ndrop = -45\nsilence = -60\nbreath_max = 0.3\n"
        "[pauses]\nenabled = true\ninside_max = 0.5\ninside_cut = 0.3\nsentence_min = 0.4\n"
        "sentence_max = 1.2\nsentence_cut = 0.7\nparagraph_min = 0.8\nparagraph_max = 2.0\n"
        "paragraph_cut = 1.2\nheading = 2.0\ntitle = 1.5\nchapter = 3.0\n"
        "[cuts]\nsound_min = 0.1\nfade = 0.005\nmode = \"v4\"\n";
    for (const auto& [key, value] : over) {
        const size_t at = text.find("\n" + key + " = ") + 1;
        const size_t eol = text.find('\n', at);
        text.replace(at, eol - at, value.empty() ? "" : key + " = " + value);
    }
    return Settings::parse(text);
}

// A reading: heard tokens with their times and matches, the book, and the
// main check's words.
struct Reading {
    align::Tokens R;
    std::vector<int> En;
    align::Tokens H;
    align::Times T;
    align::Matches M;
    std::vector<recognition::Word> W;

    Reading& book(const std::string& word, int mark = 0) {
        R.push_back(U(word));
        En.push_back(mark);
        return *this;
    }
    Reading& heard(const std::string& word, double start, double end, std::optional<int> m) {
        H.push_back(U(word));
        T.emplace_back(start, end);
        M.push_back(m);
        return *this;
    }
    Reading& said(const std::string& text, double start, double end) {
        W.push_back({text, start, end});
        return *this;
    }
};

}  // namespace slv::clean::testing
