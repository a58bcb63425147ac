// The PDF fuzz targets' seeds and kept crash inputs, replayed under the
// suite's sanitizers through the targets' own calls.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/fuzz_pdf.h"
#include "support/support.h"

namespace slv::pdf {
namespace {

namespace fs = std::filesystem;

TEST(FuzzInputs, SeedsAndKeptCrashesReadCleanly) {
    struct Target {
        const char* name;
        void (*run)(const uint8_t*, size_t);
    };
    const Target targets[] = {{"pdf", fuzz::pdf}, {"pdf_rows", fuzz::pdf_rows}};
    size_t seeds = 0;
    for (const auto& t : targets) seeds += test::replay_fuzz_inputs(t.name, t.run);
    fs::remove(fuzz::scratch(".pdf"));
    fs::remove(fuzz::scratch(".words"));
    EXPECT_GE(seeds, 5u);
}

}  // namespace
}  // namespace slv::pdf
