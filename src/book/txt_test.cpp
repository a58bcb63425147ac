/*
 * Writes raw bytes to a temporary file and reads them back as a book, so decoding, line splitting
 * and cleaning are tested together. Results are compared as UTF-8 strings.
 */
#include "book/txt.h"

#include <gtest/gtest.h>

#include "base/codepage.h"
#include "support/support.h"

namespace slv::book {
namespace {

using test::TempDir;
using test::write_text;

std::vector<std::string> read(const std::string& bytes) {
    TempDir d;
    write_text(d / "b.txt", bytes);
    std::vector<std::string> out;
    for (const auto& p : read_txt(d / "b.txt")) {
        EXPECT_FALSE(p.heading);
        out.push_back(to_utf8(p.text));
    }
    return out;
}

std::string utf16le(const std::string& utf8, bool mark = true) {
    std::string out = mark ? "\xFF\xFE" : "";
    // Low byte first, as the mark FF FE announces; without the mark the same bytes serve the
    // negative case.
    for (char16_t c : to_utf16(U(utf8))) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

using V = std::vector<std::string>;

TEST(ReadTxt, LinesAreParagraphs) {
    EXPECT_EQ(read(""), V{});
    EXPECT_EQ(read("\xEF\xBB\xBF"), V{});
    EXPECT_EQ(read("\xFF\xFE"), V{});
    EXPECT_EQ(read("Первая строка\r\n\r\n   \r\nВторая\r\n"), (V{"Первая строка", "Вторая"}));
    EXPECT_EQ(read("один\nдва\nтри\n"), (V{"один", "два", "три"}));
    // Form feed, vertical tab, file separator, U+2028 and a lone carriage return each end a line.
    EXPECT_EQ(read("а\fб\vв\x1c" "г\xE2\x80\xA8" "д\rе"), (V{"а", "б", "в", "г", "д", "е"}));
    EXPECT_EQ(read("  слово   и\tслово\t\nТом &amp; Джерри"), (V{"слово и слово", "Том & Джерри"}));
    // Only a mark at the very start is removed; inside the text it stays.
    EXPECT_EQ(read("x\xEF\xBB\xBFy"), (V{"x\uFEFFy"}));
}

TEST(ReadTxt, Encodings) {
    const std::string text = "Глава 1\nЖили-были дед да баба.\n";
    EXPECT_EQ(read(codepage::encode(U(text), 1251)), (V{"Глава 1", "Жили-были дед да баба."}));
    // One bad byte makes the whole file Windows-1251.
    EXPECT_EQ(read("ёж\n\xC0\x98"), (V{"С‘Р¶", "А"}));
    EXPECT_EQ(read(utf16le(text)), (V{"Глава 1", "Жили-были дед да баба."}));
    EXPECT_EQ(read(utf16le("ab") + "c"), (V{"ab"}));  // odd last byte lost
    std::string be = "\xFE\xFF";
    // The explicit length keeps the zero byte, at which a plain literal would end. The pairs read
    // 0410, 000A, 0411: А, a newline, Б.
    be += std::string("\x04\x10\0\n\x04\x11", 6);
    EXPECT_EQ(read(be), (V{"А", "Б"}));
    // A broken surrogate pair is dropped.
    EXPECT_EQ(read(std::string("\xFF\xFE" "a\0\x00\xD8" "b\0", 8)), (V{"ab"}));
    // UTF-16 without its mark is not recognised as UTF-16.
    EXPECT_NE(read(utf16le("ab", false)), (V{"ab"}));
}

TEST(ReadTxt, MissingFileIsTheSystemsError) {
    // read_txt catches nothing, so the error from reading the file reaches the caller.
    EXPECT_THROW(read_txt("/nonexistent/book.txt"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace slv::book
