// Row preparation, running heads and the garbled-text share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/py.h"
#include "base/utf.h"
#include "pdf/rows.h"

namespace slv::pdf {
namespace {

ustr row(int page, double left, double right, double bottom, double height, const std::string& text) {
    return U(std::to_string(page) + "\t" + py::general(left) + "\t" + py::general(right) + "\t" +
             py::general(bottom) + "\t" + py::general(height) + "\t" + text);
}

std::vector<std::string> texts(const std::vector<ustr>& rows) {
    std::vector<std::string> out;
    for (const ustr& r : rows) out.push_back(to_utf8(py::split(r, U"\t", 5).back()));
    return out;
}

TEST(Undouble, Cases) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ГГЛЛААВВАА", "ГЛАВА"},
        {"  ГГЛЛААВВАА  11 ", "ГЛАВА 1"},
        {"ГГллаавваа 1.", "Глава 1."},
        {"ССллоовваа и ддееллаа", "Слова и дела"},
        {"ККллаассссыы", "Классы"},
        {"ааа ббб ввв", "аа бб вв"},
        {"Ааббввггдд", "Аабвгд"},
        {"ааббв", "ааббв"},
        {"Класс ввода", "Класс ввода"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_utf8(_undouble(U(c.in))), c.out) << c.in;
    // Past 80 characters only a line doubled throughout is repaired.
    std::string twice;
    for (int i = 0; i < 8; ++i) twice += "ССллоовваа и ддееллаа ";
    EXPECT_EQ(_undouble(U(twice)), U(twice));
    std::string all;
    for (int i = 0; i < 9; ++i) all += "ГГЛЛААВВАА ";
    EXPECT_EQ(_undouble(U(all)), py::join(U" ", std::vector<ustr>(9, U"ГЛАВА")));
}

TEST(Spaced, Cases) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Г Л А В А первая", "ГЛАВА первая"}, {"в с е м привет", "всем привет"},
        {"а и б", "а и б"},                   {"1 2 3 4", "1 2 3 4"},
        {"Г Л А В А.", "ГЛАВ А."},            {"(Г Л А В А)", "(Г Л А В А)"},
        {"x Г Л А В", "xГЛАВ"},               {"Г Л А В А и Б", "ГЛАВАиБ"},
        {"Г Л  А В А", "Г Л  А В А"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_utf8(_spaced(U(c.in))), c.out) << c.in;
}

TEST(PdfRows, CleansGluesAndDropsRepeats) {
    std::vector<ustr> in = {
        row(0, 72, 200, 700, 12, "Начало строки"),
        row(0, 203, 260, 700.4, 12, ", продолжение"),
        row(0, 262, 300, 700.2, 12, "и ещё"),
        row(0, 72, 300, 680, 12, "пере\u00ac  "),
        row(0, 72, 300, 681, 12, "пере\u00ac"),     // the same text 1 point higher
        row(0, 72, 300, 660, 12, "кто+то а+Б 1+2 сло\u00adво\ufffc"),
        row(1, 72, 300, 680, 12, "пере-"),            // another page: no repeat
        U"строка без полей",
    };
    std::vector<ustr> out = pdf_rows(in);
    EXPECT_EQ(out, (std::vector<ustr>{
                       U"0\t72\t300\t700\t12\tНачало строки, продолжение и ещё",
                       U"0\t72\t300\t680\t12\tпере-",
                       U"0\t72\t300\t660\t12\tкто-то а+Б 1+2 слово",
                       U"1\t72\t300\t680\t12\tпере-",
                       U"строка без полей",
                   }));
    // The limits of the glue test, strict on both sides.
    struct Gap {
        double left, bottom;
        bool glued;
    } gaps[] = {{105.9, 100, true}, {106, 100, false}, {97.1, 100, true}, {97, 100, false},
                {102, 100.9, true}, {102, 101, false}};
    for (const Gap& g : gaps) {
        std::vector<ustr> two = pdf_rows({row(0, 50, 100, 100, 12, "один"), row(0, g.left, 150, g.bottom, 12, "два")});
        EXPECT_EQ(two.size(), g.glued ? 1u : 2u) << g.left << " " << g.bottom;
    }
}

TEST(ScanMarks, TallRowsAndStrayMarks) {
    // A line stretched down by a drop capital keeps its top, moves ahead of
    // the lines below it and the indented lines beside it lose the indent.
    std::vector<ustr> in = {
        row(0, 70, 300, 685, 10, "рядом с буквицей"),
        row(0, 71, 300, 675, 10, "и ещё строка"),
        row(0, 50, 300, 670, 30, "Вечером было совсем тихо"),
        row(0, 80, 300, 660, 10, "дальше без отступа"),
        row(0, 50, 300, 650, 10, "обычная строка"),
        row(0, 50, 300, 640, 10, "ещё одна"),
        row(0, 50, 300, 500, 10, "1*"),
    };
    EXPECT_EQ(_scan_marks(in), (std::vector<ustr>{
                                   U"0\t50\t300\t690\t10\tВечером было совсем тихо",
                                   U"0\t50\t300\t685\t10\tрядом с буквицей",
                                   U"0\t50\t300\t675\t10\tи ещё строка",
                                   U"0\t80\t300\t660\t10\tдальше без отступа",
                                   U"0\t50\t300\t650\t10\tобычная строка",
                                   U"0\t50\t300\t640\t10\tещё одна",
                               }));
    // The lowest row of a page: what is dropped and what stays.
    struct Foot {
        std::string text;
        bool dropped;
    } feet[] = {{"12", false}, {"1*", true}, {"а", true}, {"-1-", true}, {"", true}, {"абв", false}, {"абвгд", false}};
    for (const Foot& f : feet) {
        std::vector<ustr> page;
        for (int i = 0; i < 4; ++i) page.push_back(row(0, 50, 300, 700 - 10 * i, 10, "строка"));
        page.push_back(row(0, 50, 300, 500, 10, f.text));
        EXPECT_EQ(_scan_marks(page).size(), f.dropped ? 4u : 5u) << f.text;
    }
    // Numbers come back in their shortest form; unreadable rows unchanged.
    EXPECT_EQ(_scan_marks({U"007\t72.0\t540.0\t700.0\t12.0\tт", U"x\t1\t2\t3\t4\tт"}),
              (std::vector<ustr>{U"7\t72\t540\t700\t12\tт", U"x\t1\t2\t3\t4\tт"}));
    std::vector<ustr> raw = {U"без полей"};
    EXPECT_EQ(_scan_marks(raw), raw);
}

TEST(ScanMarks, LoneDropCapitalJoinsItsLine) {
    // The office program draws the capital after its paragraph, as a line
    // of its own, and indents the lines beside it.
    std::vector<ustr> in = {
        row(2, 90.2, 368, 436.1, 12.8, "ечером было тихо, и по реке"),
        row(2, 90.2, 368, 423.3, 12.8, "шли последние лодки. Никто"),
        row(2, 90.2, 368, 410.5, 12.8, "не спешил домой, хотя уже"),
        row(2, 51.1, 368, 397.7, 12.8, "темнело."),
        row(2, 51.1, 87.4, 402.6, 55.2, "В"),
        row(2, 73.8, 368, 384.9, 12.8, "Утром всё было иначе."),
    };
    EXPECT_EQ(texts(pdf_rows(in)), (std::vector<std::string>{"Вечером было тихо, и по реке",
                                                             "шли последние лодки. Никто",
                                                             "не спешил домой, хотя уже", "темнело.",
                                                             "Утром всё было иначе."}));
    std::vector<ustr> out = pdf_rows(in);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(py::split(out[size_t(i)], U"\t")[1], U"51.1") << i;
    EXPECT_EQ(py::split(out[4], U"\t")[1], U"73.8");
}

TEST(ScanMarks, DropCapitalsAsTheOfficeProgramSetsThem) {
    // Rows as the office program gives them in Liberation Serif: the
    // capital's top stands more than a median line above the first line's,
    // and a capital that is a word of its own keeps a space's distance.
    struct Case {
        const char* what;
        double cap_right, cap_bottom, cap_height, below, line_left, step, height;
        std::string cap, first, joined;
    } cases[] = {
        {"A5", 89.7, 325.1, 64.0, 13.7, 92.5, 13.8, 13.3, "С", "тарый дом стоял", "Старый дом стоял"},
        {"A4", 101.8, 594.3, 74.8, 16.2, 104.7, 16.1, 15.5, "С", "тарый дом стоял", "Старый дом стоял"},
        {"word", 90.4, 193.6, 65.2, 14.4, 97.1, 13.8, 13.3, "В", "одном письме", "В одном письме"},
    };
    for (const Case& c : cases) {
        double inner = c.cap_right + 2.8;
        double top = c.cap_bottom + c.cap_height - c.below;  // the first line's top
        std::vector<ustr> in = {
            row(0, 51.1, 368, 700, c.height, "строка текста выше"),
            row(0, c.line_left, 368, top - c.height, c.height, c.first),
            row(0, inner, 368, top - c.height - c.step, c.height, "вторая строка"),
            row(0, inner, 368, top - c.height - 2 * c.step, c.height, "третья строка"),
            row(0, 51.1, 368, top - c.height - 3 * c.step, c.height, "четвёртая строка"),
            row(0, 51.1, c.cap_right, c.cap_bottom, c.cap_height, c.cap),
            row(0, 73.8, 368, top - c.height - 4 * c.step, c.height, "Новый абзац."),
        };
        std::vector<ustr> out = pdf_rows(in);
        EXPECT_EQ(texts(out), (std::vector<std::string>{"строка текста выше", c.joined, "вторая строка",
                                                        "третья строка", "четвёртая строка", "Новый абзац."}))
            << c.what;
        for (size_t i = 1; i < 5; ++i) EXPECT_EQ(py::split(out[i], U"\t")[1], U"51.1") << c.what << i;
        EXPECT_EQ(py::split(out[5], U"\t")[1], U"73.8") << c.what;
    }
}

TEST(ScanMarks, BitmapDropCapitalMeasuredByItsInk) {
    // A bitmap font's boxes are the glyphs' ink (pdfTeX's Type 3 fonts): the
    // capital is 1.76 lines high and its top lies below its first row's. It
    // joins when it meets two rows; beside one row it is no drop capital.
    for (bool two : {true, false}) {
        double second = two ? 451.1 : 437.5;  // the second row's bottom
        std::vector<ustr> in = {
            row(4, 58.1, 332.9, 491.2, 10, "снег весной на старых дорогах."),
            row(4, 58.1, 74.4, 453, 17.6, "С"),
            row(4, 74.4, 332.8, 464.6, 10, "тарый дом стоял у самой реки"),
            row(4, 79.8, 332.9, second, 10, "было видно воду. Никто уже"),
            row(4, 58.1, 332.8, second - 13.5, 10, "построил и когда. Весной"),
        };
        std::vector<ustr> out = pdf_rows(in);
        if (two) {
            EXPECT_EQ(texts(out), (std::vector<std::string>{"снег весной на старых дорогах.", "Старый дом стоял у самой реки",
                                                            "было видно воду. Никто уже", "построил и когда. Весной"}));
            for (size_t i = 1; i < 4; ++i) EXPECT_EQ(py::split(out[i], U"\t")[1], U"58.1") << i;
        } else {
            EXPECT_EQ(texts(out), (std::vector<std::string>{"снег весной на старых дорогах.", "С", "тарый дом стоял у самой реки",
                                                            "было видно воду. Никто уже", "построил и когда. Весной"}));
        }
    }
}

// A book of `pages` pages with a running head on each page but the chapter
// openings, which start with a taller numbered heading.
std::vector<ustr> book_rows(int pages, int heads, bool tall_chapters = true) {
    std::vector<ustr> rows;
    for (int p = 0; p < pages; ++p) {
        if (p < heads) rows.push_back(row(p, 100, 300, 560, 10, "Проба пера " + std::to_string(p + 1)));
        else if (p % 3 == 0)
            rows.push_back(row(p, 100, 300, 530, tall_chapters ? 16 : 10, "Глава " + std::to_string(p / 3 + 1)));
        for (int l = 0; l < 10; ++l) rows.push_back(row(p, 50, 350, 500 - 14 * l, 10, "строка " + std::string(1, char('a' + l))));
        rows.push_back(row(p, 190, 200, 40, 10, std::to_string(p + 1)));
    }
    return rows;
}

std::vector<PdfLine> lines_of(const std::vector<ustr>& rows) {
    std::vector<PdfLine> L;
    for (const ustr& r : rows) {
        std::vector<ustr> f = py::split(r, U"\t");
        L.push_back(PdfLine{py::to_float(f[1]), py::to_float(f[4]), f[5]});
    }
    return L;
}

size_t count_text(const std::vector<PdfLine>& L, uview prefix) {
    size_t n = 0;
    for (const PdfLine& l : L) n += l.text.rfind(prefix, 0) == 0;
    return n;
}

TEST(RunningHeads, Bar) {
    // 37 content pages need 3 pages with the head, 38 need 4.
    struct Case {
        int pages, heads;
        bool dropped;
    } cases[] = {{37, 3, true}, {38, 3, false}, {38, 4, true}, {2, 2, false}, {100, 7, false}, {100, 8, true}};
    for (const Case& c : cases) {
        std::vector<ustr> rows = book_rows(c.pages, c.heads);
        std::vector<PdfLine> L = lines_of(rows), out = drop_running_heads(rows, L);
        EXPECT_EQ(count_text(out, U"Проба пера"), c.dropped ? 0u : size_t(c.heads)) << c.pages << " " << c.heads;
        EXPECT_EQ(count_text(out, U"строка"), size_t(c.pages) * 10);
    }
}

TEST(RunningHeads, NumberedChapterHeadingsStay) {
    // Chapter headings set in larger type at the top of their pages share
    // the key "глава": they are no running head.
    std::vector<ustr> rows = book_rows(30, 0);
    std::vector<PdfLine> L = lines_of(rows);
    EXPECT_EQ(count_text(drop_running_heads(rows, L), U"Глава"), 10u);
    // In body size they look like one, as the geometry alone says.
    rows = book_rows(30, 0, false);
    EXPECT_EQ(count_text(drop_running_heads(rows, lines_of(rows)), U"Глава"), 0u);
}

TEST(RunningHeads, EdgeRules) {
    std::vector<ustr> rows = book_rows(10, 10);
    std::vector<PdfLine> L = lines_of(rows);
    // A body line with a dropped head's exact text goes too; one that only
    // shares its key stays.
    L.push_back(PdfLine{50, 10, U"Проба пера 3"});
    L.push_back(PdfLine{50, 10, U"проба пера 3"});
    std::vector<PdfLine> out = drop_running_heads(rows, L);
    EXPECT_EQ(count_text(out, U"Проба"), 0u);
    EXPECT_EQ(count_text(out, U"проба"), 1u);
    // One unreadable page index leaves the book unchanged.
    rows.push_back(U"x\t50\t300\t100\t10\tтекст");
    EXPECT_EQ(drop_running_heads(rows, L), L);
    // An 81-character head never counts.
    std::vector<ustr> wide;
    for (int p = 0; p < 5; ++p) {
        wide.push_back(row(p, 100, 300, 560, 10, std::string(81, 'x')));
        for (int l = 0; l < 5; ++l) wide.push_back(row(p, 50, 350, 500 - 14 * l, 10, "строка"));
    }
    EXPECT_EQ(drop_running_heads(wide, lines_of(wide)).size(), 30u);
}

TEST(BadShare, Cases) {
    auto words = [](const std::string& text, int repeat) {
        std::vector<ustr> w;
        for (int i = 0; i < repeat; ++i)
            for (ustr& x : py::split(U(text))) w.push_back(x);
        return w;
    };
    std::vector<ustr> ok = words("слово", 37);
    EXPECT_EQ(bad_share(words("xyz@", 29)), 0.0);
    std::vector<ustr> mixed = ok;
    for (const char* bad : {"a1", "Mockва", "дом+", "— … «"}) mixed.push_back(U(bad));
    EXPECT_DOUBLE_EQ(bad_share(mixed), 3.0 / 40.0);
    EXPECT_EQ(bad_share(words("the quick brown fox", 10)), 0.0);
    // Pre-reform "i" is Russian; single Latin letters, accented Latin words,
    // numbers with signs and fractions are fine; a stress accent is not.
    std::vector<ustr> fine = ok;
    for (const char* w : {"мiръ", "x", "café", "№5", "50%", "«Ура!»", "(т.", "1/2"}) fine.push_back(U(w));
    EXPECT_EQ(bad_share(fine), 0.0);
    std::vector<ustr> accent = words("слово", 29);
    accent.push_back(U"сло\u0301во");
    EXPECT_DOUBLE_EQ(bad_share(accent), 1.0 / 30.0);
}

}  // namespace
}  // namespace slv::pdf
