/*
 * Checks the conversions against fixed byte strings: names and numbers for one page, undefined
 * bytes, lossy output, multi-byte pages and unknown pages. Where the exception's content matters,
 * a try block calls FAIL() after the throwing call, so a missing exception fails the test too.
 */
#include "base/codepage.h"

#include <gtest/gtest.h>

namespace slv::codepage {
namespace {

TEST(Codepage, RussianPagesByNameAndNumber) {
    const ustr word = U"\u0401\u043b\u043a\u0430 \u2116 5";  // "Ёлка № 5"
    struct Page { const char* name; int number; std::string bytes; };
    const Page pages[] = {
        {"windows-1251", 1251, "\xa8\xeb\xea\xe0 \xb9 5"},
        {"cp866", 866, "\xf0\xab\xaa\xa0 \xfc 5"},
        {"koi8-r", 20866, "\xb3\xcc\xcb\xc1 \x3f 5"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        // The expected bytes hold 0x3f in place of the sign, so they fit the lossy call alone and
        // would not decode back to `word`.
        if (std::string(p.name) == "koi8-r") {
            // KOI8-R has no numero sign.
            EXPECT_THROW(encode(word, p.name), UnicodeError);
            EXPECT_EQ(encode_lossy(word, p.number), p.bytes);
            continue;
        }
        EXPECT_EQ(encode(word, p.name), p.bytes);
        EXPECT_EQ(encode(word, p.number), p.bytes);
        EXPECT_EQ(decode(p.bytes, p.name), word);
        EXPECT_EQ(decode(p.bytes, p.number), word);
    }
    // ICU ignores case and separators when it compares converter names.
    EXPECT_EQ(decode("\xb3\xcc\xcb\xc1", "KOI8_R"), U"\u0401\u043b\u043a\u0430");
    EXPECT_EQ(name_of(1251), "cp1251");
    EXPECT_EQ(name_of(20866), "koi8-r");
}

TEST(Codepage, UndefinedBytesFollowPythonsTables) {
    // ICU's own tables give C1 controls here and rotate 0x1A/0x1C/0x7F on the
    // IBM pages; Python's codecs do not.
    EXPECT_THROW(decode("a\x98", "cp1251"), UnicodeError);
    // The literals are split because "b" is a hex digit and would be read as part of the escape.
    EXPECT_EQ(decode_lossy("a\x98" "b", 1251), U"a\ufffd" "b");
    EXPECT_THROW(decode("\x81", "windows-1252"), UnicodeError);
    EXPECT_EQ(decode("\x80\x9f", "cp1252"), U"\u20ac\u0178");
    EXPECT_EQ(decode("\x1a\x1c\x7f", "cp437"), U"\x1a\x1c\x7f");
    EXPECT_EQ(decode("\x1a\x1c\x7f", 866), U"\x1a\x1c\x7f");
    EXPECT_EQ(decode("\xe6\xdb", "cp437"), U"\u00b5\u2588");
    EXPECT_EQ(encode(U"\u00b5", "cp437"), "\xe6");
    EXPECT_THROW(encode(U"\u03bc", "cp437"), UnicodeError);  // no best fit
    try {
        decode("ab\x98", "cp1251");
        FAIL();
    } catch (const UnicodeError& e) {
        EXPECT_NE(std::string(e.what()).find("byte 0x98 in position 2"), std::string::npos) << e.what();
    }
}

TEST(Codepage, LossyEncodingWritesQuestionMarks) {
    const ustr text = ustr(U"\u0436\u00e9") + char32_t(0xD800) + U"\U0001F600z";
    // U+0436 is byte 0xE6; the accented letter, the lone surrogate and the emoji become one "?"
    // each. The strict call below stops at the first of these, index 1.
    EXPECT_EQ(encode_lossy(text, "cp1251"), "\xe6???z");
    try {
        encode(text, "cp1251");
        FAIL();
    } catch (const UnicodeError& e) {
        EXPECT_NE(std::string(e.what()).find("position 1"), std::string::npos) << e.what();
    }
    EXPECT_EQ(encode_lossy(U"\u0436\U0001F600\u00e9", "utf-8"), "\xd0\xb6\xf0\x9f\x98\x80\xc3\xa9");
    EXPECT_THROW(encode(U"a\u00e9", "ascii"), UnicodeError);
    EXPECT_EQ(encode_lossy(U"a\u00e9\U0001F600", "ascii"), "a??");
}

TEST(Codepage, MultiBytePagesGoThroughIcu) {
    EXPECT_EQ(decode("\xd0\xb6\xf0\x9f\x98\x80", "utf-8"), U"\u0436\U0001F600");
    EXPECT_EQ(decode("\xd0\xb6", 65001), U"\u0436");
    // 0xD0 opens a two-byte sequence that never ends, which just the final flush can detect.
    EXPECT_THROW(decode("\xd0", "utf-8"), UnicodeError);
    EXPECT_EQ(decode_lossy("a\xff" "b", "utf-8"), U"a\ufffd" "b");
    EXPECT_EQ(decode("\x82\xa0", "shift_jis"), U"\u3042");
}

TEST(Codepage, UnknownPagesAreLookupErrors) {
    EXPECT_FALSE(known("no-such-page"));
    EXPECT_FALSE(known(""));
    // `name_of` tries "cp99999", which ICU does not know.
    EXPECT_FALSE(known(99999));
    EXPECT_TRUE(known("cp437"));
    EXPECT_TRUE(known(1252));
    try {
        decode("a", "no-such-page");
        FAIL();
    } catch (const UnknownCodepage& e) {
        EXPECT_STREQ(e.type_name(), "LookupError");
    }
    EXPECT_THROW(name_of(-1), UnknownCodepage);
}

}  // namespace
}  // namespace slv::codepage
