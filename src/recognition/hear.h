#pragma once
// Loud islands heard one by one with the process's main model. A failure on
// the graphics card moves the model to the processor, as in the main check,
// and the island is heard again; an island the processor fails on too is
// counted and has no answer, so that no cache takes its silence for good.
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "recognition/gigaam.h"

namespace slv::recognition {

namespace fs = std::filesystem;

class Hearing {
public:
    // td: an existing folder for the snippet, owned by the caller. The model
    // is fetched afresh for every island and loaded on first need.
    Hearing(const audio::Audio& a, fs::path td) : a_(a), td_(std::move(td)) {}

    // The words of the island u .. v in recording time: the snippet's own
    // start added, clipped to the island, rounded to hundredths. Nothing when
    // the recogniser failed.
    std::optional<std::vector<Word>> island(double u, double v);
    // The words of each island (u, v), as island gives them: heard side by
    // side when the model can, else (or when that fails) one by one.
    std::vector<std::optional<std::vector<Word>>> islands(const std::vector<std::pair<double, double>>& spans);

    int asked() const { return asked_; }
    int failed() const { return failed_; }
    // Says in one line how many islands failed, when any did.
    void report() const;

private:
    const audio::Audio& a_;
    fs::path td_;
    int asked_ = 0, failed_ = 0;
};

}  // namespace slv::recognition
