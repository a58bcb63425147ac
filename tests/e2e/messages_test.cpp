// What the narrator reads when a file is wrong: one Russian sentence naming
// the file and the reason, never the English of a library or of the system.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
    std::string names;               // the file the message must name
    std::vector<std::string> latin;  // further words the message may hold in Latin letters
};

// The message after "Traceback: KIND: ", with the named file and the allowed
// words taken out.
std::string bare(std::string m, const Case& c) {
    const std::string head = "Traceback: " + c.kind + ": ";
    EXPECT_EQ(m.rfind(head, 0), 0u) << m;
    if (m.rfind(head, 0) == 0) m.erase(0, head.size());
    EXPECT_NE(m.find("«" + c.names + "»"), std::string::npos) << m;
    std::vector<std::string> out = c.latin;
    out.push_back(c.names);
    for (const std::string& w : out)
        for (size_t at; (at = m.find(w)) != std::string::npos;) m.erase(at, w.size());
    return m;
}

TEST(Messages, RussianSentencesNamingTheFile) {
    test::TempDir t;
    const std::string d = t.path().string(), rec = d + "/запись.wav", book = d + "/книга.txt";
    test::write_text(os::u8path(book), "Глава первая\n\nЖили-были дед да баба.\n");
    test::write_text(d + "/broken.toml", "[output]\nby_sections = true\n[cuts\n");
    test::write_text(d + "/nokey.toml", "[cuts]\nmode = \"v4\"\n");
    test::write_text(os::u8path(d + "/битая.epub"), "PK\3\4 это не архив");
    fs::create_directories(d + "/folder.txt");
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const os::RunResult r = selvarin(c.args);
        EXPECT_EQ(r.status, 1) << shown(r);
        ASSERT_TRUE(r.err.ends_with("\n")) << r.err;
        const std::string m = r.err.substr(0, r.err.size() - 1);
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        const std::string rest = bare(m, c);
        EXPECT_EQ(rest.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos)
            << m;
        EXPECT_TRUE(rest.ends_with(".")) << m;
    }
    // The book side mode keeps the sentence and the kind for the control panel.
    EXPECT_EQ(e2e::text_file(d + "/o.txt.err"),
              "Файл книги «" + d + "/битая.epub» повреждён или сохранён не до конца: его не удалось открыть. "
                                   "Возьмите другой файл книги.\nBadZipFile\n");
}

}  // namespace
}  // namespace slv
