/*
 * Runs whole books through read_book and compares the resulting paragraphs or the error message
 * shown to the user. Small files written on the spot cover the choice of reader, refusals,
 * book-text files and the order of clean-up steps; the fixtures at the end cover complete FB2 and
 * TXT books. Most comparisons go through texts, which folds the heading flag into the string.
 * Where a test needs the paragraphs before cleaning, it calls _read_book instead.
 */
#include "book/book.h"

#include <gtest/gtest.h>

#include <random>

#include "base/codepage.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::book {
namespace {

using test::TempDir;
using test::write_text;
using text::Heading;
using text::Plain;

// Headings get the "# " prefix of the book-text format, so one list of strings checks both text
// and flag.
std::vector<std::string> texts(const text::Paras& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back((p.heading ? "# " : "") + to_utf8(p.text));
    return out;
}

using V = std::vector<std::string>;

// Catches UserError alone; any other exception escapes and fails the test. The fallback text makes
// an unexpected success show up in the comparison.
std::string message_of(const fs::path& p) {
    try {
        read_book(p);
    } catch (const UserError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(ReadBook, ReaderByExtension) {
    TempDir d;
    write_text(d / "a.FB2", "<body><p>Глава 3</p><p>Текст.</p></body>");
    // "Глава 3" is an ordinary <p> here, so its heading mark comes from the guess in _read_book.
    EXPECT_EQ(texts(read_book(d / "a.FB2")), (V{"# Глава 3", "Текст."}));
    write_text(d / "b.Txt", "  Глава 3  \nТекст.\n");
    EXPECT_EQ(texts(_read_book(d / "b.Txt")), (V{"# Глава 3", "Текст."}));
    // The dot at 0 lies before the first other character at 1, so it starts no extension.
    EXPECT_EQ(book_extension("x/.fb2"), U"");
    EXPECT_EQ(book_extension("x/..fb2"), U"");
    // The dot belongs to the folder: the path is cut to its last part before the search.
    EXPECT_EQ(book_extension("a.b/книга"), U"");
    EXPECT_EQ(book_extension("C:\\Книги\\Том.FB2"), U".fb2");
    EXPECT_EQ(book_extension("x.fb2.zip"), U".zip");
}

TEST(ReadBook, Refusals) {
    TempDir d;
    for (const char* n : {"a.djvu", "a.fb2.zip", "a.md", "книга"}) write_text(d / n, "текст\n");
    const std::string tail = " пока не поддерживается. Сейчас можно: PDF, FB2, EPUB, MOBI, TXT, DOCX, DOC, RTF.";
    EXPECT_EQ(message_of(d / "a.djvu"), "Формат .djvu" + tail);
    EXPECT_EQ(message_of(d / "a.fb2.zip"), "Формат .zip" + tail);
    EXPECT_EQ(message_of(d / "a.md"), "Формат .md" + tail);
    // With no extension the message keeps an empty place, which leaves two spaces in a row.
    EXPECT_EQ(message_of(d.path() / u8"книга"), "Формат " + tail);
    // This file was never written: the format is refused before anything tries to open it.
    EXPECT_EQ(message_of(d.path() / u8"нет.djvu"), "Формат .djvu" + tail);
    // A PDF of any letter case goes to the PDF reader.
    write_text(d / "a.PDF", "x");
    EXPECT_EQ(message_of(d / "a.PDF"), "Не удалось прочитать PDF: файл повреждён.");
    // Each reader by extension in any case; Word files reach the office
    // dispatch, which without an office program says the file cannot be read.
    auto path = slv::os::getenv("PATH");
    // With PATH pointing at a folder that does not exist, no office program can be found through
    // it, whatever the machine has installed.
    slv::os::setenv("PATH", "/nonexistent");
    struct Case { const char* name; const char* msg; } cases[] = {
        {"a.MOBI", "Это не MOBI-файл."},
        {"a.DOCX", "Этот файл только называется DOCX, а внутри старый формат DOC. Сохраните книгу как DOCX или PDF."},
        {"a.Doc", "Старый формат DOC на Windows не читается. Сохраните книгу как DOCX или PDF."},
    };
    for (auto& c : cases) {
        write_text(d / c.name, "x");
        // The content "x" fits none of these formats, so the differing messages show which reader
        // the name led to.
        EXPECT_EQ(message_of(d / c.name), c.msg);
    }
    // The variable belongs to the whole process, so later tests would inherit the dead path.
    if (path) slv::os::setenv("PATH", *path);
}

TEST(ReadBook, MissingFileIsNoSuchFileInEveryFormat) {
    TempDir d;
    for (const char* ext : {".fb2", ".epub", ".mobi", ".txt", ".docx", ".rtf"}) {
        try {
            read_book(d.path() / os::u8path(std::string("нет") + ext));
            ADD_FAILURE() << ext << ": read";
        } catch (const fs::filesystem_error& e) {
            // The system's error must come through read_book unchanged, not turned into a message
            // about the book's format.
            EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << ext;
        }
    }
}

TEST(ReadBook, BookTextFile) {
    TempDir d;
    // ".md" has no reader in the table, so this file can be read only because its first line is
    // the marker.
    save_book_text({Heading(U"Начало"), Plain(U"Глава 3"), Plain(U"Текст [1] здесь."), Heading(U" ")},
                   d.path() / u8"правка.md");
    // Headings are exactly the "# " lines; the steps still run; blank ones go.
    EXPECT_EQ(texts(read_book(d.path() / u8"правка.md")), (V{"# Начало", "Глава 3", "Текст здесь."}));
    // No marker here: the ending " книга.txt" alone makes it a book-text file, and so "Глава 3"
    // gets no guessed heading.
    write_text(d.path() / u8"моя книга.txt", "Глава 3\nТекст.\n");
    EXPECT_EQ(texts(read_book(d.path() / u8"моя книга.txt")), (V{"Глава 3", "Текст."}));
}

TEST(ReadBook, NamedLikeBookTextButInAnotherEncoding) {
    TempDir d;
    write_text(d.path() / u8"Моя книга.txt", codepage::encode(U"Глава 1\nЖили-были.\n", 1251));
    // The name matches, but there is no marker and the bytes are not UTF-8, so the TXT reader
    // takes over and guesses the heading.
    EXPECT_EQ(texts(read_book(d.path() / u8"Моя книга.txt")), (V{"# Глава 1", "Жили-были."}));
    // With its marker it is a broken book-text file and says so.
    write_text(d.path() / u8"Их книга.txt", "#selvarin-book 1\n" + codepage::encode(U"Глава 1\n", 1251));
    // The marker is found by the lossy look at the first lines, so there is no fallback to the TXT
    // reader.
    EXPECT_THROW(read_book(d.path() / u8"Их книга.txt"), UnicodeError);
}

TEST(ReadBook, TheChainOfSteps) {
    TempDir d;
    write_text(d / "b.txt",
               "Содержание\n"
               "Глава первая ........ 5\n"
               "Глава 1\n"
               "Он вошёл в замок (зАмок) и сел[1] на\n"
               "Рис. 3. Замок\n"
               "скамью у входа.\n"
               "[2]\n"
               "Смотрите www.example.com\n"
               "Эпилог\n");
    // The contents line and the caption come out braced as optional, while the stress hint
    // "(зАмок)", the note marks and the address vanish. The caption stood inside a sentence: its
    // halves "сел на" and "скамью" are joined and the caption follows them. The line "[2]" leaves
    // no paragraph behind.
    EXPECT_EQ(texts(read_book(d / "b.txt")),
              (V{"Содержание", "{Глава первая ........ 5}", "# Глава 1", "Он вошёл в замок и сел на скамью у входа.",
                 "{Рис. 3. Замок}", "Смотрите", "# Эпилог"}));
}

// Bytes that are no book, under a book's name, come out as no text: the
// reader's decoding leaves control characters, or few letters.
TEST(ReadBook, BytesThatAreNoTextAreRefused) {
    TempDir d;
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 gen(7);
    std::string noise(4000, '\0');
    for (char& c : noise) c = char(gen() & 0xFF);
    std::string digits;
    // A line ends after numbers 0, 8, 16 and so on, and spaces separate the rest.
    for (int i = 0; i < 300; ++i) digits += std::to_string(gen() % 100000) + (i % 8 ? " " : "\n");
    // The cases reach both grounds for refusal. "коды.txt" is nearly all letters but holds control
    // characters. "числа.txt" has none, yet its 7 letters are far fewer than half of its signs,
    // with at least 300 digits beside them.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"шум.txt", noise},
        {"шум.fb2", noise},
        {"шум.rtf", "{\\rtf1 " + noise + "}"},
        {"шум2.rtf", noise},
        {"коды.txt", "\x01\x02 Глава первая\nЖили-были дед да баба.\n"},
        {"числа.txt", "Таблица\n" + digits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = d.path() / os::u8path(c.name);
        write_text(p, c.bytes);
        EXPECT_EQ(message_of(p), "Файл книги «" + os::u8text(p) +
                                     "» не читается как текст: в нём служебные знаки или почти нет букв. "
                                     "Сохраните книгу как DOCX или PDF и откройте снова.");
    }
    // Tabs, numbers and signs in a real text are no reason.
    write_text(d / "b.txt", "Глава 12\n\tВ 1812 году — 3 (три) раза: «да!»\n");
    // Counted as reads_as_text does, this has 19 letters among 33 signs, and 38 >= 33 passes.
    EXPECT_EQ(texts(read_book(d / "b.txt")), (V{"# Глава 12", "В 1812 году — 3 (три) раза: «да!»"}));
}

TEST(ReadBook, EmptyBook) {
    TempDir d;
    write_text(d / "e.txt", "\n\n  \n");
    // Blank lines give an empty list, not an error: with no signs to count, the text check passes.
    EXPECT_TRUE(read_book(d / "e.txt").empty());
}

}  // namespace
}  // namespace slv::book

namespace slv::book {
namespace {

fs::path fixture(const char* name) { return test::source_dir() / "tests" / "fixtures" / "book" / name; }

TEST(ReadBookFixtures, CalibreFb2InUtf8AndWindows1251) {
    // calibre keeps no note links in FB2: references stay digits, the notes a list at the end.
    const V want = {"Содержание",
                    "{Глава первая ........ 3}",
                    "{Глава вторая ........ 7}",
                    "# Глава 1",
                    "Первый абзац первой главы. Здесь есть сноска1, и текст идёт дальше.",
                    "Он вошёл в замок и сел у окна.",
                    "Дорога шла через старый мост и дальше в лес.",
                    "{Рис. 1. Старый мост}",
                    "# Глава 2",
                    "Подробности см. на сайте и в .",
                    "Последний абзац второй главы2.",
                    "# Эпилог",
                    "Конец.",
                    "Примечания",
                    "1 Пояснение к первой сноске.",
                    "2 Вторая сноска."};
    EXPECT_EQ(texts(read_book(fixture("calibre.fb2"))), want);
    // The same list is expected from both files, so the encoding must leave no trace in the
    // result.
    EXPECT_EQ(texts(read_book(fixture("calibre-cp1251.fb2"))), want);
}

TEST(ReadBookFixtures, Fb2WithNotesAndNumberedPoems) {
    V want = {"Иван Петров", "Стихи и проза", "Всё проходит.", "Соломон", "# Часть первая"};
    const char* numbers[] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X"};
    text::Paras raw = _read_book(fixture("stihi.fb2"));
    // Five paragraphs before the poems, ten poems of three (a number and two lines), and six after
    // them: 41.
    ASSERT_EQ(raw.size(), 5u + 30u + 6u);
    for (size_t i = 0; i < 10; ++i) {
        // Poem i starts at 5 + 3 * i, so "X" (i = 9) is at 32 and its lines are at 33 and 34. The
        // raw numbers are headings; in the cleaned book they are braced plain text, so they start
        // no chapter.
        EXPECT_EQ(raw[5 + 3 * i], Heading(U(numbers[i])));
        want.push_back(std::string("{") + numbers[i] + "}");
        want.push_back(to_utf8(raw[6 + 3 * i].text));
        want.push_back(to_utf8(raw[7 + 3 * i].text));
    }
    // The expected verses are copied from the raw result, so one is pinned to its literal text
    // here.
    EXPECT_EQ(to_utf8(raw[6].text), "Гроза прошла над тихим лугом,");
    for (const char* s : {"# Часть вторая",
                          "Текст со сноской {Сноска: Первое (важное) примечание.} и пустой сноской .",
                          "Он шёл по дороге домой.", "{Рис. 2. Дорога}", "Ссылка на другую часть остаётся текстом."})
        want.push_back(s);
    EXPECT_EQ(texts(read_book(fixture("stihi.fb2"))), want);
}

TEST(ReadBookFixtures, TxtInWindows1251) {
    // The title in capitals stays plain, and the line break before "висел туман." is kept.
    EXPECT_EQ(texts(read_book(fixture("rasskaz-cp1251.txt"))),
              (V{"Иван Петров", "ВЕЧЕР У РЕКИ", "# Глава 1",
                 "Вечером мы пошли к реке. Вода была тёмная и тихая, и над ней", "висел туман.",
                 "— Здесь, — сказал отец, — ловили раков ещё при деде.", "* * *", "Раков мы не поймали.",
                 "# Глава 2", "Утром «всё» было иначе."}));
}

TEST(ReadBookFixtures, BookTextRoundTrip) {
    TempDir d;
    text::Paras book = read_book(fixture("stihi.fb2"));
    save_book_text(book, d.path() / u8"b книга.txt");
    // The second read runs the whole chain over text it has already cleaned, so the steps must
    // leave their own output unchanged.
    EXPECT_EQ(read_book(d.path() / u8"b книга.txt"), book);
    // This pass uses read_book_text, without the clean-up steps, and so tests the file format by
    // itself.
    save_book_text(read_book_text(d.path() / u8"b книга.txt"), d.path() / u8"c книга.txt");
    EXPECT_EQ(test::read_text(d.path() / u8"b книга.txt"), test::read_text(d.path() / u8"c книга.txt"));
}

}  // namespace
}  // namespace slv::book
