/*
 * Checks the side modes at two levels. The argument parsing and the text formatting are compared
 * with exact expected values, with no files involved. The writers are run against a real folder
 * under a file size limit, to see that a write broken off part-way changes nothing there.
 */
#include "pipeline/sidemodes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "base/errors.h"
#include "base/utf.h"
#include "support/support.h"

namespace slv::pipeline {

TEST(SideModes, FlagAndExactArgumentCount) {
    using S = std::vector<std::string>;
    struct Case {
        S args;
        SideMode mode;
    } cases[] = {
        {{"selvarin", "--book-text", "b.fb2", "o.txt"}, SideMode::book_text},
        {{"selvarin", "--book-edit", "b.fb2", "o.txt"}, SideMode::book_edit},
        {{"selvarin", "--book-look", "b.fb2", "o.txt"}, SideMode::book_look},
        {{"selvarin", "--bug-pack", "place"}, SideMode::bug_pack},
        {{"selvarin", "--bug-pack", "place", "dest"}, SideMode::bug_pack},
        {{"selvarin", "--debug-pack", "base", "run", "d.zip"}, SideMode::debug_pack},
        {{"selvarin", "--debug-pack", "base", "run", "d.zip", "1.2"}, SideMode::debug_pack},
        // Another count is no side mode: it goes on to the processing run.
        {{"selvarin", "--book-text", "b.fb2"}, SideMode::none},
        {{"selvarin", "--book-text", "b.fb2", "o.txt", "x"}, SideMode::none},
        {{"selvarin", "--book-look"}, SideMode::none},
        {{"selvarin", "--bug-pack"}, SideMode::none},
        {{"selvarin", "--bug-pack", "a", "b", "c"}, SideMode::none},
        {{"selvarin", "--debug-pack", "base", "run"}, SideMode::none},
        {{"selvarin", "--debug-pack", "a", "b", "c", "d", "e"}, SideMode::none},
        // Only the first argument names a mode, exactly.
        {{"selvarin", "rec.wav", "--book-text", "b"}, SideMode::none},
        {{"selvarin", "--Book-Text", "b.fb2", "o.txt"}, SideMode::none},
        {{"selvarin"}, SideMode::none},
        {{}, SideMode::none},
    };
    for (const Case& c : cases) {
        // The arguments are joined into one string so that a failing row can be told from the
        // others.
        std::string shown;
        for (auto& s : c.args) shown += s + " ";
        EXPECT_EQ(side_mode(c.args), c.mode) << shown;
    }
}

// The paragraphs hold a line break, an em space, a tab and a no-break space; any run of them must
// come out as one plain space, and those at the ends must vanish. Braces stay as they are.
TEST(SideModes, BookTextLines) {
    text::Paras book = {
        text::Heading(U"Глава 1"),
        text::Plain(U"Первая строка\nвторая\u2003строка,\t\u00a0 и  конец. "),
        text::Heading(U"  Глава\n2 "),
        text::Plain(U"{Сноска} тоже."),
    };
    EXPECT_EQ(book_text_lines(book),
              "# Глава 1\nПервая строка вторая строка, и конец.\n# Глава 2\n{Сноска} тоже.\n");
    // An empty book gives an empty text, without even a line end.
    EXPECT_EQ(book_text_lines({}), "");
}

TEST(SideModes, BookLookLine) {
    EXPECT_EQ(book_look_line({U"обрыв", 7, {U"а\tб", U"в", U"\t"}}), "обрыв\t7\tа б\tв\t \n");
    // A row without samples ends in the tab after its count.
    EXPECT_EQ(book_look_line({U"повтор", 0, {}}), "повтор\t0\t\n");
    // An empty sample adds nothing after the count's tab, so this line ends just like one without
    // samples.
    EXPECT_EQ(book_look_line({U"знаки", 1234, {U""}}), "знаки\t1234\t\n");
}

TEST(SideModes, ReadFailureMessage) {
    const std::string fixed = "Не получилось прочитать этот файл. Сохраните книгу как DOCX или PDF и откройте снова.";
    EXPECT_EQ(read_failure_message(UserError("Это не MOBI-файл.")), "Это не MOBI-файл.");
    // A UserError with no text falls back to the fixed sentence, so the message is never blank.
    EXPECT_EQ(read_failure_message(UserError("")), fixed);
    // Only the readers' own kind carries a sentence for the user.
    EXPECT_EQ(read_failure_message(UnicodeError("invalid start byte")), fixed);
    EXPECT_EQ(read_failure_message(std::runtime_error("boom")), fixed);
    EXPECT_EQ(read_failure_message(std::filesystem::filesystem_error(
                  "cannot open", "x.fb2", std::make_error_code(std::errc::no_such_file_or_directory))),
              fixed);
}

TEST(SideModes, ArgumentPathsAreUtf8) {
    // Comparing with a u8 literal shows that the bytes were decoded as UTF-8 whatever the system's
    // code page.
    EXPECT_EQ(arg_path("Книги/Глава 1.fb2").filename(), fs::path(u8"Глава 1.fb2"));
}

// The book's text and the side files go through a temporary name: a disk
// that fills up part-way keeps an earlier output whole, nothing beside it.
TEST(SideModes, FullDiskKeepsTheEarlierOutput) {
    if (!test::file_limit_available) GTEST_SKIP() << test::no_file_limit;
    test::TempDir d;
    std::string book;
    // The text comes to 28292 bytes, so the limit of half its size is 14146. What each writer puts
    // out is about as long as the book, and the write is therefore bound to break off in the
    // middle.
    for (int i = 0; i < 400; ++i) book += "Глава " + std::to_string(i + 1) + "\n\nЖили были старик со старухой.\n\n";
    test::write_text(d / "книга.txt", book);
    const fs::path out = d / "текст.txt";
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"book text", [&] { book_text(d / "книга.txt", out); }},
        {"book edit", [&] { book_edit(d / "книга.txt", out); }},
        {"text file", [&] { write_text_file(out, book); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All the writers share one output, so the earlier text is laid down afresh for each.
        test::write_text(out, "прежний текст\n");
        // The status is turned round: 0 means that the writer threw, as it must, and 1 that the
        // write went through in spite of the limit.
        const int status = test::with_file_limit(book.size() / 2, [&] {
            try {
                c.write();
            } catch (const std::exception&) {
                return 0;
            }
            return 1;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(test::read_text(out), "прежний текст\n");
        // Besides a leftover temporary file, this rules out "текст.txt.err": book_text makes that
        // one only when reading the book fails, not when writing does.
        EXPECT_EQ(test::names_in(d.path()), (std::vector<std::string>{"книга.txt", "текст.txt"}));
    }
}

}  // namespace slv::pipeline
