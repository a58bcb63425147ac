#include "os/leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/files.h"
#include "os/os.h"
#include "os/process.h"
#include "support/support.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace slv::os {
namespace {

// The id of a process that has ended.
unsigned long gone_pid() {
#ifdef _WIN32
    return 4000000000UL;  // far past any id the system hands out
#else
    const pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    int st = 0;
    ::waitpid(p, &st, 0);
    return static_cast<unsigned long>(p);
#endif
}

// A process that runs: the system's first here; Wine has no process of a
// fixed id, so there it is our own.
unsigned long other_live() { return WIN ? process_id() : 1; }

TEST(Leftovers, OnlyTheExactNamesOfOurTemporaries) {
    const struct {
        const char* name;
        std::optional<unsigned long> file, folder;
    } cases[] = {
        {"Книга отчёт.txt.1234-0a1b2c3d.part", 1234, {}},
        {"Книга — 01 Начало.wav.77-ffffffff.part.wav", 77, {}},
        {"Книга.wav.77-0a1b2c3d.part.wav.5678-11112222.part", 5678, {}},
        {"slv-decoded.42-deadbeef.part.wav", 42, {}},
        {"x.1234-0A1B2C3D.part", {}, {}},
        {"x.1234-0a1b2c3.part", {}, {}},
        {"x.12a4-0a1b2c3d.part", {}, {}},
        {".1234-0a1b2c3d.part", {}, {}},
        {"x.1234-0a1b2c3d.partial", {}, {}},
        {"x.1234-0a1b2c3d.part.verylongext", {}, {}},
        {"x.0-0a1b2c3d.part", {}, {}},
        {"v3_e2e_rnnt.ckpt.part", {}, {}},
        {"глава.wav", {}, {}},
        {"slv-1234-aB3xZ9", {}, 1234},
        {"slv-selfcheck-1234-aB3xZ9", {}, 1234},
        {"slv-doc-99-0a1b2c3d", {}, 99},
        {"slv-aB3xZ9", {}, {}},
        {"slv-test-1234-12345", {}, {}},
        {"slv-Doc-1234-aB3xZ9", {}, {}},
        {"other-1234-aB3xZ9", {}, {}},
        {"slv--1234-aB3xZ9", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(temp_owner(c.name), c.file);
        EXPECT_EQ(folder_owner(c.name), c.folder);
    }
    // What this process makes carries its id.
    EXPECT_EQ(temp_owner(u8text(temp_beside("Книга.wav", ".wav"))), process_id());
    TempFolder t("slv-selfcheck");
    EXPECT_EQ(folder_owner(u8text(t.path().filename())), process_id());
}

// Of the entries named as ours only those of processes that are gone go; a
// temporary folder only from the temporary folder, a decoded recording from
// both places, anything else from nowhere.
TEST(Leftovers, OnlyThoseOfProcessesGone) {
    const std::string dead = std::to_string(gone_pid());
    ASSERT_FALSE(process_alive(std::stoul(dead)));
    ASSERT_TRUE(process_alive(other_live()));
    const std::string self = std::to_string(process_id()), other = std::to_string(other_live());
    const std::vector<std::string> files = {
        "Книга.wav." + dead + "-0a1b2c3d.part.wav",  // output only
        "slv-decoded." + dead + "-0a1b2c3d.part.wav",  // both
        "Книга.wav." + self + "-0a1b2c3d.part.wav",
        "Книга.wav." + other + "-0a1b2c3e.part.wav",
        "глава.wav",
        "v3_e2e_rnnt.ckpt.part",
    };
    for (Place place : {Place::output, Place::temp}) {
        for (bool deep : {false, true}) {
            SCOPED_TRACE(place == Place::output ? "output" : "temp");
            SCOPED_TRACE(deep ? "a folder past MAX_PATH" : "a folder");
            test::TempDir d;
            const fs::path dir =
                deep ? d.path() / u8path(std::string(150, 'x') + " глава") / u8path(std::string(150, 'y') + " «Часы»")
                     : d.path();
            const auto at = [&](const std::string& name) { return dir / u8path(name); };
            os::create_directories(dir);
            for (const std::string& f : files) test::write_text(at(f), "x");
            os::create_directories(at("slv-" + dead + "-aB3xZ9") / "a");
            test::write_text(at("slv-" + dead + "-aB3xZ9") / "a" / "b.txt", "x");
            os::create_directories(at("slv-" + other + "-aB3xZ9"));
            os::create_directories(at("Книга." + dead + "-0a1b2c3d.part"));  // a folder named as a file
#ifndef _WIN32
            fs::create_symlink(at("глава.wav"), at("Ссылка." + dead + "-0a1b2c3d.part"));
#endif
            remove_leftovers(dir, place);
            std::vector<std::string> want(files.begin() + 2, files.end());
            if (place == Place::temp) want.push_back(files[0]);
            else want.push_back("slv-" + dead + "-aB3xZ9");
            want.push_back("slv-" + other + "-aB3xZ9");
            want.push_back("Книга." + dead + "-0a1b2c3d.part");
            if (!WIN) want.push_back("Ссылка." + dead + "-0a1b2c3d.part");
            std::sort(want.begin(), want.end());
            EXPECT_EQ(test::names_in(dir), want);
        }
    }
}

}  // namespace
}  // namespace slv::os
