/*
 * These tests feed literal messages to the parser and compare the resulting tree of parts and the
 * decoded bodies with exact text. One covers a nested web archive with both transfer encodings,
 * the other messages that lack headers or a closing boundary, and the two decoders called
 * directly.
 */
#include "base/mime.h"

#include <gtest/gtest.h>

namespace slv::mime {

TEST(Mime, WebArchiveFirstHtmlPartDepthFirst) {
    std::string mht =
        "From: <Saved by Word>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/related;\r\n"
        "\tboundary=\"----=_NextPart_01\"; type=\"text/html\"\r\n"
        "\r\n"
        "preamble\r\n"
        "------=_NextPart_01\r\n"
        "Content-Type: multipart/alternative; boundary=inner\r\n"
        "\r\n"
        "--inner\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "plain\r\n"
        "--inner\r\n"
        "Content-Type: TEXT/HTML; charset=\"windows-1251\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "<p>=CF=F0=E8=\r\n"
        "=E2=E5=F2</p>\r\n"
        "--inner--\r\n"
        "------=_NextPart_01\r\n"
        "Content-Type: text/html\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "PHA+c2Vjb25kPC9wPg==\r\n"
        "------=_NextPart_01--\r\n";
    Part m = parse(mht);
    EXPECT_EQ(m.content_type(), "multipart/related");
    EXPECT_EQ(m.param("boundary"), "----=_NextPart_01");
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].parts.size(), 2u);
    EXPECT_EQ(m.parts[0].parts[1].param("charset"), "windows-1251");
    // The HTML nested in the first part wins over its sibling because the search is depth-first.
    // The soft line break joins E8 and E2, the bytes stay in windows-1251, and the line end before
    // the boundary stays in the body.
    EXPECT_EQ(first_body(m, "text/html"), "<p>\xcf\xf0\xe8\xe2\xe5\xf2</p>\r\n");
    EXPECT_EQ(m.parts[1].decoded(), "<p>second</p>");
    EXPECT_EQ(first_body(m, "image/png"), "");
}

TEST(Mime, PlainAndBrokenMessages) {
    Part plain = parse("Content-Type: text/html\n\n<p>x</p>");
    EXPECT_EQ(first_body(plain, "text/html"), "<p>x</p>");
    Part none = parse("just text, no headers");
    EXPECT_EQ(none.content_type(), "text/plain");
    EXPECT_EQ(none.body, "just text, no headers");
    Part unclosed = parse("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/html\n\nhi");
    // The input ends at "hi", yet the part's body is expected to end in CR LF.
    EXPECT_EQ(first_body(unclosed, "text/html"), "hi\r\n");
    // "=3D" is an escape, "=" before a line end vanishes with it, and "=zz" stays because it is
    // not hexadecimal.
    EXPECT_EQ(quoted_printable_decode("a=3Db=\nc=zz"), "a=bc=zz");
    EXPECT_EQ(base64_decode("0J/RgNC4\n0LLQtdGC"), "Привет");
}

}  // namespace slv::mime
