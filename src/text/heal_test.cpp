/*
 * Runs the healing on small paragraphs against a heard text and compares the rebuilt text and
 * paragraph kind. The first test covers the conditions for a join, the second covers several
 * paragraphs at once.
 */
#include "text/heal.h"

#include <gtest/gtest.h>

#include "base/py.h"

namespace slv::text {
namespace {

TEST(HealSpaces, JoinsPiecesHeardAsOneWord) {
    // p is the paragraph text, heard the recording and out the expected text.
    struct Case {
        const char* p;
        const char* heard;
        const char* out;
    } cases[] = {
        {"это сло во", "это слово", "это слово"},
        {"это сло во", "это сло во", "это сло во"},
        {"сло во", "слово", "сло во"},
        {"это «сло во", "это слово", "это «сло во"},
        {"это сло- во", "это слово", "это сло- во"},
        {"это сло во,", "это слово", "это слово,"},
        {"сло во дом", "слово дом", "слово дом"},        // the right neighbour
        {"это сло во", "", "это сло во"},
        {"  это\tсло \n во  ", "это слово", "это слово"},
        {" \t ", "это", ""},
        // The joined word is the left neighbour of the next test.
        {"это сло во ка ша", "это слово каша", "это слово каша"},
        {"сло во ка ша", "слово каша", "сло во ка ша"},  // the right neighbour is raw
        // Three pieces are never rebuilt whole.
        {"это с ло во", "это слово", "это с ло во"},
        {"Это Сло во", "это слово", "Это Слово"},
    };
    for (const auto& c : cases) {
        Paras out = heal_spaces({Plain(U(c.p))}, py::split(U(c.heard)));
        // An assertion, since out[0] below needs an element; even a paragraph of white space gives
        // one.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(to_utf8(out[0].text), c.out) << c.p;
        EXPECT_FALSE(out[0].is_heading());
    }
}

TEST(HealSpaces, KeepsParagraphKinds) {
    // Neighbours are sought within one paragraph, so "Гла ва" stays split although "глава" was
    // heard between "слово" and "один".
    Paras in = {Heading(U"Гла ва"), Plain(U"это сло во"), Heading(U"Пролог")};
    Paras out = heal_spaces(in, {U"это", U"слово", U"глава", U"один"});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], Heading(U"Гла ва"));  // no neighbour
    EXPECT_EQ(out[1], Plain(U"это слово"));
    EXPECT_EQ(out[2], Heading(U"Пролог"));
    // The input list is left as it was.
    EXPECT_EQ(in[1].text, U"это сло во");
}

}  // namespace
}  // namespace slv::text
