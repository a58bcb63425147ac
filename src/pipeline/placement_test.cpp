/*
 * Checks where a run's files land and when it is stopped. Path keys and the guard are tested on
 * plain strings, without the files having to exist. Placement runs in temporary folders through
 * run_place, which puts a FakeDesk in place of the desktop service and collects what is printed.
 * Beyond the returned paths, the tests look at what is left on the disk, because the order of
 * making folders, guarding and checking shows there.
 */
#include "pipeline/placement.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "host/out.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::pipeline {

TEST(Placement, PathKeyOfTheGuard) {
    struct Case {
        std::string path;
        bool win;
        std::string key;
    } cases[] = {
        {"C:\\Книги\\Глава.WAV", true, "c:\\книги\\глава"},
        {"c:/книги/глава.mp3", true, "c:\\книги\\глава"},
        {"C:\\r\\a.flac", true, "c:\\r\\a"},
        {"c:/R/A.wav", true, "c:\\r\\a"},
        {"Глава.tar.gz", true, "c:\\cwd\\глава.tar"},
        {"..\\Другая\\.\\Глава", true, "c:\\другая\\глава"},
        {"C:\\Книги\\.hidden", true, "c:\\книги\\.hidden"},
        {"C:\\Книги\\..name", true, "c:\\книги\\..name"},
        {"/home/u/Запись.FLAC", false, "\\home\\u\\запись"},
        {"sub/../Запись.wav", false, "\\cwd\\запись"},
        {"x.d/noext", false, "\\cwd\\x.d\\noext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(same(c.path, c.win ? "C:\\cwd" : "/cwd", c.win), c.key);
    }
}

TEST(Placement, GuardCoversEveryAudioFileTheRunWrites) {
    test::TempDir d;
    const std::string dir = os::u8text(d.path());
    Options x;
    // An earlier run's chapter file given as the recording, and a piece.
    x.audio = dir + "/Книга — 03 Глава третья.wav";
    // The second source is relative, so its key is made from the current folder. That is why the
    // bare "b.wav" is refused below while "b2.wav" is not.
    x.source = {dir + "/кусок.flac", "b.flac"};
    Guard g(x);
    struct Case {
        std::string target;
        bool refused;
    } cases[] = {
        {dir + "/Книга.wav", false},                         // the clean copy itself is fine
        {dir + "/Книга — 03 Глава третья.wav", true},        // its chapter file is not
        {dir + "/книга — 03 глава третья.mp3", true},        // nor its converted form
        {dir + "/Книга — 03 Глава третья.part.wav", false},  // a temporary name is another file
        {dir + "/Кусок.wav", true},
        {dir + "/sub/../кусок.WAV", true},
        {"b.wav", true},
        {"b2.wav", false},
        {dir + "/other/кусок.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Case and extension do not matter, but the folder and the rest of the name do.
        // "третья.part.wav" loses just ".wav", and the ".part" that stays makes it a different
        // key.
        EXPECT_EQ(g.refuses(os::u8path(c.target)), c.refused);
        if (c.refused) {
            try {
                g.check(os::u8path(c.target));
                ADD_FAILURE() << "not refused";
            } catch (const ExitRequest& r) {
                // The request carries the text for the user and not a number; std::get would throw
                // if it held anything else.
                EXPECT_EQ(std::get<std::string>(r.value), OVERWRITE);
            }
        } else {
            // An accepted target also goes through check_output, which must have no objection to a
            // new file in these folders.
            EXPECT_NO_THROW(g.check(os::u8path(c.target)));
        }
    }
}

// Stands for the desktop: it answers with a fixed folder and notes what it was asked. The
// callbacks hold a pointer to this object, so it has to outlive the Desk it hands out.
struct FakeDesk {
    fs::path folder;
    std::vector<std::string> logs, remembered;
    Desk desk() {
        return Desk{[this](const std::string& log) {
                        logs.push_back(log);
                        return os::u8text(folder);
                    },
                    [this](const std::string& p) { remembered.push_back(p); }};
    }
};

struct Placed {
    Placement p;
    std::string printed;
};

// Places with a guard built from the same options, as the guard's keys come from the recording and
// sources in them.
Placed run_place(const Options& x, FakeDesk& fd) {
    Placed r;
    host::capture_out([&](std::string_view s) { r.printed += s; });
    try {
        r.p = place(x, Guard(x), fd.desk());
    } catch (...) {
        // The capture refers to the local result, so it has to be taken off on this path too,
        // before the exception leaves the function.
        host::capture_out({});
        throw;
    }
    host::capture_out({});
    return r;
}

TEST(Placement, OutBaseAndServicePrefix) {
    test::TempDir d;
    const std::string dir = os::u8text(d.path());
    // The program joins its own names with the system's separator.
    const std::string sep = os::WIN ? "\\" : "/";
    // The folder is not created, and one object serves all the rows, so the check after the loop
    // covers every one of them.
    FakeDesk fd{d / "desk"};
    struct Case {
        std::optional<std::string> out, svc;
        std::string want_out, want_svc;
    } cases[] = {
        {{}, {}, dir + sep + "a чистовик.wav", dir + sep + "a чистовик"},
        {"", {}, dir + sep + "a чистовик.wav", dir + sep + "a чистовик"},
        {dir + "/x", {}, dir + "/x.wav", dir + "/x"},
        {dir + "/x.WAV", {}, dir + "/x.WAV.wav", dir + "/x.WAV"},
        {dir + "/x@DESKTOP@", {}, dir + "/x@DESKTOP@.wav", dir + "/x@DESKTOP@"},
        {{}, dir + "/служебное/глубже", dir + sep + "a чистовик.wav", dir + "/служебное/глубже" + sep + "a чистовик"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want_out);
        Options x;
        x.audio = dir + "/a.flac";
        x.out = c.out;
        x.svc = c.svc;
        Placed r = run_place(x, fd);
        EXPECT_EQ(os::u8text(r.p.out), c.want_out);
        // The base is the output less the four characters of ".wav". For "x.WAV" that leaves
        // "x.WAV", since the capital extension was kept as part of the name.
        EXPECT_EQ(os::u8text(r.p.base), c.want_out.substr(0, c.want_out.size() - 4));
        EXPECT_EQ(os::u8text(r.p.svc), c.want_svc);
        EXPECT_EQ(r.p.name, "a");
        // In the last row neither of the two nested service folders exists beforehand, so this
        // shows that both are made.
        EXPECT_TRUE(fs::is_directory(r.p.svc.parent_path()));
        EXPECT_EQ(r.printed, "");
    }
    // An output with the token in the middle, "x@DESKTOP@", is an ordinary name and must not reach
    // the desktop service.
    EXPECT_TRUE(fd.logs.empty() && fd.remembered.empty());
}

TEST(Placement, DesktopOutput) {
    test::TempDir d;
    FakeDesk fd{d / "desk"};
    fs::create_directories(fd.folder);
    const std::string desk = os::u8text(fd.folder);
    const std::string sep = os::WIN ? "\\" : "/";
    Options x;
    x.audio = os::u8text(d / "rec.flac");
    // The text holds two backslashes after the token and one between the names. The leading ones
    // are dropped, and the other splits folder from file on every platform.
    x.out = "@DESKTOP@\\\\Книга\\Глава 3";
    x.svc = os::u8text(d / "svc");
    fs::create_directories(d / "svc");
    Placed r = run_place(x, fd);
    EXPECT_EQ(os::u8text(r.p.out), desk + sep + "Книга" + sep + "Глава 3.wav");
    EXPECT_EQ(os::u8text(r.p.svc), os::u8text(d / "svc") + sep + "Глава 3");
    EXPECT_TRUE(fs::is_directory(fd.folder / os::u8path("Книга")));
    // With --svc the desktop service is given a log file in the service folder; it is asked once.
    EXPECT_EQ(fd.logs, std::vector<std::string>{os::u8text(d / "svc" / os::u8path("рабочий стол выбор.txt"))});
    // The new folder is remembered, not the file in it.
    EXPECT_EQ(fd.remembered, std::vector<std::string>{desk + sep + "Книга"});
    // The note is written before ".wav" is added, so it holds the path without the extension.
    EXPECT_EQ(test::read_text(d / "svc" / os::u8path("куда сохранено.txt")), desk + sep + "Книга" + sep + "Глава 3");
    EXPECT_EQ(r.printed, "Сохраняю на рабочий стол: " + desk + sep + "Книга");

    // Straight onto the desktop, no --svc: no folder, the file remembered, no notes.
    FakeDesk fd2{d / "desk2"};
    fs::create_directories(fd2.folder);
    x.out = "@DESKTOP@/Глава";
    x.svc.reset();
    Placed r2 = run_place(x, fd2);
    EXPECT_EQ(os::u8text(r2.p.out), os::u8text(fd2.folder) + sep + "Глава.wav");
    // The service is still asked once, with an empty log name because there is no service folder
    // to write into.
    EXPECT_EQ(fd2.logs, std::vector<std::string>{""});
    EXPECT_EQ(fd2.remembered, std::vector<std::string>{os::u8text(fd2.folder) + sep + "Глава.wav"});
    // Nothing is left on the desktop, so the file made to test the folder for writing is gone
    // again.
    EXPECT_EQ(std::distance(fs::directory_iterator(fd2.folder), fs::directory_iterator()), 0);
}

TEST(Placement, RefusedAfterTheDesktopFoldersAreMade) {
    test::TempDir d;
    FakeDesk fd{d / "desk"};
    Options x;
    // The recording is not created: the guard works on paths, and "Глава.flac" and the output
    // "глава" get the same key.
    x.audio = os::u8text(fd.folder / os::u8path("Книга") / os::u8path("Глава.flac"));
    x.out = "@DESKTOP@/Книга/глава";
    try {
        run_place(x, fd);
        ADD_FAILURE() << "not refused";
    } catch (const ExitRequest& r) {
        EXPECT_EQ(std::get<std::string>(r.value), OVERWRITE);
    }
    // The folder stays after the refusal, because a desktop output's folders are made before the
    // guard sees the final path.
    EXPECT_TRUE(fs::is_directory(fd.folder / os::u8path("Книга")));
}

}  // namespace slv::pipeline

namespace slv::pipeline {

// The folders the run will write into are checked as the output is placed:
// a wrong --out or --svc stops the run at once, with nothing left behind.
TEST(Placement, FoldersCheckedBeforeAnythingIsWritten) {
    test::TempDir d;
    const std::string dir = os::u8text(d.path());
    // The one entry of the folder at the start; the count at the end of each row relies on it.
    test::write_text(d / os::u8path("файл"), "");
    FakeDesk fd{d / "desk"};
    struct Case {
        std::optional<std::string> out, svc;
        std::string error;
    } cases[] = {
        {dir + "/нет/Глава", {}, "Папки «" + dir + "/нет» нет: создайте её или выберите для готовых файлов другую папку."},
        {dir + "/нет/глубже/Глава", dir + "/svc",
         "Папки «" + dir + "/нет/глубже» нет: создайте её или выберите для готовых файлов другую папку."},
        {dir + "/файл/Глава", {}, "«" + dir + "/файл» — это файл, а не папка: выберите для готовых файлов папку."},
        {dir + "/Глава", dir + "/файл/svc", "-"},  // cannot be made: the file system's error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.out);
        Options x;
        x.audio = dir + "/a.flac";
        x.out = c.out;
        x.svc = c.svc;
        try {
            run_place(x, fd);
            ADD_FAILURE() << "placed";
        } catch (const UserError& e) {
            // The error of the last row is "-", so a UserError there fails as well: that row must
            // end in the file system's own exception.
            EXPECT_EQ(e.what(), c.error);
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(c.error, "-") << e.what();
        }
        EXPECT_FALSE(fs::exists(d / os::u8path("нет")));
        // Still the single file: no output folder, no probe and, in the second row, no "svc",
        // since the output folder is checked before the service folder is made.
        EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);
    }
#ifndef _WIN32
    // A folder the narrator may not write into (root writes anywhere).
    if (::geteuid() != 0) {
        fs::create_directories(d / os::u8path("чужая"));
        // The folder can be listed and entered but not written to, so it passes the tests for
        // existence and kind and fails at the attempt to make a file.
        fs::permissions(d / os::u8path("чужая"), fs::perms::owner_read | fs::perms::owner_exec);
        Options x;
        x.audio = dir + "/a.flac";
        x.out = dir + "/чужая/Глава";
        EXPECT_THROW(run_place(x, fd), UserError);
        fs::permissions(d / os::u8path("чужая"), fs::perms::owner_all);
    }
#endif
}

}  // namespace slv::pipeline
