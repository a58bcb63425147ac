/*
 * Tests the command lines for the two office programs and, on POSIX, the whole conversion with a
 * shell script in place of LibreOffice. FakeOffice puts a "soffice" script into a temporary folder
 * at the head of PATH, where office_to_text finds it before any installed one. It must therefore
 * be alive during the call, and such tests cannot share the process with others that rely on PATH
 * at the same time.
 */
#include "os/office.h"

#include <gtest/gtest.h>

#include <fstream>

#include "os/os.h"
#include "support/support.h"

namespace slv::os {

TEST(Office, WordScriptKeepsPathsOutOfTheCommandAndDisablesMacros) {
    auto cmd = word_command();
    // Stops the test here if the count is wrong, since cmd[4] is read below.
    ASSERT_EQ(cmd.size(), 5u);
    EXPECT_EQ(cmd[3], "-Command");
    const std::string& s = cmd[4];
    EXPECT_NE(s.find("$w.Documents.Open($env:SLV_DOC_IN, $false, $true)"), std::string::npos);
    EXPECT_NE(s.find("$doc.SaveAs2($env:SLV_DOC_OUT, 7)"), std::string::npos);
    // The order counts: the macro setting has to be in force before Word opens the document.
    EXPECT_LT(s.find("AutomationSecurity = 3"), s.find("Documents.Open"));
    EXPECT_NE(s.find("finally { $w.Quit() }"), std::string::npos);
}

#ifndef _WIN32
// The LibreOffice route is the POSIX one; Windows converts with Word.
TEST(Office, LibreOfficeProfileIsAFileUrl) {
    struct Case { const char* outdir; const char* arg; } cases[] = {
        {"/tmp/w", "-env:UserInstallation=file:///tmp/w/profile"},
        {"/tmp/a b", "-env:UserInstallation=file:///tmp/a%20b/profile"},
        {"/tmp/#1/50%", "-env:UserInstallation=file:///tmp/%231/50%25/profile"},
        {"/tmp/ё", "-env:UserInstallation=file:///tmp/%D1%91/profile"},
    };
    // Element 1 is the profile argument. Escaping works byte by byte, so "ё", two bytes in UTF-8,
    // becomes %D1%91.
    for (auto& c : cases) EXPECT_EQ(soffice_command("soffice", "/b.doc", c.outdir).at(1), c.arg) << c.outdir;
}

// A stand-in office program on PATH: writes the text of its last argument's
// name, or sleeps, as told.
struct FakeOffice {
    test::TempDir bin{"slv-office"};
    // Initialised before the constructor body runs, so it holds the PATH from before the change.
    std::optional<std::string> old = getenv("PATH");
    explicit FakeOffice(const std::string& body) {
        auto p = bin / "soffice";
        test::write_text(p, "#!/bin/sh\n" + body);
        fs::permissions(p, fs::perms::owner_all);
        setenv("PATH", bin.path().string() + ":" + old.value_or("/usr/bin:/bin"));
    }
    ~FakeOffice() {
        if (old) setenv("PATH", *old);
    }
};

TEST(Office, LibreOfficeRouteWritesTheTextFile) {
    // The script takes the input from the last argument and the folder from the one after
    // --outdir, then writes the input's base name with .txt there. office_to_text expects that
    // name and moves the file to x.txt.
    FakeOffice fake(
        "for a; do last=$a; done\n"
        "while [ \"$1\" != --outdir ]; do shift; done\n"
        "n=$(basename \"$last\"); printf 'Текст книги\\n' > \"$2/${n%.*}.txt\"\n");
    TempFolder t;
    auto in = t.path() / "Книга с пробелом.doc";
    test::write_text(in, "DOC");
    office_to_text(in, t.path() / "x.txt", 10);
    EXPECT_EQ(test::read_text(t.path() / "x.txt"), "Текст книги\n");
}

// One script fails at once with status 1, the other outlasts the 0.5 second limit. Both must
// return without throwing. The fake is made anew in each round, so its folder and PATH entry do
// not carry over.
TEST(Office, FailuresLeaveNoOutput) {
    for (std::string body : {std::string("exit 1\n"), std::string("sleep 20\n")}) {
        FakeOffice fake(body);
        TempFolder t;
        test::write_text(t.path() / "a.doc", "DOC");
        office_to_text(t.path() / "a.doc", t.path() / "x.txt", 0.5);
        EXPECT_FALSE(fs::exists(t.path() / "x.txt"));
    }
}

#endif

}  // namespace slv::os
