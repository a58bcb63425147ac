// Prints the loud islands of a recording as the processing run computes them,
// one JSON array of [start, end] in seconds at full precision; the run
// fixture's script keys its island cache by them.
#include <iostream>

#include <nlohmann/json.hpp>

#include "audio/audio.h"
#include "base/settings.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: slv_fixture_islands RECORDING\n";
        return 2;
    }
    try {
        // The islands read the envelope only; the levels merely open the recording.
        const slv::Settings cfg =
            slv::Settings::parse("[levels]\nvoice = -35\ndrop = -45\nsilence = -60\nbreath_max = 0.3\n");
        const slv::audio::Audio a(argv[1], cfg);
        nlohmann::json out = nlohmann::json::array();
        for (const slv::audio::Island& i : slv::audio::islands(a)) out.push_back({i.start, i.end});
        std::cout << out.dump() << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
