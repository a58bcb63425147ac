/*
 * Pins down the JSON writer and reader against the text and values Python's json module gives. The
 * write tests build values in memory and compare the exact output. The read tests go from text to
 * values and check number kinds, key order, error messages and the nesting limit. A last test
 * joins both halves by reading back what was written. Each test stands alone; the only thing some
 * of them share is a small sample value.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/utf.h"

namespace slv::json {
namespace {

// Holds both kinds of empty container and an integer beside a whole float, since "[]", "{}" and
// 2.0 are where one-line, indented and number output can easily go wrong.
Value sample() {
    Value v = Value::object();
    v["a"] = Value::array({1, 2.0, "\u0436"});
    v["b"] = Value::object();
    v["c"] = Value::array();
    v["d"] = nullptr;
    v["e"] = true;
    return v;
}

TEST(JsonWrite, CompactAndIndentedFormsArePythons) {
    EXPECT_EQ(dumps(sample()), "{\"a\": [1, 2.0, \"\u0436\"], \"b\": {}, \"c\": [], \"d\": null, \"e\": true}");
    EXPECT_EQ(dumps(sample(), 2),
              "{\n  \"a\": [\n    1,\n    2.0,\n    \"\u0436\"\n  ],\n  \"b\": {},\n  \"c\": [],\n"
              "  \"d\": null,\n  \"e\": true\n}");
    // An indent of 0 still breaks lines and only drops the spaces, while the empty array stays
    // "[]" with no break inside.
    EXPECT_EQ(dumps(Value::object({{"a", Value::array()}}), 0), "{\n\"a\": []\n}");
    EXPECT_EQ(dumps(Value::array()), "[]");
    DumpOptions tight;
    tight.item_sep = ",";
    tight.key_sep = ":";
    tight.sort_keys = true;
    // The keys go in as b, a and must come out as a, b; the array keeps its own order, as sorting
    // touches keys only.
    EXPECT_EQ(dumps(Value::object({{"b", 1}, {"a", Value::array({1, 2})}}), tight), "{\"a\":[1,2],\"b\":1}");
}

TEST(JsonWrite, NumbersAsPythonWritesThem) {
    const double inf = std::numeric_limits<double>::infinity();
    // repr() turns to an exponent at 1e16 and pads it to two digits (1e-07); 5.0 keeps its ".0" so
    // that it reads back as a float. The two integer limits must come out digit for digit, not by
    // way of a double.
    Value v = Value::array({std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e16, -0.0, 0.1, 1e-7, 5.0,
                            std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()});
    EXPECT_EQ(dumps(v),
              "[NaN, Infinity, -Infinity, 1e+16, -0.0, 0.1, 1e-07, 5.0, -9223372036854775808, "
              "18446744073709551615]");
}

TEST(JsonWrite, StringEscapes) {
    // U+007F and U+2028 pass through unescaped here; with ensure_ascii below, U+007F is escaped
    // too.
    EXPECT_EQ(dumps(Value("\x01\"\\\n\t\x7f/\u2028")), "\"\\u0001\\\"\\\\\\n\\t\x7f/\u2028\"");
    DumpOptions ascii;
    ascii.ensure_ascii = true;
    // U+1F600 lies beyond U+FFFF, so it takes a pair: 0x1F600 - 0x10000 = 0xF600, whose top ten
    // bits give d83d and low ten bits de00.
    EXPECT_EQ(dumps(Value("\u0436\U0001F600\x7f"), ascii), "\"\\u0436\\ud83d\\ude00\\u007f\"");
    // A stored lone surrogate goes out as its escape, so the text stays UTF-8.
    EXPECT_EQ(dumps(parse("\"\\ud800x\"")), "\"\\ud800x\"");
    // 0xFF cannot occur in UTF-8 at all, and 0xC3 is a lead byte whose continuation is absent;
    // both must be refused rather than written.
    EXPECT_THROW(dumps(Value(std::string("\xff"))), UnicodeError);
    EXPECT_THROW(dumps(Value(std::string("\xc3"))), UnicodeError);
}

TEST(JsonRead, KeepsIntegersFloatsAndKeyOrder) {
    Value v = parse(" {\"z\": [1, 1.0, 1e2, -0, -0.0, 18446744073709551615, 123456789012345678901234],"
                    " \"a\": {\"x\": NaN, \"y\": -Infinity}, \"m\": \"\\u0436\\ud83d\\ude00\\/\"}\r\n");
    std::vector<std::string> keys;
    for (const auto& [k, x] : v.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
    const Value& z = v["z"];
    EXPECT_TRUE(z[0].is_number_integer());
    EXPECT_TRUE(z[1].is_number_float());
    EXPECT_TRUE(z[2].is_number_float());
    // -0 has neither fraction nor exponent, so it is an integer; only -0.0 below keeps the sign.
    EXPECT_TRUE(z[3].is_number_integer());
    EXPECT_TRUE(std::signbit(z[4].get<double>()));
    EXPECT_TRUE(z[5].is_number_unsigned());
    // 24 digits exceed uint64, so the value falls back to the nearest double.
    EXPECT_DOUBLE_EQ(z[6].get<double>(), 1.2345678901234568e23);
    EXPECT_TRUE(std::isnan(v["a"]["x"].get<double>()));
    EXPECT_EQ(v["a"]["y"].get<double>(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(v["m"].get<std::string>(), "\u0436\U0001F600/");
    EXPECT_EQ(parse("1e400").get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse("1E-400").get<double>(), 0.0);
    // Underflow gives zero but must keep the sign, which a plain comparison with 0.0 would not
    // show.
    EXPECT_TRUE(std::signbit(parse("-1e-400").get<double>()));
    EXPECT_EQ(parse("4.9406564584124654e-324").get<double>(), 5e-324);
}

TEST(JsonRead, RepeatedKeyKeepsFirstPlaceAndLastValue) {
    EXPECT_EQ(dumps(parse("{\"a\": 1, \"b\": 2, \"a\": 3}")), "{\"a\": 3, \"b\": 2}");
    // Past the small-object limit the index takes over; the rule is the same.
    std::string doc = "{";
    for (int i = 0; i < 100; ++i) doc += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    // k5 and k99 come a second time, so 102 members must shrink to 100, with k5 still at position
    // 5 and holding the new value.
    doc += "\"k5\": \"x\", \"k99\": \"y\"}";
    Value v = parse(doc);
    ASSERT_EQ(v.size(), 100u);
    auto it = v.begin();
    std::advance(it, 5);
    EXPECT_EQ(it.key(), "k5");
    EXPECT_EQ(*it, "x");
    EXPECT_EQ(v["k99"], "y");
}

TEST(JsonRead, BrokenDocumentsAreJsonErrors) {
    const char* bad[] = {"", "  ", "\xEF\xBB\xBF{}", "[1,]", "{\"a\": 1,}", "[1] x", "{'a': 1}", "\"\x01\"",
                         "\"abc", "[01]", "nul", "\"\xff\"", "\"\xed\xa0\x80\"", "\"\xc3\"", "tru", "-", "1.",
                         ".5", "+1", "[1 2]", "{\"a\" 1}", "{1: 2}", "\"\\x\"", "\"\\u12\"", "nan", "-NaN",
                         "[\n1,\n]", "\xd0\xb6"};
    for (const char* doc : bad) {
        try {
            parse(doc);
            ADD_FAILURE() << "accepted: " << doc;
        } catch (const JsonError& e) {
            EXPECT_STREQ(e.type_name(), "JSONDecodeError");
            EXPECT_NE(std::string(e.what()).find(" line "), std::string::npos) << e.what();
        }
    }
    try {
        parse("[1,\n 2,]");
        FAIL();
    } catch (const JsonError& e) {
        // The position is that of the "]", where a value was due, not of the comma before it. The
        // second line starts at char 4, so char 7 is its column 4.
        EXPECT_STREQ(e.what(), "Expecting value: line 2 column 4 (char 7)");
    }
}

TEST(JsonRead, NestingIsLimited) {
    std::string ok(MAX_DEPTH, '['), deep(MAX_DEPTH + 1, '[');
    // Every bracket is closed, so depth is the only ground for refusing the second document: 1000
    // levels pass, 1001 do not.
    ok += std::string(MAX_DEPTH, ']');
    deep += std::string(MAX_DEPTH + 1, ']');
    EXPECT_NO_THROW(parse(ok));
    EXPECT_THROW(parse(deep), JsonError);
}

TEST(JsonRead, WhatWeWriteReadsBackEqual) {
    Value v = sample();
    // No NaN in here: it is unequal to itself and would make the comparison fail even after a
    // perfect round trip.
    v["nested"] = Value::array({Value::object({{"\u0451", -1.5e-300}}), "\t\"\\", 0});
    EXPECT_EQ(parse(dumps(v)), v);
    EXPECT_EQ(parse(dumps(v, 4)), v);
}

}  // namespace
}  // namespace slv::json
