#include "host/startup.h"

#include <gtest/gtest.h>

#include "os/os.h"

namespace slv::host {

TEST(Startup, PathRule) {
    std::string old = "/tools:/tools/whisper:/usr/bin", empty;
    // The whisper folder is joined as this system joins paths.
    const std::string w = os::WIN ? "/tools\\whisper" : "/tools/whisper";
    struct Case { const std::string* old; bool win; std::string want; } cases[] = {
        {nullptr, true, "/tools;" + w + ";"},
        {&empty, true, "/tools;" + w + ";"},
        // No empty element on POSIX: it would search the current folder.
        {nullptr, false, "/tools:" + w},
        {&empty, false, "/tools:" + w},
        {&old, false, "/tools:" + w + ":/tools:/tools/whisper:/usr/bin"},  // twice for a child core
    };
    for (auto& c : cases) EXPECT_EQ(tools_path("/tools", c.old, c.win), c.want);
}

TEST(Startup, LauncherPairInFrontIsDropped) {
    using V = std::vector<std::string>;
    struct Case { V in, want; } cases[] = {
        {{"selvarin", "-P", "C:\\Users\\Анна\\selvarin\\slv_run.cmd", "--fix-reaper-ini", "r.ini", "--wait"},
         {"selvarin", "--fix-reaper-ini", "r.ini", "--wait"}},
        {{"selvarin", "-P", "launcher"}, {"selvarin"}},
        {{"selvarin", "-P"}, {"selvarin", "-P"}},                        // no launcher named: left to the run
        {{"selvarin", "rec.wav", "-P", "x"}, {"selvarin", "rec.wav", "-P", "x"}},  // only in front
        {{"selvarin"}, {"selvarin"}},
    };
    for (auto& c : cases) EXPECT_EQ(entry_args(c.in), c.want);
}

TEST(Startup, SetsPathAndKeepsEncodingEntry) {
    os::setenv(STREAM_ENCODING_VAR, "cp1251");
    auto old = os::getenv("PATH");
    startup();
    std::string want = tools_dir().string() + os::PATH_SEP + (tools_dir() / "whisper").string() + os::PATH_SEP +
                       old.value_or("");
    EXPECT_EQ(os::getenv("PATH"), want);
    EXPECT_EQ(tools_dir(), os::home() / "selvarin-tools");
    EXPECT_EQ(os::getenv(STREAM_ENCODING_VAR), "cp1251");
    os::unsetenv(STREAM_ENCODING_VAR);
    startup();
    EXPECT_EQ(os::getenv(STREAM_ENCODING_VAR), "utf-8");
    if (old) os::setenv("PATH", *old);
}

}  // namespace slv::host
