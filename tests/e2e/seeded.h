#pragma once
// A recording whose main check is in the cache of its own home folder, for
// save runs that start no recogniser.
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/testing.h"
#include "recognition/recognize.h"
#include "support/support.h"

namespace slv::e2e {

// A 5 s recording of nine loud words at `rec` (the second channel at half
// the level), its words cached in `home`, the one-chapter book "книга.txt"
// and the simple planning mode's settings "simple.toml" in `dir`.
inline void seed_simple_run(const std::filesystem::path& dir, const std::filesystem::path& rec,
                            const std::filesystem::path& home, int channels = 1) {
    const char* said[] = {"жили", "были", "старик", "со", "старухой", "у", "самого", "синего", "моря"};
    std::vector<float> x = audio::testing::noise(5 * 8000, 0.0005f);
    std::string words = "[";
    for (int w = 0; w < 9; ++w) {
        for (int i = int((0.2 + 0.5 * w) * 8000); i < int((0.6 + 0.5 * w) * 8000); ++i) x[size_t(i)] *= 500;
        words += std::string(w ? ", " : "") + "[\"" + said[w] + "\", " + std::to_string(0.2 + 0.5 * w) + ", " +
                 std::to_string(0.6 + 0.5 * w) + "]";
    }
    std::vector<float> y;
    for (float v : x)
        for (int c = 0; c < channels; ++c) y.push_back(c ? v * 0.5f : v);
    audio::testing::write_sound(rec, 8000, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16, y);
    std::filesystem::create_directories(home / ".cache" / "selvarin");
    test::write_text(home / ".cache" / "selvarin" / (recognition::fingerprint(rec) + ".gigaam.json"), words + "]");
    test::write_text(dir / u8"книга.txt", "Глава первая\n\nЖили были старик со старухой у самого синего моря.\n");
    std::string simple = test::read_text(test::source_dir() / "install" / "settings.toml");
    simple.replace(simple.find("mode = \"v4\""), 11, "mode = \"v2\"");
    test::write_text(dir / "simple.toml", simple);
}

}  // namespace slv::e2e
