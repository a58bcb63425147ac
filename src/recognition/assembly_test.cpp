// The assembly map reader on the panel's files: fields, skipped lines, line
// ends, and the refusals of files it cannot use.
#include "recognition/assembly.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <string>

#include "base/errors.h"
#include "support/support.h"

namespace slv::recognition {
namespace {

using align::Segs;

// GoogleTest builds a new fixture for each test, so files written by one case table are not seen
// by another test. Within a test, each read overwrites the same file.
class ReadMap : public ::testing::Test {
protected:
    test::TempDir dir;
    // Initialised from dir, so it must stay declared after it. The Cyrillic name also takes a
    // non-ASCII path through the reader and its messages.
    std::filesystem::path file = dir / "карта.tsv";

    Segs read(const std::string& text) {
        test::write_text(file, text);
        return read_map(file);
    }
    // The refusal's message, or "" when the file was read.
    std::string refusal(const std::string& text) {
        // Only UserError is turned into text; an exception of another type leaves the helper and
        // fails the test.
        try {
            read(text);
        } catch (const UserError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(ReadMap, RowsInFileOrder) {
    struct Case {
        const char* name;
        std::string text;
        Segs want;
    } cases[] = {
        {"empty file", "", {}},
        {"no line of three fields", "заголовок\n10.5\t6\n\n", {}},
        {"fields after the third ignored", "10.5\t6\t-1\textra\n", {{10.5, 6.0, -1.0}}},
        {"short lines skipped, order kept", "16\t9\t10\n10.5\t6\n0\t10\t0\n",
         {{16, 9, 10}, {0, 10, 0}}},
        {"white space around fields", " 1.25 \t 2\v\t3 \n", {{1.25, 2, 3}}},
        {"crlf line ends", "0\t10\t0\r\n10\t6\t-1\r\n", {{0, 10, 0}, {10, 6, -1}}},
        {"a lone cr ends a line", "0\t10\t0\r10\t6\t-1", {{0, 10, 0}, {10, 6, -1}}},
        {"last line without a line end", "0\t1e1\t-0.5", {{0, 10, -0.5}}},
        {"number forms of float()", "+1_0.5\t.5\t-1.\n", {{10.5, 0.5, -1.0}}},
        {"out of range is infinite", "1e999\t-1e999\t0\n", {{HUGE_VAL, -HUGE_VAL, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.want) << c.name;
}

// A decimal comma in the C++ global locale, and in the C locale where such a
// locale is installed, changes nothing.
struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

// Sets a decimal comma in both locale systems, since a number parser may follow either, then
// expects the point to be read and the comma refused.
TEST_F(ReadMap, NumbersDoNotFollowTheLocale) {
    // Copied into a string because later setlocale calls may overwrite the text the returned
    // pointer refers to.
    std::string saved_c = std::setlocale(LC_NUMERIC, nullptr);
    // A failed setlocale returns null and changes nothing. With neither locale installed, only the
    // C++ half of the test has a comma.
    if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8")) std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // The locale takes ownership of the facet, so the bare new needs no delete.
    std::locale saved = std::locale::global(std::locale(std::locale::classic(), new Comma));
    EXPECT_EQ(read("10.5\t6.25\t-1\n"), (Segs{{10.5, 6.25, -1}}));
    EXPECT_NE(refusal("10,5\t6\t-1\n"), "");
    std::locale::global(saved);
    // Restored after the C++ locale, because setting a named global C++ locale also sets the C
    // locale and would undo this.
    std::setlocale(LC_NUMERIC, saved_c.c_str());
}

TEST_F(ReadMap, RefusesLinesThatAreNotNumbers) {
    std::string where = " карты сборки «" + file.string() + "» вместо числа стоит ";
    struct Case {
        std::string text, want;
    } cases[] = {
        {"0\t10\t0\nначало\tдлина\tисточник\n", "В строке 2" + where + "«начало»."},
        {"0\t10\t0\n\n10\t6\tновое\n", "В строке 3" + where + "«новое»."},
        {"0\t\t0\n", "В строке 1" + where + "«»."},
        {"\xEF\xBB\xBF" "0\t10\t0\n", "В строке 1" + where + "«\xEF\xBB\xBF" "0»."},
        {"0\t10\t" + std::string(100, 'x') + "\n",
         "В строке 1" + where + "«" + std::string(40, 'x') + "…»."},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.want) << c.text;
}

TEST_F(ReadMap, RefusesFilesItCannotRead) {
    // The byte 0xFF cannot occur in UTF-8, so decoding fails before the fields are looked at.
    EXPECT_EQ(refusal("0\t10\t\xff\n"),
              "Карта сборки «" + file.string() + "» записана не в кодировке UTF-8.");
    // Never created in the fresh directory, so opening it fails.
    std::filesystem::path missing = dir / "нет.tsv";
    std::string got;
    try {
        read_map(missing);
    } catch (const UserError& e) {
        got = e.what();
    }
    EXPECT_EQ(got, "Не удалось прочитать карту сборки «" + missing.string() + "».");
}

}  // namespace
}  // namespace slv::recognition
