// The page tools: search text, span boxes, page images, the phrase finder,
// word boxes and the commands, on hand-made pages, on the committed book and
// on PDFs made here.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/py.h"
#include "base/utf.h"
#include "os/os.h"
#include "pdf/tools.h"
#include "support/support.h"

namespace slv::pdf {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
    return (test::source_dir() / "tests" / "fixtures" / "pdf" / os::u8path(name)).string();
}

std::vector<std::vector<double>> box_rows(const fs::path& p) {
    std::vector<std::vector<double>> out;
    for (const ustr& line : py::splitlines(from_utf8(test::read_text(p)))) {
        std::vector<double> v;
        for (const ustr& f : py::split(line, U"\t")) v.push_back(py::to_float(f));
        out.push_back(v);
    }
    return out;
}

TEST(Norm, CaseYoAndPositions) {
    EXPECT_EQ(_norm(U"ЁЛКИ ёж Σοφός ΟΔΟΣ"), U"елки еж σοφός οδος");
    auto [t, from] = _norm_mapped(U"aİb");
    EXPECT_EQ(t, U"ai\u0307b");
    EXPECT_EQ(from, (std::vector<int>{0, 1, 1, 2}));
    struct Case {
        ustr in;
        std::vector<ustr> words;
    } cases[] = {
        {U"как-нибудь foo_bar дом2сад", {U"как", U"нибудь", U"foo", U"bar", U"дом", U"сад"}},
        {U"слово¹ и сло\u0301во", {U"слово¹", U"и", U"сло", U"во"}},
        {U"12, 3.4 — !", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(_words(c.in), c.words) << to_utf8(c.in);
}

TEST(Rects, SpansPerLine) {
    // "ab cd\r\nef  \r\ngh": boxes 10 wide, lines 20 apart.
    TextPage tp;
    std::u16string text = u"ab cd\r\nef  \r\ngh";
    double x = 70, y = 720;
    for (char16_t c : text) {
        tp.codes.push_back(c);
        if (c == u'\n') {
            x = 70;
            y -= 20;
        }
        tp.boxes.push_back(c == u'\r' || c == u'\n' ? Rect{} : Rect{x, y, x + 10, y + 12});
        if (c != u'\r' && c != u'\n') x += 10;
    }
    ustr s = _chars(tp);
    Box box{10, 20, 600, 800};
    std::vector<SpanBox> r = _rects(tp, s, 3, 9, box);  // "cd" and "ef"
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NEAR(r[0].x, 0.15, 1e-12);
    EXPECT_NEAR(r[0].y, (820 - 732) / 800.0, 1e-12);
    EXPECT_NEAR(r[0].w, 20 / 600.0, 1e-12);
    EXPECT_NEAR(r[0].h, 0.015, 1e-12);
    EXPECT_NEAR(r[1].y, (820 - 712) / 800.0, 1e-12);
    EXPECT_TRUE(_rects(tp, s, 9, 11, box).empty());  // blanks only
    EXPECT_TRUE(_rects(tp, s, 5, 5, box).empty());
    EXPECT_EQ(_rects(tp, s, 0, 100, box).size(), 3u);
}

// A PDF of pages with the given media boxes, each with one line of text.
std::string make_pdf(const std::vector<std::string>& media) {
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (size_t i = 0; i < media.size(); ++i) {
        size_t page = objs.size() + 1, content = page + 1;
        kids += std::to_string(page) + " 0 R ";
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + media[i] + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                       std::to_string(content) + " 0 R >>");
        std::string stream = "BT /F1 10 Tf 1 1 Td (page" + std::to_string(i + 1) + ") Tj ET";
        objs.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(media.size()) + " >>";
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> at;
    for (size_t i = 0; i < objs.size(); ++i) {
        at.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t a : at) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Captures what the code under test writes to standard error.
struct StderrCapture {
    std::string text;
    void run(const std::function<void()>& f) {
        testing::internal::CaptureStderr();
        f();
        text = testing::internal::GetCapturedStderr();
    }
};

TEST(Pages, OrderSkipsAndRefusals) {
    test::TempDir d;
    test::write_text(d / "five.pdf", make_pdf(std::vector<std::string>(5, "0 0 100 50")));
    // Pages too tall to draw fail one by one, so their lines show the order.
    test::write_text(d / "tall.pdf", make_pdf(std::vector<std::string>(5, "0 0 1 2000")));
    struct Case {
        long long first;
        std::string order;
    } cases[] = {{3, "34512"}, {1, "12345"}, {0, "12345"}, {-4, "12345"}, {9, "51234"}};
    for (const Case& c : cases) {
        test::TempDir out;
        StderrCapture cap;
        int status = 1;
        cap.run([&] { status = pages((d / "tall.pdf").string(), out.path().string(), c.first); });
        EXPECT_EQ(status, 0);
        std::string order;
        for (const ustr& line : py::splitlines(from_utf8(cap.text)))
            if (line.rfind(U"страница ", 0) == 0) order += to_utf8(line.substr(9, 1));
        EXPECT_EQ(order, c.order) << c.first;
        EXPECT_EQ(test::read_text(out / "count.txt"), "5");
    }
    test::TempDir out;
    EXPECT_EQ(pages((d / "five.pdf").string(), out.path().string(), 4), 0);
    for (int p = 1; p <= 5; ++p) EXPECT_EQ(test::read_text(out / (std::to_string(p) + ".png")).substr(1, 3), "PNG");
    EXPECT_FALSE(fs::exists(out / "error.txt"));
    EXPECT_FALSE(fs::exists(out / "1.png.tmp"));
    // An image already there is kept unread; count.txt is written again.
    test::TempDir again;
    test::write_text(again / "2.png", "не трогать");
    test::write_text(again / "count.txt", "old");
    EXPECT_EQ(pages((d / "five.pdf").string(), again.path().string(), 1), 0);
    EXPECT_EQ(test::read_text(again / "2.png"), "не трогать");
    EXPECT_EQ(test::read_text(again / "count.txt"), "5");
    // No pages, no PDF, a password: error.txt and 1, no count.
    test::write_text(d / "not.pdf", "просто текст");
    for (std::string bad : {fixture("empty.pdf"), fixture("locked.pdf"), (d / "not.pdf").string()}) {
        test::TempDir out;
        EXPECT_EQ(pages(bad, out.path().string(), 1), 1) << bad;
        EXPECT_EQ(test::read_text(out / "error.txt"), "error");
        EXPECT_FALSE(fs::exists(out / "count.txt"));
    }
    // A missing folder is the caller's failure.
    EXPECT_ANY_THROW(pages((d / "five.pdf").string(), (d.path() / u8"нет").string(), 1));
}

TEST(Pages, ExtremeShapeRefusedOthersGoOn) {
    // A page one point wide would be 1400 pixels wide and 2.8 million tall;
    // a zero-width one is taken as one point wide.
    test::TempDir d;
    test::write_text(d / "odd.pdf", make_pdf({"0 0 100 50", "0 0 1 2000", "0 0 0 300", "0 0 100 50"}));
    StderrCapture cap;
    int status = 0;
    cap.run([&] { status = pages((d / "odd.pdf").string(), d.path().string(), 1); });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::exists(d / "1.png"));
    EXPECT_FALSE(fs::exists(d / "2.png"));
    EXPECT_FALSE(fs::exists(d / "3.png"));
    EXPECT_TRUE(fs::exists(d / "4.png"));
    EXPECT_NE(cap.text.find("страница 2 изображение страницы было бы 1400 × 2800000 точек"), std::string::npos) << cap.text;
    EXPECT_NE(cap.text.find("страница 3 "), std::string::npos) << cap.text;
    EXPECT_EQ(cap.text.find("страница 1 "), std::string::npos);
}

struct Gray {
    unsigned w = 0, h = 0;
    std::vector<unsigned char> px;
    bool dark(unsigned x, unsigned y) const { return px[size_t(y) * w + x] < 128; }
};

Gray decode(const std::string& png) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    Gray g;
    if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return g;
    img.format = PNG_FORMAT_GRAY;
    g.w = img.width;
    g.h = img.height;
    g.px.resize(PNG_IMAGE_SIZE(img));
    png_image_finish_read(&img, nullptr, g.px.data(), 0, nullptr);
    return g;
}

TEST(FindAndWords, AgreeAndMatchTheImage) {
    // "Содержание" opens page 2; in the rotated copy page 2 is turned a
    // quarter clockwise, and its box turns with the image.
    for (const std::string& name : {std::string("book.pdf"), std::string("rotated.pdf")}) {
        test::TempDir d;
        ASSERT_EQ(cli({"--pdf-find", fixture(name), (d / "f.tsv").string(), "содержание", ""}), 0);
        std::vector<std::vector<double>> f = box_rows(d / "f.tsv");
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0][0], 2);
        ASSERT_EQ(cli({"--pdf-words", fixture(name), "2", (d / "w.tsv").string(), "содерж"}), 0);
        std::vector<ustr> w = py::splitlines(from_utf8(test::read_text(d / "w.tsv")));
        ASSERT_FALSE(w.empty());
        std::vector<ustr> placed = py::split(w[0], U"\t");
        ASSERT_EQ(placed.size(), 6u);
        EXPECT_EQ(placed[0], U"Содержание");
        for (int k = 1; k <= 4; ++k) EXPECT_NEAR(py::to_float(placed[size_t(k)]), f[0][size_t(k)], 1e-4) << name;
        EXPECT_EQ(py::split(placed[5], U",").size(), 10u);
        for (size_t i = 1; i < w.size(); ++i) EXPECT_EQ(w[i].find(U'\t'), ustr::npos) << to_utf8(w[i]);

        ASSERT_EQ(cli({"--pdf-pages", fixture(name), d.path().string(), "2"}), 0);
        Gray g = decode(test::read_text(d / "2.png"));
        ASSERT_GT(g.w, 0u);
        const bool turned = name == "rotated.pdf";
        EXPECT_EQ(turned ? g.h : g.w, 1400u);
        double x0 = f[0][1] * g.w, y0 = f[0][2] * g.h, x1 = x0 + f[0][3] * g.w, y1 = y0 + f[0][4] * g.h;
        // Every dark pixel of the word's strip (its line, across the page)
        // lies in its box; and the box holds ink.
        size_t inside = 0, outside = 0;
        for (unsigned y = 0; y < g.h; ++y)
            for (unsigned x = 0; x < g.w; ++x) {
                bool in_strip = turned ? (x >= x0 && x <= x1) : (y >= y0 && y <= y1);
                if (!in_strip || !g.dark(x, y)) continue;
                bool in_box = x >= x0 - 2 && x <= x1 + 2 && y >= y0 - 2 && y <= y1 + 2;
                (in_box ? inside : outside) += 1;
            }
        EXPECT_GT(inside, 100u) << name;
        EXPECT_EQ(outside, 0u) << name;
    }
}

TEST(Find, LineBreaksContextAndMisses) {
    test::TempDir d;
    auto found = [&](const std::string& target, const std::string& around) {
        EXPECT_EQ(find(fixture("book.pdf"), (d / "o.tsv").string(), target, around), 0);
        return box_rows(d / "o.tsv");
    };
    // Over a line break: one row per line (page 3: "... по вечерам из" / "окон было видно воду").
    std::vector<std::vector<double>> two = found("ИЗ ОКОН", "");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0][0], 3);
    EXPECT_LT(two[0][2], two[1][2]);
    // The same phrase again later in the book: the context picks it.
    std::vector<std::vector<double>> first = found("Старый дом стоял", "");
    std::vector<std::vector<double>> later = found("Старый дом стоял", "Глава 5. Берег. Дома его растёрли водкой");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(first[0][0], 3);
    EXPECT_GT(later[0][0], 10);
    // Not there: the first word alone; no letters or not found: empty file.
    EXPECT_EQ(found("крыльцо зебра", ""), found("крыльцо", ""));
    EXPECT_TRUE(found("зебра", "").empty());
    test::write_text(d / "o.tsv", "старое");
    EXPECT_TRUE(found("12 — 34", "").empty());
    // A file that cannot be opened fails before OUT is touched.
    test::write_text(d / "keep.tsv", "старое");
    EXPECT_ANY_THROW(find(fixture("locked.pdf"), (d / "keep.tsv").string(), "дом", ""));
    EXPECT_EQ(test::read_text(d / "keep.tsv"), "старое");
}

TEST(Words, StemsAndPages) {
    test::TempDir d;
    // Stems compare with the normalised word, exactly: "ёлк" and "Глав" find nothing.
    ASSERT_EQ(words(fixture("book.pdf"), 3, (d / "w.tsv").string(), " глав  Глав ёлк "), 0);
    std::vector<ustr> rows = py::splitlines(from_utf8(test::read_text(d / "w.tsv")));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(py::split(rows[0], U"\t").size(), 6u);  // "Глава"
    EXPECT_EQ(rows[1], U"Вечер");
    size_t placed = 0;
    for (const ustr& r : rows) placed += r.find(U'\t') != ustr::npos;
    EXPECT_EQ(placed, 1u);
    // Without stems every row is bare; a page without letters gives an empty file.
    ASSERT_EQ(words(fixture("book.pdf"), 3, (d / "b.tsv").string(), ""), 0);
    EXPECT_EQ(test::read_text(d / "b.tsv").find('\t'), std::string::npos);
    ASSERT_EQ(words(fixture("scan.pdf"), 1, (d / "e.tsv").string(), "а"), 0);
    EXPECT_EQ(test::read_text(d / "e.tsv"), "");
    // A page outside the book fails before OUT is touched.
    for (long long page : {0LL, 13LL}) {
        EXPECT_THROW(words(fixture("book.pdf"), page, (d / "none.tsv").string(), ""), UserError);
        EXPECT_FALSE(fs::exists(d / "none.tsv"));
    }
}

TEST(Cli, OptionsAndArguments) {
    test::TempDir d;
    EXPECT_EQ(cli({"--pdf-nothing", "x"}), 2);
    EXPECT_EQ(cli({"--PDF-LINES", fixture("book.pdf")}), 2);
    EXPECT_EQ(cli({"--pdf-"}), 2);
    // Missing arguments and bad numbers raise before anything is written.
    EXPECT_THROW(cli({"--pdf-find", fixture("book.pdf"), (d / "o.tsv").string(), "дом"}), UserError);
    EXPECT_FALSE(fs::exists(d / "o.tsv"));
    EXPECT_THROW(cli({"--pdf-pages", fixture("book.pdf"), d.path().string(), "две"}), UserError);
    EXPECT_THROW(cli({"--pdf-pages", fixture("book.pdf"), d.path().string(), ""}), UserError);
    EXPECT_FALSE(fs::exists(d / "count.txt"));
    EXPECT_THROW(cli({"--pdf-words", fixture("book.pdf"), "3.0", (d / "w.tsv").string()}), UserError);
    // Blanks around a signed number are fine; arguments past the form are ignored.
    EXPECT_EQ(cli({"--pdf-words", fixture("book.pdf"), " +3 ", (d / "w.tsv").string()}), 0);
    EXPECT_EQ(cli({"--pdf-pages", fixture("two.pdf"), d.path().string(), " 2 ", "x", "y"}), 0);
    EXPECT_EQ(test::read_text(d / "count.txt"), "2");
}

}  // namespace
}  // namespace slv::pdf
