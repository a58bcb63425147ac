#pragma once
// The main check: the one loaded model of the process, recordings cut into
// chunks of at most 20 s at the middles of silences, chunk after chunk
// recognised, and the move to the processor when the graphics card fails.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "recognition/asr.h"

namespace slv::recognition {

namespace fs = std::filesystem;

// Cut times from the converter's silence report (its standard error) for a
// file of dur seconds: 0.0, the cuts, dur.
std::vector<double> split_cuts(std::string_view report, double dur);
// The same with the converter's silence detection run on path.
std::vector<double> _split_points(const fs::path& path, double dur);

// The process's model, loaded on the first call (choosing its device with the
// excerpt where it has to); later calls return it silently.
std::shared_ptr<AsrModel> _giga_model(const std::optional<fs::path>& sample = std::nullopt);
// Writes the device-choice excerpt of wav to td/"sample.wav" and returns its path.
fs::path _sample(const fs::path& wav, const fs::path& td);
// The words of wav ([text, start, end], times rounded to hundredths, off
// added), chunk by chunk through td/"x.wav".
std::vector<Word> _giga(std::shared_ptr<AsrModel> m, const fs::path& wav, const fs::path& td,
                        bool progress = false, double off = 0);
// After a failure of a non-processor model: the process's model becomes a
// processor model, which is returned.
std::shared_ptr<AsrModel> _giga_cpu(const std::exception& e);

// Tests start each case without a loaded model.
void _giga_forget();

}  // namespace slv::recognition
