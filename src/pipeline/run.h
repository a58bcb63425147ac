#pragma once
// The processing run: its state, kept in one place, and its stages in order.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "align/retakes.h"
#include "align/types.h"
#include "audio/audio.h"
#include "audio/chapters.h"
#include "audio/cut.h"
#include "audio/planner_simple.h"
#include "audio/render.h"
#include "base/json.h"
#include "base/utf.h"
#include "clean/dense.h"
#include "clean/plan.h"
#include "pipeline/options.h"
#include "pipeline/placement.h"
#include "recognition/gigaam.h"
#include "text/paragraph.h"

namespace slv::pipeline {

namespace fs = std::filesystem;

using Words = std::vector<recognition::Word>;
using Spans = std::vector<std::pair<double, double>>;

// Everything that passes from stage to stage. Nothing outlives the run but
// the files it writes.
struct Run {
    std::vector<std::string> args;  // after the program name
    Desk desk = real_desk();

    Options x;
    Config cfg;
    std::optional<Guard> guard;
    std::string name;
    fs::path out, base, svc;
    // Where the rendered clean copy lies until its last step: out itself, or
    // a temporary name beside it when channels or format still change it.
    fs::path work;

    bool two = false;  // the second check is wanted
    text::Paras paras;

    // Recognition.
    std::optional<audio::Audio> a;
    fs::path cdir, cache;
    std::string mode;
    std::optional<json::Value> prev;  // the check run's recognition (--reuse)
    Words W, W_all;
    std::optional<Words> Wh;
    Spans sounds;
    align::Tokens H;
    align::Times T;

    // The book and the alignment (R, En, O, Op of the covered part).
    align::Tokens R, O;
    std::vector<int> En;
    std::vector<bool> Op;
    std::vector<ustr> abbr;
    audio::Sections full;
    int64_t nbook = 0, start = 0;
    align::Matches M;
    align::Cover cover;

    // Cut planning and rendering.
    audio::Ops ops;
    std::vector<audio::Held> held;
    std::vector<align::Skipped> skipped;  // words the last-take rule took out
    std::vector<clean::Risky> risky;      // retakes cut through the voice (default mode)
    std::vector<clean::Stat> stats;       // measured pauses by boundary (default mode)
    std::vector<clean::Crowded> dense;    // crowded splices (default mode)
    double dur = 0;
    audio::TimeMap tmap;
    std::vector<audio::SectionFile> files;
};

struct Stage {
    const char* name;
    std::function<void(Run&)> run;
};

// The stages of a processing run, in order. A stage this build lacks says
// so in one Russian sentence and ends the run with status 1.
std::vector<Stage> stages();
void run_stages(Run& r, const std::vector<Stage>& list);

// Seconds the cut plan takes out of the recording: each cut's length less the
// pause kept in its place, never below 0.
double cut_s(const audio::Ops& ops);

// The processing run over `args` (program name excluded).
void run(Run& r);

// The recording's words from both recognisers (or their caches), the
// recording opened for analysis, its fingerprint and the heard tokens.
void recognition_stage(Run& r);

// The book's tokens, its covered part and the alignment of the heard tokens
// with it; a check run saves the book text for the save run.
void alignment_stage(Run& r);

// Retakes and the cut plan by the planning mode.
void planning_stage(Run& r);

// A check run's recognition file, then the clean copy (a save run) or its
// length and time map alone (a check run).
void render_stage(Run& r);

// Chapter files, channels and format of a save run. The guard is asked about
// every file before it is written or moved.
void chapters_stage(Run& r);

}  // namespace slv::pipeline
