#pragma once
// A save run reuses the check run's recognition: the per-recording caches of
// the recording about to be processed are rebuilt from " распознано.json"
// and the assembly map, and only newly recorded material is recognised.
#include <filesystem>
#include <optional>
#include <vector>

#include "align/segs.h"
#include "audio/audio.h"
#include "base/json.h"
#include "recognition/gigaam.h"

namespace slv::recognition {

namespace fs = std::filesystem;

// The words of the checked recording carried into the assembled one: each
// word goes to every reused piece (c >= 0) whose stretch c .. c + d holds its
// midpoint, clipped to the piece, moved by b - c, rounded to hundredths; in
// map order.
std::vector<Word> _move(const std::vector<Word>& W, const align::Segs& segs);

// Writes the caches under `cache` for the recording at path and returns
// true, or returns false (writing nothing) when prev does not fit it. segs
// nothing: the recording is the checked one. A check-run object of the wrong
// shape, a converter or recogniser failure and a failed write are errors.
bool reuse_check(const fs::path& path, const audio::Audio& a, const std::optional<json::Value>& prev,
                 const std::optional<align::Segs>& segs, const fs::path& cache, bool whisper);

}  // namespace slv::recognition
