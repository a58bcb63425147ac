#include "support/run_fixture.h"

#include "recognition/recognize.h"

namespace slv::test {

fs::path run_fixture_file(const std::string& name) { return source_dir() / "tests" / "fixtures" / "run" / name; }

RunFixture::RunFixture() {
    fs::copy_file(run_fixture_file("narration.flac"), recording());
    fs::copy_file(run_fixture_file("book.txt"), book());
    fp_ = recognition::fingerprint(recording());
    fs::create_directories(cache());
    for (const std::string& suffix : RUN_FIXTURE_CACHES)
        fs::copy_file(run_fixture_file("narration" + suffix), cached(suffix));
}

}  // namespace slv::test
