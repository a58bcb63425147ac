/*
 * Checks the single steps of an update without running a whole one: planning where the members of
 * a package go, copying files over existing ones, dropping old sources and restoring from a backup
 * record. The tests build small trees under tmp, root and panel_dir, call one step and compare the
 * files. Planning and restoring both refuse names that would lead outside the two roots, and
 * copying goes through a temporary name, so a failed copy leaves the old file whole.
 */
#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

#include "online/update_fixture.h"

namespace slv::online::update::test {
namespace {

TEST_F(UpdateTest, TargetsPlanTheTwoRoots) {
    // Names that end in a slash are folders and are left out of the plan, so four names give two
    // entries. The first part selects the root: "code" leads to the program's folder, "reaper" to
    // the panel's.
    auto plan = _targets({"code/", "reaper/sub/", "code/a/b/c.txt", "reaper/" + PANEL}, reaper.string());
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].n, "code/a/b/c.txt");
    EXPECT_EQ(plan[0].rest, "a/b/c.txt");
    EXPECT_EQ(plan[0].dst, root / "a" / "b" / "c.txt");
    EXPECT_EQ(plan[0].top, "code");
    EXPECT_EQ(plan[1].dst, panel_dir / PANEL_FILE);
    EXPECT_EQ(plan[1].top, "reaper");
    // Planning only computes paths; not even the parent folder is made.
    EXPECT_FALSE(fs::exists(root / "a"));
    EXPECT_TRUE(_targets({"code/", "reaper/x/"}, reaper.string()).empty());
}

TEST_F(UpdateTest, TargetsRefuseForeignNames) {
    // Each name breaks a rule: the first part must be exactly code or reaper and be followed by
    // something, no part may be empty, "." or "..", and colons and backslashes are not allowed
    // because Windows reads them as part of a path.
    const char* bad[] = {"Code/x",   "code",      "readme.txt", "/code/x",  "other/x",   "code//x",
                         "code/./x", "code/a/../x", "code/C:x", "code/x:y", "code/a\\b", "reaper/x/.."};
    for (const char* n : bad) {
        try {
            // The bad name stands between a good one and another bad one, so the message must name
            // the first offender, and one good name does not save the list.
            _targets({"code/ok.txt", n, "code/also-bad/../x"}, reaper.string());
            ADD_FAILURE() << n;
        } catch (const PackageError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("в пакете чужой файл: ") + n);
        }
    }
}

// += appends to the file name itself, f.txt to f.txt.slv-new, where / would start a new path
// component.
fs::path plus(const fs::path& p, const std::string& s) {
    fs::path r = p;
    r += s;
    return r;
}

TEST_F(UpdateTest, CopyTreeFilesReplacesThroughTheTemporaryName) {
    put(tmp / "new.txt", "new");
    // An unusual mode, so that the check below can tell a copied mode from a default one.
    fs::permissions(tmp / "new.txt", fs::perms(0750));
    fs::path dst = root / "deep" / "er" / "f.txt";
    _copy_tree_files({{tmp / "new.txt", dst}});
    EXPECT_EQ(read_text(dst), "new");
#ifdef _WIN32
    // Windows keeps only the read-only flag.
    EXPECT_EQ(fs::status(dst).permissions(), fs::perms(0666));
#else
    EXPECT_EQ(fs::status(dst).permissions(), fs::perms(0750));
#endif
    EXPECT_FALSE(fs::exists(plus(dst, ".slv-new")));
    // A leftover temporary file of an interrupted run is overwritten.
    put(plus(dst, ".slv-new"), "stale and longer");
    // The new text is shorter than the stale one, so a leftover that was not cut to zero would
    // show as extra characters at the end.
    put(tmp / "new.txt", "newer");
    _copy_tree_files({{tmp / "new.txt", dst}});
    EXPECT_EQ(read_text(dst), "newer");
    // A missing source fails and leaves the destination alone.
    EXPECT_THROW(_copy_tree_files({{tmp / "missing", dst}}), fs::filesystem_error);
    // The destination is replaced only once the copy is complete, so a source that cannot be read
    // costs nothing.
    EXPECT_EQ(read_text(dst), "newer");
}

TEST_F(UpdateTest, CopyTreeFilesMovesAFileInUseAside) {
    std::string pid = std::to_string(::getpid());
    put(tmp / "new", "new");
    fs::path dst = root / "slvcore.exe", old = plus(dst, ".slv-old");
    // The plain .slv-old name is used only when an older file of that name could be deleted. With
    // none there, or with one in use, the name gets the process id.
    struct Case {
        const char* name;
        bool old_exists, old_held;
        fs::path aside;
    } cases[] = {
        {"no .slv-old", false, false, plus(dst, ".slv-old" + pid)},
        {"deletable .slv-old", true, false, old},
        {".slv-old in use", true, true, plus(dst, ".slv-old" + pid)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
        // The object belongs to one case: the held paths of the case before are gone before the
        // next one empties the folder.
        InUse in_use;
        put(dst, "running");
        in_use.held.insert(dst);
        if (c.old_exists) put(old, "older");
        if (c.old_held) in_use.held.insert(old);
        _copy_tree_files({{tmp / "new", dst}});
        EXPECT_EQ(read_text(dst), "new");
        EXPECT_EQ(read_text(c.aside), "running");
        // An aside file that is itself in use must keep its content, since another process may
        // still be running from it.
        if (c.old_held) EXPECT_EQ(read_text(old), "older");
    }
}

// The last argument selects the Windows rule, so both columns are checked on any platform. "*" may
// match nothing, so "slvcore." fits "slvcore.*", but the dot itself is required and "slvcore" does
// not fit.
TEST(Update, NamePatternsIgnoreCaseOnWindowsOnly) {
    struct Case { const char* name; const char* pattern; bool posix, win; } cases[] = {
        {"slvcore.exe", "slvcore.*", true, true},
        {"SLVCORE.EXE", "slvcore.*", false, true},
        {"slvcore", "slvcore.*", false, false},
        {"slvcore.", "slvcore.*", true, true},
        {"main.py", "*.py", true, true},
        {"Main.PY", "*.py", false, true},
        {".hidden.py", "*.py", false, false},  // "*" does not match a leading dot
        {"a.py.txt", "*.py", false, false},
        {"x.py.py", "*.py", true, true},
        {"py", "*.py", false, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(_name_matches(c.name, c.pattern, false), c.posix) << c.name;
        EXPECT_EQ(_name_matches(c.name, c.pattern, true), c.win) << c.name;
    }
}

// The old sources may go only when slvcore.exe is there to replace them, or no working core would
// be left. Cleaning takes main.py and __pycache__ but keeps desktop.py, other kinds of files,
// hidden files and subfolders.
TEST_F(UpdateTest, DropOldSourcesOnlyAfterTheNewCoreIsThere) {
    fs::path src = root / "selvarin";
    auto layout = [&] {
        fs::create_directories(src / "__pycache__");
        fs::create_directories(src / "sub");
        for (const char* f : {"main.py", "desktop.py", "notes.txt", ".hidden.py", "sub/x.py", "__pycache__/m.pyc"})
            put(src / f, "x");
    };
    layout();
    _drop_old_sources();
    EXPECT_TRUE(fs::exists(src / "main.py"));
    EXPECT_TRUE(fs::exists(src / "__pycache__"));
    put(root / "slvcore.exe", "core");
    _drop_old_sources();
    EXPECT_FALSE(fs::exists(src / "main.py"));
    EXPECT_FALSE(fs::exists(src / "__pycache__"));
    for (const char* f : {"desktop.py", "notes.txt", ".hidden.py", "sub/x.py"}) EXPECT_TRUE(fs::exists(src / f)) << f;
    fs::remove_all(src);
    // A second update finds the folder already gone, and that must not be an error.
    EXPECT_NO_THROW(_drop_old_sources());
}

TEST_F(UpdateTest, RestorePutsBackAndDeletes) {
    fs::path bk = tmp / "bk";
    put(bk / "code" / "a.txt", "old a");
    put(bk / "reaper" / PANEL_FILE, "old panel");
    put(root / "a.txt", "new a");
    put(panel_dir / PANEL_FILE, "new panel");
    put(root / "added.txt", "added");
    put(root / "untouched.txt", "u");
    // Three kinds of record: "existed" true copies the saved file back; a missing "existed" counts
    // as false and deletes the file; a file to delete that is already gone is no failure. Files
    // without a record are not touched.
    _restore(bk, reaper.string(),
             json::parse("[{\"top\": \"code\", \"path\": \"a.txt\", \"existed\": true},"
                         " {\"top\": \"reaper\", \"path\": \"" + PANEL + "\", \"existed\": true},"
                         " {\"top\": \"code\", \"path\": \"added.txt\"},"
                         " {\"top\": \"code\", \"path\": \"gone.txt\", \"existed\": false}]"));
    EXPECT_EQ(read_text(root / "a.txt"), "old a");
    EXPECT_EQ(read_text(panel_dir / PANEL_FILE), "old panel");
    EXPECT_FALSE(fs::exists(root / "added.txt"));
    EXPECT_EQ(read_text(root / "untouched.txt"), "u");
}

TEST_F(UpdateTest, RestoreRefusesRecordsOutsideTheRoots) {
    fs::path bk = tmp / "bk";
    put(tmp / "outside.txt", "keep");
    // A saved copy for "x" exists, so the records with an unknown or missing "top" have to fail on
    // the record itself and not for want of a copy.
    put(bk / "code" / "x", "evil");
    const char* bad[] = {
        "{\"top\": \"other\", \"path\": \"x\", \"existed\": true}",
        "{\"top\": \"code\", \"path\": \"../outside.txt\"}",
        "{\"top\": \"code\", \"path\": \"a/../../outside.txt\", \"existed\": false}",
        "{\"top\": \"code\", \"path\": \"/etc/passwd\"}",
        "{\"path\": \"x\"}",
        "{\"top\": \"code\"}",
        "{\"top\": \"code\", \"path\": 5}",
    };
    for (const char* r : bad) {
        // The records also cover fields that are missing or of the wrong type. The kind of
        // exception is left open; what counts is that the file outside stays.
        EXPECT_THROW(_restore(bk, reaper.string(), json::parse(std::string("[") + r + "]")), std::exception) << r;
        EXPECT_EQ(read_text(tmp / "outside.txt"), "keep") << r;
    }
}

TEST_F(UpdateTest, RestoreReportsAFileItCouldNotPutBack) {
    fs::path bk = tmp / "bk";
    fs::create_directories(bk);
    put(root / "a.txt", "new a");
    put(root / "b.txt", "added");
    // A missing copy does not stop the run: the failure is remembered, the remaining records are
    // handled, and only then is it thrown. As much as possible is put back, yet the caller still
    // learns that it was not all.
    EXPECT_THROW(_restore(bk, reaper.string(),
                          json::parse("[{\"top\": \"code\", \"path\": \"a.txt\", \"existed\": true},"
                                      " {\"top\": \"code\", \"path\": \"b.txt\", \"existed\": false}]")),
                 PackageError);
    EXPECT_EQ(read_text(root / "a.txt"), "new a");  // left as it was
    EXPECT_FALSE(fs::exists(root / "b.txt"));       // the next record was still handled
}

}  // namespace
}  // namespace slv::online::update::test
