/*
 * Copies committed fixture files into a temporary home, naming the caches after the copied
 * recording's fingerprint.
 */
#include "support/run_fixture.h"

#include "recognition/recognize.h"

namespace slv::test {

fs::path run_fixture_file(const std::string& name, const std::string& folder) {
    return source_dir() / "tests" / "fixtures" / folder / name;
}

RunFixture::RunFixture(const std::string& folder) {
    fs::copy_file(run_fixture_file("narration.flac", folder), recording());
    fs::copy_file(run_fixture_file("book.txt", folder), book());
    // cached() builds its names from fp_, so this has to come before the loop.
    fp_ = recognition::fingerprint(recording());
    fs::create_directories(cache());
    for (const std::string& suffix : RUN_FIXTURE_CACHES)
        fs::copy_file(run_fixture_file("narration" + suffix, folder), cached(suffix));
}

}  // namespace slv::test
