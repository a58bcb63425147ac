// The "--pdf-…" commands run as the control panel runs them: statuses,
// standard output and the files they leave.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e.h"
#include "os/os.h"
#include "support/support.h"

namespace slv {
namespace {

namespace fs = std::filesystem;

using e2e::selvarin;

std::string pdf(const std::string& name) { return (test::source_dir() / "tests" / "fixtures" / "pdf" / name).string(); }

TEST(PdfCommands, StatusesAndOutput) {
    test::TempDir d;
    // The rows of the book, one a line, as the fuzz seed holds them.
    auto r = selvarin({"--pdf-lines", pdf("book.pdf")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, test::read_text(test::source_dir() / "tests" / "fuzz" / "corpus" / "pdf_rows" / "book.tsv"));
    r = selvarin({"--pdf-lines", pdf("scan.pdf")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");
    r = selvarin({"--pdf-lines", pdf("locked.pdf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("нужен пароль."), std::string::npos) << r.err;
    // Another "--pdf-" option: 2 and nothing printed.
    r = selvarin({"--pdf-line", pdf("book.pdf")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out + r.err, "");
    // A missing argument: 1, no file.
    r = selvarin({"--pdf-find", pdf("book.pdf"), (d / "o.tsv").string(), "дом"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(d / "o.tsv"));
    r = selvarin({"--pdf-find", pdf("book.pdf"), (d / "o.tsv").string(), "Глава 2. Дорога", "Глава 2. Дорога Лодка у берега"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::text_file(d / "o.tsv").rfind("5\t", 0), 0u);
    r = selvarin({"--pdf-words", pdf("book.pdf"), "5", (d / "w.tsv").string(), "дорог"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::text_file(d / "w.tsv").rfind("Глава\nДорога\t", 0), 0u);
    // Page images: a damaged file leaves error.txt and 1; a missing folder is 1.
    fs::create_directories(d / "img");
    r = selvarin({"--pdf-pages", pdf("truncated.pdf"), (d / "img").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e2e::text_file(d / "img" / "error.txt"), "error");
    r = selvarin({"--pdf-pages", pdf("two.pdf"), (d / "нет").string()});
    EXPECT_EQ(r.status, 1);
    r = selvarin({"--pdf-pages", pdf("two.pdf"), (d / "img").string(), "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::text_file(d / "img" / "count.txt"), "2");
    EXPECT_TRUE(fs::exists(d / "img" / "1.png"));
    EXPECT_TRUE(fs::exists(d / "img" / "2.png"));
}

}  // namespace
}  // namespace slv
