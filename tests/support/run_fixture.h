#pragma once
// The processing run's fixtures (tests/fixtures/run, and the narration with
// broken-off takes in tests/fixtures/retakes): a short narration, its book and
// the caches of its recognition, set up in a home folder of the test's own so
// that a run on it finds every word cached and loads no model.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"

namespace slv::test {

class RunFixture {
public:
    // Copies the recording and the book of the fixture `folder` into a fresh
    // home folder and the seeded caches into its ".cache/selvarin" under the
    // recording's fingerprint.
    explicit RunFixture(const std::string& folder = "run");

    const fs::path& home() const { return home_.path(); }
    fs::path recording() const { return home() / u8"запись.flac"; }
    fs::path book() const { return home() / u8"книга.txt"; }
    // The per-user cache folder of that home.
    fs::path cache() const { return home() / ".cache" / "selvarin"; }
    const std::string& fingerprint() const { return fp_; }
    // A cache file of the recording: the fingerprint plus `suffix`, such as ".gigaam.json".
    fs::path cached(const std::string& suffix) const { return cache() / (fp_ + suffix); }
    // The home of a child process run on the fixture (USERPROFILE on Windows).
    std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
        return {{"HOME", home().string()}, {"USERPROFILE", home().string()}};
    }

private:
    TempDir home_{"slv-run"};
    std::string fp_;
};

// The committed fixture file `name` (tests/fixtures/run/, or another folder).
fs::path run_fixture_file(const std::string& name, const std::string& folder = "run");

// Cache files the fixture seeds, by the suffix the run gives them: both
// checks' words, the islands with their own words, the stutter check's.
inline const std::vector<std::string> RUN_FIXTURE_CACHES = {".gigaam.json", ".whisper.json", ".orphans.json",
                                                            ".stutters.json"};

}  // namespace slv::test
