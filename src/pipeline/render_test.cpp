// The check run's recognition file and rendering, for both kinds of run.
#include <gtest/gtest.h>

#include <sndfile.h>

#include "audio/testing.h"
#include "base/json.h"
#include "host/out.h"
#include "os/os.h"
#include "pipeline/run.h"
#include "support/support.h"

namespace slv::pipeline {

namespace {

// What one rendering leaves behind: the messages sent to the host output while the stage ran, and
// the run with the fields the stage filled in.
struct Rendering {
    std::vector<std::string> lines;
    pipeline::Run r;
};

// Fills a run by hand with what the test needs, calls render_stage and returns the result. The
// noise recording is written once per folder, so later calls with the same folder render the same
// sound and their lengths can be compared.
Rendering render_run(const fs::path& dir, bool check, const std::string& mode, bool second) {
    Rendering o;
    pipeline::Run& r = o.r;
    const fs::path rec = dir / os::u8path("запись.wav");
    if (!fs::exists(rec))
        audio::testing::write_sound(rec, 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                    audio::testing::noise(3 * 8000, 0.2f));
    r.x.audio = os::u8text(rec);
    r.x.plan_only = check;
    r.guard.emplace(r.x);
    r.cfg = Config::parse("[levels]\nvoice = -35\ndrop = -45\nsilence = -60\nbreath_max = 0.3\n[cuts]\nfade = 0.005\n");
    r.a.emplace(rec, r.cfg.cfg);
    r.mode = mode;
    r.cache = dir / "0123456789abcdef";
    r.out = dir / os::u8path("запись чистовик.wav");
    r.base = dir / os::u8path("запись чистовик");
    r.W_all = {{"раз", 0.1, 0.5}, {"два", 1.25, 1.6}};
    r.W = {{"другой", 0, 1}};  // what recovery made of it; not stored
    if (second) r.Wh = Words{{"раз", 0.12, 0.48}};
    // The cut spans 1.0 s and keeps 0.25 s, so 0.75 s goes and the 3.0 s recording ends up at the
    // 2.25 s the test expects.
    r.ops = {{1.0, 2.0, 0.25, "лишнее", "звук"}};
    // A leftover entry, so that finding the list empty afterwards shows that the stage cleared it.
    r.files = {{"старое", 0, 1}};
    // The callback refers to the local o, so the empty one set after the stage has to replace it
    // before this function returns.
    host::capture_out([&](std::string_view s) { o.lines.emplace_back(s); });
    render_stage(r);
    host::capture_out({});
    return o;
}

}  // namespace

TEST(Render, CheckRunWritesTheRecognitionAndNoSound) {
    test::TempDir d;
    test::write_text(d / "0123456789abcdef.orphans.json", "[{\"u\": 1.0, \"v\": 2.0, \"words\": []}]");
    // Unreadable on purpose: the v4 case expects null for the stutters, not a failure.
    test::write_text(d / "0123456789abcdef.stutters.json", "broken");
    const fs::path rec_file = d / os::u8path("запись чистовик распознано.json");
    struct Case {
        std::string mode;
        bool second;
        std::string json;
    } cases[] = {
        {"v4", true,
         "{\"dur\": 3.0, \"G\": [[\"раз\", 0.1, 0.5], [\"два\", 1.25, 1.6]], \"W\": [[\"раз\", 0.12, 0.48]], "
         "\"islands\": [{\"u\": 1.0, \"v\": 2.0, \"words\": []}], \"stutters\": null}"},
        // Other modes never read the caches.
        {"v2", false,
         "{\"dur\": 3.0, \"G\": [[\"раз\", 0.1, 0.5], [\"два\", 1.25, 1.6]], \"W\": null, \"islands\": null, "
         "\"stutters\": null}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Rendering o = render_run(d.path(), true, c.mode, c.second);
        EXPECT_EQ(test::read_text(rec_file), c.json);
        EXPECT_EQ(o.lines, std::vector<std::string>{"Собираю WAV..."});
        EXPECT_FALSE(fs::exists(o.r.out));
        EXPECT_TRUE(o.r.files.empty());
        EXPECT_DOUBLE_EQ(o.r.dur, 2.25);
    }
    // A save run writes the clean copy with the same length and time map,
    // and leaves the check run's file alone.
    Rendering check = render_run(d.path(), true, "v2", false);
    // The check run just above wrote this file again; it has to go before the save run, or the
    // next check would find the old one.
    fs::remove(rec_file);
    Rendering save = render_run(d.path(), false, "v2", false);
    EXPECT_FALSE(fs::exists(rec_file));
    EXPECT_EQ(save.r.dur, check.r.dur);
    ASSERT_EQ(save.r.tmap.size(), check.r.tmap.size());
    for (size_t i = 0; i < save.r.tmap.size(); ++i) {
        EXPECT_EQ(save.r.tmap[i].u, check.r.tmap[i].u);
        EXPECT_EQ(save.r.tmap[i].s, check.r.tmap[i].s);
    }
    auto written = audio::testing::read_sound(save.r.out);
    EXPECT_NEAR(double(written.info.frames) / 8000, save.r.dur, 1e-3);
}

}  // namespace slv::pipeline
