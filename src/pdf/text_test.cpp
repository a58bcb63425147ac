// The text layer: line spans, clean text, ink boxes and rows, on hand-made
// pages and on the committed PDFs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "os/os.h"
#include "base/utf.h"
#include "pdf/pdf.h"
#include "support/support.h"

namespace slv::pdf {
namespace {

std::string fixture(const std::string& name) {
    return (test::source_dir() / "tests" / "fixtures" / "pdf" / os::u8path(name)).string();
}

// A page of the given UTF-16 units, each with the box {x, 0, x + w, 10},
// laid out left to right (w = 0 for a break).
TextPage page_of(std::u16string units, double w = 5) {
    TextPage tp;
    double x = 0;
    for (char16_t c : units) {
        tp.codes.push_back(c);
        bool brk = c == u'\r' || c == u'\n';
        tp.boxes.push_back(brk ? Rect{} : Rect{x, 0, x + w, 10});
        x += w;
    }
    return tp;
}

TEST(Lines, Spans) {
    struct Case {
        std::u16string text;
        std::vector<Span> spans;
    } cases[] = {
        {u"", {}},
        {u"\r\n\r\n", {}},
        {u"ab\r\ncd", {{0, 2}, {4, 6}}},
        {u"ab\rcd", {{0, 2}, {3, 5}}},
        {u"ab\ncd\n", {{0, 2}, {3, 5}}},
        {u"ab\x02\r\ncd", {{0, 3}, {5, 7}}},
        {u"\x02", {{0, 1}}},
        {u"a\x02\x02", {{0, 2}, {2, 3}}},
    };
    for (const Case& c : cases) {
        TextPage tp = page_of(c.text);
        EXPECT_EQ(_lines(tp, _chars(tp)), c.spans) << to_utf8(from_utf16(c.text));
    }
}

TEST(Text, Surrogates) {
    struct Case {
        ustr in, out;
    } cases[] = {
        {U"plain \uFFFD kept", U"plain \uFFFD kept"},
        {ustr{0xD83D, 0xDE00}, U"\U0001F600"},
        {ustr{0xD800, U'x'}, U"x"},
        {ustr{U'x', 0xDC00}, U"x"},
        {ustr{0xD800, 0xD83D, 0xDE00}, U"\U0001F600"},
        {ustr{0xD800, U'x', 0xFFFD}, U"x"},
    };
    for (const Case& c : cases) EXPECT_EQ(_text(c.in), c.out);
}

TEST(Rows, FromHandMadePages) {
    // A hyphen mark ends its line; a code 0 is a space without ink; a
    // character beyond U+FFFF takes two positions.
    TextPage tp = page_of(u"ab\x02\r\ncd?ef\r\n  \r\n\xD83D\xDE00!");
    tp.codes[7] = 0;
    std::vector<ustr> rows = page_rows(3, tp);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], U"3\t0.0\t15.0\t0.0\t10.0\tab-");
    EXPECT_EQ(rows[1], U"3\t25.0\t50.0\t0.0\t10.0\tcd ef");
    EXPECT_EQ(rows[2], U"3\t80.0\t95.0\t0.0\t10.0\t\U0001F600!");

    // Boxes without width give no ink, so no row.
    TextPage flat = page_of(u"abc", 0);
    EXPECT_TRUE(page_rows(0, flat).empty());

    // Rounding: ties to even on the exact value, height from the unrounded
    // edges, a small negative edge keeps its sign; a tab stays in the text.
    TextPage one;
    one.codes = {u'x', u'\t', u'y'};
    one.boxes = {Rect{-0.04, 10.26, 56.25, 20.34}, Rect{56.25, 10.26, 56.26, 20.34}, Rect{56.26, 10.26, 56.75, 20.34}};
    EXPECT_EQ(page_rows(0, one), std::vector<ustr>{U"0\t-0.0\t56.8\t10.3\t10.1\tx\ty"});
}

TEST(Ink, SkipsSpacesAndEmptyBoxes) {
    TextPage tp = page_of(u"a b");
    tp.boxes[2] = Rect{100, -5, 100, 50};  // no width
    ustr s = _chars(tp);
    EXPECT_EQ(_ink(tp, s, 0, 3), (Rect{0, 0, 5, 10}));
    EXPECT_FALSE(_ink(tp, s, 1, 3));
    EXPECT_FALSE(_ink(tp, s, 2, 2));
}

TEST(Document, RefusesWhatItCannotRead) {
    test::TempDir d;
    test::write_text(d / "not.pdf", "Это просто текст, а не PDF.");
    struct Case {
        std::string path, reason;
    } cases[] = {
        {fixture("locked.pdf"), "нужен пароль."},
        {fixture("truncated.pdf"), "файл повреждён."},
        {(d / "not.pdf").string(), "файл повреждён."},
        {(d.path() / u8"нет такого.pdf").string(), "файл не найден или не открывается."},
    };
    for (const Case& c : cases) {
        try {
            lines(c.path);
            ADD_FAILURE() << c.path << " read";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.reason) << c.path;
        }
    }
}

TEST(Document, OpensByAUtf8NameThatIsNotAscii) {
    test::TempDir d;
    const std::filesystem::path copy = d.path() / u8"Книга «Два».pdf";
    std::filesystem::copy_file(os::u8path(fixture("two.pdf")), copy);
    EXPECT_EQ(Document::open(os::u8text(copy)).page_count(), Document::open(fixture("two.pdf")).page_count());
    EXPECT_EQ(lines(os::u8text(copy)), lines(fixture("two.pdf")));
}

TEST(Document, ReadsTextLayers) {
    // Owner-only encryption reads like the plain file; no pages, no rows.
    std::vector<ustr> plain = lines(fixture("two.pdf"));
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain[0].substr(0, 2), U"0\t");
    EXPECT_EQ(lines(fixture("owner.pdf")), plain);
    EXPECT_TRUE(lines(fixture("empty.pdf")).empty());
    EXPECT_TRUE(lines(fixture("scan.pdf")).empty());
}

TEST(Document, PagesReadOnSeveralThreads) {
    // Four threads give every page once, as page-by-page reading does; a
    // failure on two pages is the lower page's, whichever thread met it.
    for (const char* name : {"book.pdf", "caps_a5.pdf"}) {
        Document doc = _open(fixture(name));
        size_t n = size_t(doc.page_count());
        std::vector<std::vector<ustr>> one(n), many(n);
        for (size_t i = 0; i < n; ++i) one[i] = page_rows(int(i), doc.load_page(int(i)).text());
        std::vector<int> times(n, 0);
        doc.each_text(4, [&](int i, TextPage&& tp) {
            many[size_t(i)] = page_rows(i, tp);
            ++times[size_t(i)];
        });
        EXPECT_EQ(many, one) << name;
        EXPECT_EQ(times, std::vector<int>(n, 1)) << name;
        try {
            doc.each_text(4, [](int i, TextPage&&) {
                if (i == 3 || i == 5) throw UserError("страница " + std::to_string(i));
            });
            ADD_FAILURE() << name;
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), "страница 3") << name;
        }
    }
}

TEST(Document, BoxesInPageSpace) {
    // Page 2 of the rotated copy is turned on screen only: its rows, in the
    // page's own user space, are those of the plain book.
    std::vector<ustr> plain = lines(fixture("book.pdf")), turned = lines(fixture("rotated.pdf"));
    ASSERT_EQ(plain.size(), turned.size());
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i], turned[i]);
    Document doc = _open(fixture("book.pdf"));
    Box b = _box(doc.load_page(0));
    EXPECT_NEAR(b.width, 419.5, 0.1);
    EXPECT_NEAR(b.height, 595.3, 0.1);
    EXPECT_EQ(b.left, 0);
}

}  // namespace
}  // namespace slv::pdf
