#pragma once
// The words of a recording from both recognisers, each cached per recording
// under its fingerprint, so that a recording is recognised once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "recognition/gigaam.h"

namespace slv::recognition {

namespace fs = std::filesystem;

// The second recogniser ended with a failure status.
class WhisperFailed : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "RuntimeError"; }
};
// Its result lacks a key, or holds a value of the wrong kind.
class KeyError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "KeyError"; }
};
class TypeError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "TypeError"; }
};
// The converter ended with a failure status.
class ConvertFailed : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "CalledProcessError"; }
};

struct Recognized {
    std::vector<Word> G;                   // main check
    std::optional<std::vector<Word>> W;    // second check, cleaned; nothing when off or failed
};

// Finds the caches in `cache` or runs the recognisers on the recording.
Recognized recognize(const fs::path& path, const fs::path& cache, bool whisper = false);

// 16 lower-case hexadecimal characters of the SHA-1 of the file's bytes.
std::string fingerprint(const fs::path& path);
// The same for an absolute path; size and mtime only key the memo of the
// last eight files.
std::string _fingerprint(const std::string& path, std::uintmax_t size, std::int64_t mtime);

// Word records as the caches store them.
std::optional<std::vector<Word>> words_from_json(const json::Value& v);
json::Value words_to_json(const std::vector<Word>& w);

}  // namespace slv::recognition
