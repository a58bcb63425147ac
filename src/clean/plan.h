#pragma once
// The cut planner of the default mode: gap by gap between matched heard
// words, where the kept speech ends and resumes, what is cut between (a
// retake, a sound, a too long pause), what is left for listening, and the
// pause every boundary keeps; plus the silence before the first word and
// after the last.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "align/types.h"
#include "audio/audio.h"
#include "base/settings.h"
#include "clean/gaps.h"
#include "recognition/gigaam.h"

namespace slv::clean {

// A place left in the recording for listening.
struct Held {
    double time = 0;
    std::string book;   // the unread book words, or empty for a retake (UTF-8)
    std::string heard;  // the heard words, or "неразборчивый звук" (UTF-8)
    bool operator==(const Held&) const = default;
};

// An edge of a retake cut where the removed take runs into kept speech.
struct Risky {
    double time = 0;
    std::string note;  // UTF-8
    bool operator==(const Risky&) const = default;
};

// The pause the clean copy has at one boundary.
struct Stat {
    int mark = 0;  // boundary mark of the book token before the gap
    double pause = 0;
    bool operator==(const Stat&) const = default;
};

struct Plan {
    audio::Ops ops;  // sorted by (start, end)
    std::vector<Held> held;
    std::vector<Risky> risky;
    std::vector<Stat> stats;
};

// The pauses a boundary may keep: a clean pause is brought into lo .. hi,
// mid is set where something was cut out.
struct Limit {
    double lo = 0, hi = 0, mid = 0;
};

// One planning run: the state built once from the inputs, the word-edge tests
// that read the main check's own word times, and the run itself. The inputs
// must outlive the object.
class Planner {
public:
    // W is the main check's word list as recognised (may be empty). Reads
    // the `pauses` settings, every key required.
    Planner(const audio::Audio& a, const align::Tokens& R, const std::vector<int>& En, const align::Tokens& H,
            const align::Times& T, const align::Matches& M, const Settings& cfg,
            std::span<const recognition::Word> W);

    // Where the main check lets `word` end (w_end) or begin (w_start) near the
    // heard span t.
    std::optional<double> w_end(std::pair<double, double> t, const ustr& word) const;
    std::optional<double> w_start(std::pair<double, double> t, const ustr& word) const;
    // Whether island n may be taken into the end of `word`, heard at t.
    std::function<bool(size_t)> bit_ok(const ustr& word, std::pair<double, double> t) const;

    // Plans every gap and the two ends. Nothing is planned when no heard token
    // has a book match or the recording has no loud island.
    Plan run() const;

    struct Said {
        ustr w;
        double x, y;
    };

private:
    struct Gap;
    void gap(size_t p, size_t q, Plan& out) const;
    bool ends_gap(Gap& g, Plan& out) const;
    void end_of_p(Gap& g, Plan& out) const;
    void start_of_q(Gap& g, Plan& out) const;
    void decide(Gap& g, Plan& out) const;

    const audio::Audio& a;
    const align::Tokens& R;
    const std::vector<int>& En;
    const align::Tokens& H;
    const align::Times& T;
    const align::Matches& M;
    std::array<Limit, 6> limits;
    Gaps G;
    std::vector<size_t> kept;
    std::vector<IslandPair> own;   // per heard token; meaningful for the kept ones
    std::vector<IslandPair> aown;  // per heard token
    std::vector<bool> owned;       // per island
    std::vector<Said> Wt;
    std::vector<double> Ws;
};

// The plan of one recording (see Planner).
Plan plan(const audio::Audio& a, const align::Tokens& R, const std::vector<int>& En, const align::Tokens& H,
          const align::Times& T, const align::Matches& M, const Settings& cfg,
          std::span<const recognition::Word> W);

}  // namespace slv::clean
