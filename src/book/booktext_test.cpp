/*
 * Pins down the book-text format: the exact bytes written, what reading makes of files edited by
 * hand, and which files count as book text. Written files are compared with HEAD plus the expected
 * lines; reading and detection run over tables of small files. The round trip checks that saving
 * what was read gives the same bytes again.
 */
#include "book/booktext.h"

#include <gtest/gtest.h>

#include "base/codepage.h"
#include "base/files.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::book {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;
using text::Heading;
using text::Plain;

// BOOK_HELP already ends its last line, so the added line feed makes a blank line before the first
// paragraph.
const std::string HEAD = std::string("#selvarin-book 1\n") + BOOK_HELP + "\n";

TEST(BookText, WrittenFileLayout) {
    TempDir d;
    save_book_text({Heading(U"Глава  1"), Plain(U"  Текст\nс переносом\u2028и\tтабом  "), Plain(U""),
                    Heading(U" "), Plain(U"лишний \xD800 знак")},
                   d / "b.txt");
    // All white space, U+2028 and tabs included, shrinks to single spaces. The empty paragraph
    // leaves an empty line, the blank heading a bare "# ", and the lone surrogate, which UTF-8
    // cannot hold, a "?".
    std::string want = HEAD + "# Глава 1\nТекст с переносом и табом\n\n# \nлишний ? знак\n";
    // The expected text goes through the same text_mode as the writer's, so the line ends agree.
    EXPECT_EQ(read_text(d / "b.txt"), text_mode(want));
    EXPECT_EQ(test::names_in(d.path()), std::vector<std::string>{"b.txt"});
    // The help block: 28 comment lines framed by rules of 61 box-drawing characters.
    std::string help = BOOK_HELP;
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 28);
    std::string rule = "// " + to_utf8(ustr(61, U'\u2500')) + "\n";
    EXPECT_EQ(help.substr(0, rule.size()), rule);
    EXPECT_EQ(help.substr(help.size() - rule.size()), rule);
}

TEST(BookText, RoundTripsByteForByte) {
    TempDir d;
    text::Paras ps = {Heading(U"Часть первая"), Heading(U"Глава 1"), Plain(U"Он шёл {Сноска: домой} дальше."),
                      Plain(U"Второй   абзац.")};
    save_book_text(ps, d / "a.txt");
    text::Paras back = read_book_text(d / "a.txt");
    // The result differs from ps in one place: the three spaces in "Второй   абзац." were reduced
    // to one on saving. From then on nothing changes, so the second file equals the first.
    EXPECT_EQ(back, (text::Paras{Heading(U"Часть первая"), Heading(U"Глава 1"),
                                 Plain(U"Он шёл {Сноска: домой} дальше."), Plain(U"Второй абзац.")}));
    save_book_text(back, d / "b.txt");
    EXPECT_EQ(read_text(d / "a.txt"), read_text(d / "b.txt"));
    save_book_text(ps, d / "a.txt");  // over an existing file
    EXPECT_EQ(read_text(d / "a.txt"), read_text(d / "b.txt"));
}

TEST(BookText, ReadingHandEditedFiles) {
    TempDir d;
    // The edge cases are a marker on the second line, which is text; "#Слово", which lacks the
    // space and is no heading; an indented "#", also plain; and a form feed, which ends a line
    // like a line feed, so "б" and "в" are two paragraphs.
    struct Case {
        std::string file;
        text::Paras want;
    } cases[] = {
        {HEAD, {}},
        {"\xEF\xBB\xBF#selvarin-book 1   \r\nтекст\r\n", {Plain(U"текст")}},
        {"текст\n#selvarin-book 1\n", {Plain(U"текст"), Plain(U"#selvarin-book 1")}},
        {"#Слово\n  # отступ\n# \n#  Глава 2  \n", {Plain(U"#Слово"), Plain(U"# отступ"), Heading(U""), Heading(U"Глава 2")}},
        {"   // заметка\n//\nа\n\n  б  \fв", {Plain(U"а"), Plain(U"б"), Plain(U"в")}},
    };
    for (const auto& c : cases) {
        write_text(d / "x.txt", c.file);
        EXPECT_EQ(read_book_text(d / "x.txt"), c.want) << c.file;
    }
    // Paragraphs that look like markers read back as what they look like.
    save_book_text({Plain(U"// не заметка"), Plain(U"# не заголовок")}, d / "y.txt");
    // The first paragraph is gone, taken for a note, and the second has become a heading.
    EXPECT_EQ(read_book_text(d / "y.txt"), (text::Paras{Heading(U"не заголовок")}));
    write_text(d / "bad.txt", "#selvarin-book 1\n\xC0\xC1\n");
    // Reading is strict where detection is not: bad bytes throw here, while is_book_text answers
    // false for them.
    EXPECT_THROW(read_book_text(d / "bad.txt"), UnicodeError);
    EXPECT_THROW(read_book_text(d / "missing.txt"), fs::filesystem_error);
}

TEST(BookText, Detection) {
    TempDir d;
    // The help title counts in line three ("b.md") but not in line four ("c.md"). In "h.txt" the
    // lone CR and the CR LF each end one line, which puts the title in line three. The name tag
    // needs ".txt" after it, and "мояКнига.txt" lacks the space before "книга".
    struct Case {
        const char* name;
        std::string content;
        bool want;
    } cases[] = {
        {"Моя КНИГА.TXT", codepage::encode(U"Глава 1", 1251), true},  // by name, not opened
        {"x текст для селварина y.txt", "", true},
        {"Текст для Селварина.TXT", "", true},
        {"текст для селварина.md", "", false},
        {"мояКнига.txt", "просто текст\n", false},
        {"a.md", "\xEF\xBB\xBF#selvarin-book 1 \r\nтекст", true},
        {"b.md", "\n\n// СЕЛВАРИН: ТЕКСТ КНИГИ\n", true},
        {"c.md", "\n\n\n// СЕЛВАРИН: ТЕКСТ КНИГИ\n", false},
        {"d.md", "#selvarin-book 2\n", false},
        {"e.txt", "", false},
        {"f.txt", "одна\nдве\n", false},
        {"g.txt", "#selvarin-book 1\n\xC0\n", false},  // decoding error in the first lines
        {"h.txt", "\rвторая\r\n// СЕЛВАРИН:\nчетвёртая", true},
        {"i.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", false},
    };
    for (const auto& c : cases) {
        write_text(d.path() / os::u8path(c.name), c.content);
        EXPECT_EQ(is_book_text(d.path() / os::u8path(c.name)), c.want) << c.name;
    }
    EXPECT_FALSE(is_book_text(d / "missing.md"));
    // Recognised by name alone, though no such file exists.
    EXPECT_TRUE(is_book_text(d.path() / u8"нет такой книга.txt"));
    EXPECT_FALSE(is_book_text(d.path()));  // a folder
    EXPECT_EQ(file_name(os::u8path("C:\\Users\\Аня\\Моя книга.txt")), U"Моя книга.txt");
    // A drive letter without a slash is cut off as well, on whichever platform the test runs.
    EXPECT_EQ(file_name(os::u8path("D:книга.txt")), U"книга.txt");
}

}  // namespace
}  // namespace slv::book
