// A heading read, a pause of 5 s, the sentence after it skipped and the next
// one broken off and read again: the heading is matched to itself and the
// skipped sentence is reported missed whole.
#include <gtest/gtest.h>

#include <string>

#include "base/jsonfile.h"
#include "e2e/e2e.h"
#include "support/run_fixture.h"

namespace slv {
namespace {

using e2e::selvarin;
using e2e::shown;

TEST(Judging, HeadingAfterWhichASentenceIsSkipped) {
    test::RunFixture f("heading");
    auto c = selvarin({f.recording().string(), f.book().string(), "--plan-only"}, f.env());
    ASSERT_EQ(c.status, 0) << shown(c);
    const json::Value d = *text::load_json(f.home() / u8"запись чистовик данные.json");
    EXPECT_EQ(d["slips"], json::Value::array()) << d["slips"].dump();
    ASSERT_EQ(d["missed"].size(), 1u) << d["missed"].dump();
    EXPECT_EQ(d["missed"][0][1], "матвей открыл крышку и увидел что механизм почти рассыпался");
    // Timed at the reading that follows the gap: the take that stays.
    const json::Value n = *text::load_json(test::run_fixture_file("narration.json", "heading"));
    double kept = 0;
    for (const auto& w : n["words"])
        if (w["kind"] == "" && w["text"] == "Такие") kept = w["start"].get<double>();
    EXPECT_NEAR(d["missed"][0][0].get<double>(), kept, 0.02);
}

}  // namespace
}  // namespace slv
