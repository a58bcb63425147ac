#pragma once
// The processing run: its state, kept in one place, and its stages in order.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "align/types.h"
#include "audio/cut.h"
#include "audio/render.h"
#include "base/utf.h"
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

    bool two = false;  // the second check is wanted
    text::Paras paras;

    // Recognition.
    fs::path cdir, cache;
    std::string mode;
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
    std::vector<std::pair<int, ustr>> full;
    size_t nbook = 0, start = 0;
    align::Matches M;
    align::Cover cover;

    // Cut planning and rendering.
    audio::Ops ops;
    double dur = 0;
    audio::TimeMap tmap;
    std::vector<std::tuple<fs::path, double, double>> files;
};

struct Stage {
    const char* name;
    std::function<void(Run&)> run;
};

// The stages of a processing run, in order. A stage this build lacks says
// so in one Russian sentence and ends the run with status 1.
std::vector<Stage> stages();
void run_stages(Run& r, const std::vector<Stage>& list);

// The processing run over `args` (program name excluded).
void run(Run& r);

}  // namespace slv::pipeline
