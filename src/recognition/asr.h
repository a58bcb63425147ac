#pragma once
// What the recognition code asks of a speech recogniser: load on a device,
// transcribe a WAV file into timed words, tell the device it runs on. The
// GigaAM runtime is one; the tests use a tone-coded one.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recognition/gigaam.h"

namespace slv::recognition {

namespace fs = std::filesystem;

class AsrModel {
public:
    virtual ~AsrModel() = default;
    // Words with times in seconds from the start of the file. Failures are
    // exceptions derived from std::exception.
    virtual std::vector<Word> transcribe(const fs::path& wav, bool word_timestamps) = 0;
    // The words of mono samples at rate sr, the same as of the 16-bit WAV
    // file of them; nothing from a model that hears files only (the caller
    // then writes one).
    virtual std::optional<std::vector<Word>> transcribe_mono(const std::vector<float>&, int, bool) {
        return std::nullopt;
    }
    // The words of several such snippets, each as transcribe_mono gives it;
    // nothing from a model that hears them one at a time.
    virtual std::optional<std::vector<std::vector<Word>>> transcribe_mono_each(const std::vector<std::vector<float>>&,
                                                                               int, bool) {
        return std::nullopt;
    }
    // Whether transcribe_each hears files side by side.
    virtual bool side_by_side() const { return false; }
    // The words of several WAV files heard together, each as alone; the
    // caller checks side_by_side first.
    virtual std::vector<std::vector<Word>> transcribe_each(const std::vector<fs::path>& wavs, bool word_timestamps) {
        std::vector<std::vector<Word>> out;
        for (const fs::path& w : wavs) out.push_back(transcribe(w, word_timestamps));
        return out;
    }
    // The device kind the model runs on: "cuda", "mps" or "cpu"; empty
    // counts as the processor.
    std::string _slv_dev;
};

// Loads the main recogniser's model on a device kind.
using Loader = std::function<std::unique_ptr<AsrModel>(const std::string& dev)>;

// The GigaAM model from `models_dir` (its checkpoint and tokenizer).
std::unique_ptr<AsrModel> load_gigaam(const fs::path& models_dir, const std::string& dev);

}  // namespace slv::recognition
