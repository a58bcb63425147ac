// The book side modes of the program, run as the control panel runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "e2e/e2e.h"
#include "os/machine.h"
#include "os/os.h"
#include "support/support.h"

namespace slv {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

std::string REFUSED(const std::string& folder) {
    return "В папке «" + folder + "» нет описания места (место.json): пакет для отчёта об ошибке не собран, ничего не удалено.\n";
}
const std::string UNREADABLE = "Не получилось прочитать этот файл. Сохраните книгу как DOCX или PDF и откройте снова.";

using e2e::selvarin;
using e2e::shown;

fs::path fixture(const std::string& name) { return test::source_dir() / "tests" / "fixtures" / "book" / name; }

// The expected output file; SLV_E2E_UPDATE=1 rewrites it from the program's output.
std::string expected(const std::string& name, const std::string& actual) {
    fs::path p = test::source_dir() / "tests" / "e2e" / "expected" / name;
    if (os::getenv("SLV_E2E_UPDATE") == "1") write_text(p, actual);
    return fs::exists(p) ? read_text(p) : "(no file " + p.string() + ")";
}

// ---- Books made here ----

// RTF with the Russian letters as \u escapes and a question mark as fallback.
std::string rtf(const std::string& utf8_body) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Times New Roman;}}\\f0 ";
    for (char32_t c : from_utf8(utf8_body)) {
        if (c == U'\n') out += "\\par\r\n";
        else if (c < 0x80) out += char(c);
        else out += "\\u" + std::to_string(int(c)) + "?";
    }
    return out + "\\par}";
}

const char* const PLACES =
    "Глава 1\n"
    "Он сказал (и это было правдой для всех), что придёт.\n"
    "Второй раз (снова без всяких сомнений тут) он пришёл.\n"
    "Третий (ещё одна длинная вставка здесь) абзац.\n"
    "Четвёртый (и снова скобки на три слова) абзац.\n"
    "Пятый (последние скобки этой главы книги) абзац.\n"
    "Дом стоял у реки, 127 лет назад его построили.\n"
    "Издательство Проба\n"
    "Текст главы идёт.\n"
    "Издательство Проба\n"
    "Ещё абзац.\n"
    "Издательство Проба\n";

// ---- Every format through the three modes ----

struct BookCase {
    std::string name;                                   // test name
    std::string expected;                               // expected-file stem
    std::function<fs::path(const fs::path& dir)> book;  // the book file to read
    bool office = false;                                // read through the office program
};

std::vector<BookCase> book_cases() {
    auto committed = [](std::string file) { return [file](const fs::path&) { return fixture(file); }; };
    auto made = [](std::string file, std::function<std::string()> bytes) {
        return [file, bytes](const fs::path& dir) {
            write_text(dir / file, bytes());
            return dir / file;
        };
    };
    return {
        {"calibre_fb2", "calibre", committed("calibre.fb2")},
        // The same book in Windows-1251 reads to the same text.
        {"calibre_cp1251_fb2", "calibre", committed("calibre-cp1251.fb2")},
        {"stihi_fb2", "stihi", committed("stihi.fb2")},
        {"rasskaz_cp1251_txt", "rasskaz", committed("rasskaz-cp1251.txt")},
        // Places of three kinds, one with more than four examples.
        {"places_txt", "places", made("места.txt", [] { return std::string(PLACES); })},
        {"calibre_epub", "calibre_epub", committed("calibre.epub")},
        {"pandoc_epub", "pandoc_epub", committed("pandoc.epub")},
        {"calibre_mobi", "calibre_mobi", committed("calibre.mobi")},
        {"libreoffice_pdf", "libreoffice_pdf",
         [](const fs::path&) { return test::source_dir() / "tests" / "fixtures" / "pdf" / "book.pdf"; }},
        {"libreoffice_docx", "libreoffice_docx", committed("libreoffice.docx")},
        {"altchunk_rtf_docx", "altchunk_rtf_docx", committed("altchunk-rtf.docx")},
        {"altchunk_mht_docx", "altchunk_mht_docx", committed("altchunk-mht.docx")},
        {"made_rtf", "made_rtf", made("книга.rtf", [] {
             return rtf("Глава 1\nПервый абзац,\u00a0и\tещё слова.\nГлава 2\nДругой абзац без точки\nконец.");
         })},
        // Converted by the office program, where one is installed.
        {"libreoffice_doc", "libreoffice_doc", committed("libreoffice.doc"), true},
    };
}

class BookModes : public testing::TestWithParam<BookCase> {};

TEST_P(BookModes, TextLookAndEdit) {
    const BookCase& c = GetParam();
    if (c.office && !os::which("soffice") && !os::which("libreoffice")) GTEST_SKIP() << "no office program";
    test::TempDir d;
    fs::create_directories(d / "Папка с книгой");
    const fs::path book = c.book(d.path());
    const fs::path text = d / "Папка с книгой" / u8"текст.txt", look = d / "Папка с книгой" / u8"места.tsv",
                   edit = d / "Папка с книгой" / u8"правка.txt", again = d / "again.txt";

    auto r = selvarin({"--book-text", book.string(), text.string()});
    ASSERT_EQ(r.status, 0) << shown(r);
    const std::string lines = e2e::text_file(text);
    EXPECT_EQ(lines, expected(c.expected + ".txt", lines));
    EXPECT_FALSE(fs::exists(fs::path(text) += ".err"));
    if (c.office) return;  // each conversion takes seconds; the other modes read alike

    r = selvarin({"--book-look", book.string(), look.string()});
    ASSERT_EQ(r.status, 0) << shown(r);
    const std::string places = e2e::text_file(look);
    EXPECT_EQ(places, expected(c.expected + ".look.tsv", places));
    EXPECT_FALSE(fs::exists(fs::path(look) += ".part"));

    // The book-text file holds the same lines under its header, and reads back to them.
    r = selvarin({"--book-edit", book.string(), edit.string()});
    ASSERT_EQ(r.status, 0) << shown(r);
    const std::string edited = e2e::text_file(edit);
    EXPECT_EQ(edited.rfind("#selvarin-book 1\n//", 0), 0u);
    ASSERT_GE(edited.size(), lines.size());
    EXPECT_EQ(edited.substr(edited.size() - lines.size()), lines);
    EXPECT_FALSE(fs::exists(fs::path(edit) += ".part"));
    r = selvarin({"--book-text", edit.string(), again.string()});
    ASSERT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(e2e::text_file(again), lines);
}

INSTANTIATE_TEST_SUITE_P(Formats, BookModes, testing::ValuesIn(book_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- Books that cannot be read ----

TEST(BookText, UnreadableBookLeavesErrFileAndOutUntouched) {
    test::TempDir d;
    // A MOBI cut in half, as a broken download is.
    std::string damaged = read_text(fixture("calibre.mobi"));
    damaged.resize(damaged.size() / 2);
    struct Case {
        std::string file, bytes, err;
        decltype(os::RunOptions::env) env = {};
    } cases[] = {
        {"книга.odt", "PK\3\4",
         "Формат .odt пока не поддерживается. Сейчас можно: PDF, FB2, EPUB, MOBI, TXT, DOCX, DOC, RTF.\nUserError\n"},
        {"битая.mobi", damaged, "MOBI-файл повреждён: его не удалось прочитать. Возьмите другой файл книги.\nUserError\n"},
        {"нет такой.fb2", "", UNREADABLE + "\nOSError\n"},
        // No office program to convert a DOC book.
        {"книга.doc", read_text(fixture("libreoffice.doc")),
         "Старый формат DOC на Windows не читается. Сохраните книгу как DOCX или PDF.\nUserError\n",
         {{"PATH", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path book = d / c.file, out = d / "out.txt", err = d / "out.txt.err";
        if (!c.bytes.empty()) write_text(book, c.bytes);
        write_text(out, "прежний текст\n");
        write_text(err, "прежняя ошибка, длиннее новой во много раз ............................................\n");
        auto r = selvarin({"--book-text", book.string(), out.string()}, c.env);
        EXPECT_EQ(r.status, 1) << shown(r);
        EXPECT_EQ(e2e::text_file(err), c.err);
        EXPECT_EQ(read_text(out), "прежний текст\n");
        // The error itself, not the fixed sentence, goes to standard error.
        const std::string message = c.err.substr(0, c.err.find('\n')), kind = c.err.substr(message.size() + 1);
        EXPECT_NE(r.err.find(kind.substr(0, kind.size() - 1) + ": "), std::string::npos) << r.err;
        if (message != UNREADABLE) {
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        }

        // The other two modes fail the same way but write no ".err" and keep OUT.
        fs::remove(err);
        for (const char* mode : {"--book-edit", "--book-look"}) {
            r = selvarin({mode, book.string(), out.string()}, c.env);
            EXPECT_EQ(r.status, 1) << mode << "\n" << shown(r);
            EXPECT_EQ(read_text(out), "прежний текст\n") << mode;
            EXPECT_FALSE(fs::exists(err)) << mode;
            EXPECT_FALSE(fs::exists(fs::path(out) += ".part")) << mode;
        }
    }
}

TEST(BookText, SuccessKeepsAnEarlierErrFile) {
    test::TempDir d;
    const fs::path out = d / "out.txt";
    write_text(out.string() + ".err", "старая ошибка\nUserError\n");
    auto r = selvarin({"--book-text", fixture("stihi.fb2").string(), out.string()});
    ASSERT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(read_text(out.string() + ".err"), "старая ошибка\nUserError\n");
    EXPECT_FALSE(read_text(out).empty());
}

// ---- Side modes are told apart by flag and exact argument count ----

TEST(SideModes, ArgumentCounts) {
    test::TempDir d;
    const std::string book = fixture("stihi.fb2").string(), out = (d / "out.txt").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string stdout_text;
        bool writes_out;
    } cases[] = {
        {{"--book-text", book, out}, 0, "", true},
        {{"--tmp", (d / "tmp").string(), "--book-look", book, out}, 0, "", true},
        // Another count is no side mode: the option parser rejects the flag.
        {{"--book-text", book}, 2, "", false},
        {{"--book-text", book, out, "лишний"}, 2, "", false},
        {{"--book-edit", book, out, out}, 2, "", false},
        {{"--book-look"}, 2, "", false},
        {{"--bug-pack"}, 2, "", false},
        {{"--bug-pack", "a", "b", "c"}, 2, "", false},
        {{"--debug-pack", "a", "b"}, 2, "", false},
        {{"--debug-pack", "a", "b", "c", "d", "e"}, 2, "", false},
        {{"запись.wav", "--book-text", book, out}, 2, "", false},
        // A support pack of no place folder is refused, nothing made.
        {{"--bug-pack", "место"}, 1, REFUSED("место"), false},
        {{"--bug-pack", "место", "куда"}, 1, REFUSED("место"), false},
    };
    for (const Case& c : cases) {
        std::string line;
        for (auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        fs::remove(out);
        auto r = selvarin(c.args);
        EXPECT_EQ(r.status, c.status) << shown(r);
        EXPECT_EQ(r.out, c.stdout_text);
        EXPECT_EQ(fs::exists(out), c.writes_out);
        if (c.status == 2) {
            const std::string& flag = c.args[0] == "запись.wav" ? c.args[1] : c.args[0];
            EXPECT_NE(r.err.find("selvarin: ошибка: Неизвестный параметр «" + flag + "»."), std::string::npos) << r.err;
        }
    }
}

}  // namespace
}  // namespace slv
