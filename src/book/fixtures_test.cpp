// Books made by real tools (tools/make_book_fixtures_office.py) read to the
// paragraphs a narrator expects, and every input the fuzz targets keep reads
// without a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/files.h"
#include "book/book.h"
#include "book/booktext.h"
#include "book/mobi.h"
#include "book/rtf.h"
#include "fuzz/fuzz_readers.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::book {
namespace {

using V = std::vector<std::string>;

fs::path fixture(const char* name) { return test::source_dir() / "tests" / "fixtures" / "book" / name; }

V texts(const text::Paras& ps) {
    V out;
    for (const auto& p : ps) out.push_back((p.heading ? "# " : "") + to_utf8(p.text));
    return out;
}

// Chapter 1 with a footnote, a paragraph, chapter 2 with a footnote: the
// book all the fixtures below hold, each tool writing it its own way.
const char* const FOG = "Утром над рекой стоял туман";
const char* const BOAT = ", и лодки не выходили.";
const char* const NET = "Старик сидел на берегу и чинил сеть.";
const char* const WIND = "К полудню ветер разогнал облака";
const char* const NOTE1 = " {Сноска: Так бывает в конце лета.} ";
const char* const NOTE2 = " {Сноска: Ветер с востока.} ";

std::string cat(std::initializer_list<std::string> parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
}

TEST(BookFixtures, EpubByPandocAndByCalibre) {
    // pandoc: a title page, notes as noterefs into each chapter's notes list.
    // Its back-link is "↩" with the text-presentation selector U+FE0E; it goes
    // with the rest of the back-link.
    const std::string back = "} ";
    EXPECT_EQ(texts(read_book(fixture("pandoc.epub"))),
              (V{"Тихий берег", "Иван Петров", "# Глава 1",
                 cat({FOG, " {Сноска: Так бывает в конце лета.", back, BOAT}), NET, "# Глава 2",
                 cat({WIND, " {Сноска: Ветер с востока.", back, "."})}));
    // calibre: the notes are paragraphs with back-links at the end; they leave
    // the notes section, whose title stays. The caption is optional text.
    EXPECT_EQ(texts(read_book(fixture("calibre.epub"))),
              (V{"# Глава 1", cat({FOG, NOTE1, BOAT}), NET, "{Рис. 1. Старый мост}", "# Глава 2",
                 cat({WIND, NOTE2, "."}), "Примечания"}));
}

TEST(BookFixtures, MobiByCalibre) {
    // Note marks are links by file position and go; the notes stay at the end
    // without their numbers.
    EXPECT_EQ(texts(read_book(fixture("calibre.mobi"))),
              (V{"# Глава 1", cat({FOG, BOAT}), NET, "{Рис. 1. Старый мост}", "# Глава 2", cat({WIND, "."}),
                 "Примечания", "Так бывает в конце лета.", "Ветер с востока."}));
}

TEST(BookFixtures, LongMobiByCalibreReadsWhole) {
    // Many compressed records, each with trailing entries that must come off
    // before decompression, or text is lost or spliced at record ends.
    std::string file = read_file(fixture("calibre-long.mobi"));
    MobiRecords recs = _mobi_records(file);
    ASSERT_GE(recs.texts.size(), 5u);
    for (size_t k = 0; k + 1 < recs.texts.size(); ++k) EXPECT_EQ(recs.texts[k].size(), recs.record_size) << k;
    std::istringstream want(read_file(fixture("calibre-long.txt")));
    V lines;
    for (std::string l; std::getline(want, l);) lines.push_back(l);
    EXPECT_EQ(texts(read_book(fixture("calibre-long.mobi"))), lines);
}

TEST(BookFixtures, DocxByLibreOffice) {
    // The tab is a space, the line break ends a paragraph, the notes are inline.
    EXPECT_EQ(texts(read_book(fixture("libreoffice.docx"))),
              (V{"# Глава 1", cat({FOG, NOTE1, BOAT}), NET, "Солнце поднималось.", "# Глава 2",
                 cat({WIND, NOTE2, "."})}));
}

TEST(BookFixtures, DocxWithRtfAndWebArchiveChunks) {
    // Two paragraphs in the main part, so the chunk is read after them. The RTF
    // chunk is in Windows-1251 hex escapes and \u escapes; the web archive
    // holds a base64 Windows-1251 page.
    EXPECT_EQ(texts(read_book(fixture("altchunk-rtf.docx"))),
              (V{"# Глава 1", "Начало книги в самом документе.", "# Глава 2", "Текст из RTF-вставки.",
                 "Ещё один абзац."}));
    EXPECT_EQ(texts(read_book(fixture("altchunk-mht.docx"))),
              (V{"# Глава 1", "Начало книги в самом документе.", "# Глава 2", "Текст из веб-архива.",
                 "Ещё один абзац."}));
}

bool office_program_on_path() {
    auto path = os::getenv("PATH");
    for (const std::string& dir : os::search_dirs(path ? *path : ""))
        for (const char* name : {"soffice", "libreoffice"})
            if (fs::is_regular_file(os::u8path(dir) / name)) return true;
    return false;
}

TEST(BookFixtures, DocByLibreOfficeThroughTheOfficeProgram) {
    if (!office_program_on_path()) {
        try {
            read_book(fixture("libreoffice.doc"));
            ADD_FAILURE() << "no refusal";
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), "Старый формат DOC на Windows не читается. Сохраните книгу как DOCX или PDF.");
        }
        return;
    }
    // LibreOffice's text keeps the note numbers at their places and drops the notes.
    EXPECT_EQ(texts(read_book(fixture("libreoffice.doc"))),
              (V{"# Глава 1", cat({FOG, "1", BOAT}), NET, "Солнце поднималось.", "# Глава 2",
                 cat({WIND, "2."})}));
}

// LibreOffice writes every Cyrillic letter as \uN followed by its
// one-character fallback \'3f ("?"), as \uc1 announces, and an ignorable
// list table nested three deep. (The tab joining "берегу" and "и" is the
// reader's rule.)
TEST(BookFixtures, RtfByLibreOffice) {
    EXPECT_EQ(to_utf8(_rtf_text("{\\rtf1\\ansi\\ansicpg1251\\uc1 \\u1059\\'3f\\u1090\\'3f}")), "Ут");
    EXPECT_EQ(texts(read_book(fixture("libreoffice.rtf"))),
              (V{"# Глава 1", cat({FOG, BOAT}), "Старик сидел на берегуи чинил сеть.", "Солнце поднималось.",
                 "# Глава 2", cat({WIND, "."})}));
}

// The seed corpora and the crash inputs kept under tests/fuzz/regress/ go
// through the fuzz targets' own calls, here under the suite's sanitizers.
TEST(BookFixtures, CyrillicNamesInACyrillicFolder) {
    // Every reader opens its file by a name that is not ASCII, and the book
    // text is written and read back there (on Windows a name made from UTF-8
    // bytes through the ANSI code page would be another file).
    const fs::path pdf = test::source_dir() / "tests" / "fixtures" / "pdf" / "book.pdf";
    const std::pair<fs::path, const char*> cases[] = {
        {fixture("calibre.fb2"), "Книга.fb2"},          {fixture("calibre.epub"), "Книга.epub"},
        {fixture("calibre.mobi"), "Книга.mobi"},        {fixture("libreoffice.docx"), "Книга.docx"},
        {fixture("libreoffice.rtf"), "Книга.rtf"},      {fixture("rasskaz-cp1251.txt"), "Рассказ.txt"},
        {pdf, "Книга «Тёмная вода».pdf"},
    };
    test::TempDir d;
    const fs::path dir = d.path() / u8"Книги Ивана";
    fs::create_directory(dir);
    std::vector<std::string> names;
    for (const auto& [from, name] : cases) {
        SCOPED_TRACE(name);
        const fs::path book = dir / os::u8path(name);
        fs::copy_file(from, book);
        const text::Paras want = read_book(from);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(read_book(book), want);
        const std::string saved = std::string("Правка ") + name + " книга.txt";
        save_book_text(want, dir / os::u8path(saved));
        EXPECT_EQ(read_book(dir / os::u8path(saved)), want);
        names.insert(names.end(), {name, saved});
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(test::names_in(dir), names);
}

TEST(FuzzInputs, SeedsAndKeptCrashesReadCleanly) {
    struct Target {
        const char* name;
        void (*run)(const uint8_t*, size_t);
    };
    const Target targets[] = {{"epub", fuzz::epub}, {"docx", fuzz::docx}, {"mobi", fuzz::mobi},
                              {"rtf", fuzz::rtf},   {"mime", fuzz::mime}, {"json", fuzz::json},
                              {"zip", fuzz::zip}};
    // As under the fuzzer: no office program, so no conversion is started.
    auto path = os::getenv("PATH");
    os::setenv("PATH", "");
    size_t seeds = 0;
    for (const auto& t : targets) seeds += test::replay_fuzz_inputs(t.name, t.run);
    if (path) os::setenv("PATH", *path);
    else os::unsetenv("PATH");
    for (const char* ext : {".epub", ".docx"}) fs::remove(fuzz::scratch(ext));
    EXPECT_GE(seeds, 7u);
}

}  // namespace
}  // namespace slv::book
