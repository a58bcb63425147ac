// What the narrator reads when a file is wrong: one Russian sentence naming
// the file and the reason, never the English of a library or of the system.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/testing.h"
#include "e2e/e2e.h"
#include "support/support.h"

namespace slv {
namespace {

namespace fs = std::filesystem;
using e2e::selvarin;
using e2e::shown;

struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string kind;                // the error's kind before the message
    std::string names;               // the file the message must name ("" for none)
    std::vector<std::string> latin;  // further words the message may hold in Latin letters
    bool after_converter = false;    // ffmpeg's own lines go before the message, as it said them
};

// Bytes of no kind of file, the same on every run.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(gen() & 0xFF);
    return s;
}

// The message after "Traceback: KIND: ", with the named file and the allowed
// words taken out.
std::string bare(std::string m, const Case& c) {
    const std::string head = "Traceback: " + c.kind + ": ";
    EXPECT_EQ(m.rfind(head, 0), 0u) << m;
    if (m.rfind(head, 0) == 0) m.erase(0, head.size());
    std::vector<std::string> out = c.latin;
    if (!c.names.empty()) {
        EXPECT_NE(m.find("«" + c.names + "»"), std::string::npos) << m;
        out.push_back(c.names);
    }
    for (const std::string& w : out)
        for (size_t at; (at = m.find(w)) != std::string::npos;) m.erase(at, w.size());
    return m;
}

TEST(Messages, RussianSentencesNamingTheFile) {
    // The recordings that hold no sound go through the converter: under Wine its stand-in.
    std::optional<test::PathFront> fake;
    if (os::WIN) fake.emplace(audio::testing::fake_ffmpeg_dir());
    test::TempDir t;
    const std::string d = t.path().string(), rec = d + "/запись.wav", book = d + "/книга.txt";
    test::write_text(os::u8path(book), "Глава первая\n\nЖили-были дед да баба.\n");
    test::write_text(d + "/broken.toml", "[output]\nby_sections = true\n[cuts\n");
    test::write_text(d + "/nokey.toml", "[cuts]\nmode = \"v4\"\n");
    test::write_text(os::u8path(d + "/битая.epub"), "PK\3\4 это не архив");
    fs::create_directories(d + "/folder.txt");
    test::write_text(d + "/redo.bin", std::string("12\t\xff\xfe\x00\x01", 7));
    test::write_text(os::u8path(d + "/пусто.wav"), "");
    test::write_text(os::u8path(d + "/текст.wav"), "Это не звук, а текст.\n");
    test::write_text(os::u8path(d + "/шум.mp3"), random_bytes(5000, 1));
    test::write_text(os::u8path(d + "/шум.txt"), random_bytes(5000, 2));
    const std::string pdf = (test::source_dir() / "tests" / "fixtures" / "pdf" / "book.pdf").string();
    const Case cases[] = {
        {"toml syntax", {rec, book, "--settings", d + "/broken.toml"}, "UserError", d + "/broken.toml"},
        {"settings named by --settings", {rec, book, "--settings", d + "/nokey.toml"}, "KeyError", d + "/nokey.toml",
         {"report"}},
        {"book that is not there", {"--book-text", d + "/nosuch.txt", d + "/o.txt"}, "OSError", d + "/nosuch.txt"},
        {"folder for a book", {"--book-look", d + "/folder.txt", d + "/o.tsv"}, "UserError", d + "/folder.txt"},
        {"corrupt epub", {"--book-text", d + "/битая.epub", d + "/o.txt"}, "BadZipFile", d + "/битая.epub"},
        // The program joins the file's name with the system's own separator.
        {"page images into a missing folder", {"--pdf-pages", pdf, d + "/нет"}, "OSError",
         os::u8text(os::u8path(d + "/нет") / "count.txt")},
#ifndef _WIN32
        // A device is never read (it has no end) nor replaced by a result.
        {"device for settings", {rec, book, "--settings", "/dev/zero"}, "OSError", "/dev/zero"},
        {"device for a book", {"--book-text", "/dev/zero", d + "/o3.txt"}, "OSError", "/dev/zero"},
        {"device for a recording", {"/dev/zero", book, "--plan-only"}, "OSError", "/dev/zero"},
        {"device for a word list", {rec, book, "--slovnik", "/dev/zero"}, "OSError", "/dev/zero"},
        {"device for --redo", {rec, book, "--redo", "/dev/zero"}, "OSError", "/dev/zero"},
        {"device for --reuse", {rec, book, "--reuse", "/dev/zero"}, "OSError", "/dev/zero"},
        {"device for --map", {rec, book, "--reuse", d + "/r.json", "--map", "/dev/zero"}, "OSError", "/dev/zero"},
        {"device for a PDF", {"--pdf-lines", "/dev/zero"}, "OSError", "/dev/zero"},
        {"device for page images", {"--pdf-pages", "/dev/zero", d}, "OSError", "/dev/zero"},
        {"device for a self-check result", {"--selfcheck", "/dev/null", "--quick"}, "OSError", "/dev/null"},
        {"device for book text", {"--book-text", book, "/dev/null"}, "OSError", "/dev/null"},
#endif
        // Folders and empty names where a result file goes.
        {"empty temporary folder", {"--tmp", "", rec, book}, "UserError", "", {"--tmp"}},
        {"file for a temporary folder", {"--tmp", book, rec, book}, "UserError", book},
        {"empty desktop answer", {"--desktop-folder", ""}, "UserError", ""},
        {"folder for a desktop answer", {"--desktop-folder", d}, "OSError", d},
        {"empty self-check result", {"--selfcheck", "", "--quick"}, "UserError", ""},
        {"folder for a self-check result", {"--selfcheck", d, "--quick"}, "OSError", d},
        {"empty found-phrase answer", {"--pdf-find", pdf, "", "слово", ""}, "UserError", ""},
        {"folder for page words", {"--pdf-words", pdf, "1", d}, "OSError", d},
        {"--redo that is no text", {rec, book, "--redo", d + "/redo.bin"}, "UserError", d + "/redo.bin", {"UTF"}},
        // Files that hold no sound, given as the recording.
        {"empty recording", {d + "/пусто.wav", book, "--plan-only"}, "CalledProcessError", d + "/пусто.wav", {}, true},
        {"text for a recording", {d + "/текст.wav", book, "--plan-only"}, "CalledProcessError", d + "/текст.wav", {},
         true},
        {"random bytes for a recording", {d + "/шум.mp3", book, "--plan-only"}, "CalledProcessError", d + "/шум.mp3",
         {}, true},
        // Bytes that are no book, with a book's name.
        {"random bytes for a book", {"--book-text", d + "/шум.txt", d + "/o2.txt"}, "UserError", d + "/шум.txt",
         {"DOCX", "PDF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const os::RunResult r = selvarin(c.args);
        EXPECT_EQ(r.status, 1) << shown(r);
        ASSERT_TRUE(r.err.ends_with("\n")) << r.err;
        std::string m = r.err.substr(0, r.err.size() - 1);
        if (c.after_converter && m.rfind('\n') != std::string::npos) m.erase(0, m.rfind('\n') + 1);
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        const std::string rest = bare(m, c);
        EXPECT_EQ(rest.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos)
            << m;
        EXPECT_TRUE(rest.ends_with(".")) << m;
    }
    // An unreadable book leaves its sentence beside the output, as a damaged one does.
    EXPECT_EQ(e2e::text_file(d + "/o2.txt.err"),
              "Файл книги «" + d + "/шум.txt» не читается как текст: в нём служебные знаки или почти нет букв. "
                                   "Сохраните книгу как DOCX или PDF и откройте снова.\nUserError\n");
    EXPECT_FALSE(fs::exists(os::u8path(d + "/o2.txt")));
    // The book side mode keeps the sentence and the kind for the control panel.
    EXPECT_EQ(e2e::text_file(d + "/o.txt.err"),
              "Файл книги «" + d + "/битая.epub» повреждён или сохранён не до конца: его не удалось открыть. "
                                   "Возьмите другой файл книги.\nBadZipFile\n");
}

// An empty path names no file: a usage error, and no ".err" lands in the
// current folder.
TEST(Messages, EmptyBookPathsAreUsageErrors) {
    const fs::path err = fs::current_path() / ".err";
    fs::remove(err);
    for (const char* mode : {"--book-text", "--book-edit", "--book-look"})
        for (const auto& [book, out] : {std::pair{"", ""}, std::pair{"", "o.txt"}, std::pair{"книга.txt", ""}}) {
            SCOPED_TRACE(std::string(mode) + " «" + book + "» «" + out + "»");
            const os::RunResult r = selvarin({mode, book, out});
            EXPECT_EQ(r.status, 2) << shown(r);
            EXPECT_EQ(r.err, "selvarin: ошибка: команде " + std::string(mode) +
                                 " нужны два непустых пути: файл книги и файл результата.\n");
            EXPECT_FALSE(fs::exists(err));
        }
}

}  // namespace
}  // namespace slv
