// The PDF book reader: refusals, footnotes and paragraph assembly, on the
// committed book and on hand-made rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/errors.h"
#include "os/os.h"
#include "base/py.h"
#include "base/utf.h"
#include "pdf/reader.h"
#include "support/support.h"

namespace slv::pdf {
namespace {

std::string fixture(const std::string& name) {
    return (test::source_dir() / "tests" / "fixtures" / "pdf" / os::u8path(name)).string();
}

ustr row(int page, double left, double bottom, double height, const std::string& text, double right = 350) {
    return U(std::to_string(page) + "\t" + py::general(left) + "\t" + py::general(right) + "\t" +
             py::general(bottom) + "\t" + py::general(height) + "\t" + text);
}

std::vector<std::string> shown(const text::Paras& ps) {
    std::vector<std::string> out;
    for (const text::Para& p : ps) out.push_back((p.heading ? "# " : "") + to_utf8(p.text));
    return out;
}

TEST(ReadPdf, Refusals) {
    test::TempDir d;
    test::write_text(d.path() / u8"книга.pdf", "%PDF-1.4\nмусор");
    const std::string scan = "В PDF нет текстового слоя: похоже, это скан.";
    struct Case {
        std::string path, message;
    } cases[] = {
        {fixture("scan.pdf"), scan},
        {fixture("empty.pdf"), scan},
        {fixture("locked.pdf"), "Не удалось прочитать PDF: нужен пароль."},
        {fixture("truncated.pdf"), "Не удалось прочитать PDF: файл повреждён."},
        {(d.path() / u8"книга.pdf").string(), "Не удалось прочитать PDF: файл повреждён."},
        {(d.path() / u8"нет.pdf").string(), "Не удалось прочитать PDF: файл не найден или не открывается."},
    };
    for (const Case& c : cases) {
        try {
            read_pdf(c.path);
            ADD_FAILURE() << c.path << " read";
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.path;
        }
    }
    // Rows of page numbers only are a scan too.
    EXPECT_THROW(read_pdf_rows({row(0, 50, 40, 10, "1"), row(1, 50, 40, 10, "— 2 —")}), UserError);
}

TEST(ReadPdf, TheCommittedBook) {
    text::Paras ps = read_pdf(fixture("book.pdf"));
    std::vector<std::string> heads;
    for (const text::Para& p : ps)
        if (p.heading) heads.push_back(to_utf8(p.text));
    EXPECT_EQ(heads, (std::vector<std::string>{"Глава 1. Вечер", "* * *", "Глава 2. Дорога", "* * *",
                                               "Глава 3. Письмо", "* * *", "Глава 4. Зима", "* * *",
                                               "Глава 5. Берег", "* * *"}));
    std::string all;
    for (const std::string& s : shown(ps)) all += s + "\n";
    // Front matter as optional text, drop capitals whole, notes at their
    // marks (one hyphenated over two lines), no running head, no page number.
    EXPECT_EQ(all.rfind("{Проба пера Рассказы © Иван Петров, 2024", 0), 0u) << all;
    EXPECT_NE(all.find("\nЛодка у берега"), std::string::npos);
    EXPECT_NE(all.find("поздно {Сноска: Это было в конце войны, когда почта шла неделями.}, но его ждали."),
              std::string::npos);
    EXPECT_NE(all.find("\nII\n"), std::string::npos);
    EXPECT_EQ(all.find("Проба пера", 10), std::string::npos);
}

TEST(ReadPdf, BooksAsTheOfficeProgramSetsThem) {
    // Drop capitals in Liberation Serif at A5 and A4 (one of them a word of
    // its own), a small-type epigraph, a note continued on the next page;
    // and a word-processor document without indents. Each beside the text
    // that its paragraphs were made from.
    struct Case {
        std::string book, text;
        double share;
    } cases[] = {{"caps_a5.pdf", "caps_a5.txt", 1}, {"caps_a4.pdf", "caps_a4.txt", 1}, {"block.pdf", "block.txt", 0.95}};
    for (const Case& c : cases) {
        std::vector<std::string> got = shown(read_pdf(fixture(c.book)));
        std::vector<std::string> want;
        std::istringstream in(test::read_text(os::u8path(fixture(c.text))));
        for (std::string w; std::getline(in, w);) want.push_back(w);
        std::vector<std::string> missing;
        for (const std::string& w : want) {
            auto it = std::find(got.begin(), got.end(), w);
            if (it == got.end()) missing.push_back(w);
            else got.erase(it);
        }
        EXPECT_GE(1 - double(missing.size()) / double(want.size()), c.share)
            << c.book << ": " << missing.size() << " of " << want.size() << " not exact, first: "
            << (missing.empty() ? "" : missing[0]);
    }
}

TEST(Notes, MovedToTheirMarks) {
    std::vector<ustr> rows = {
        row(0, 50, 700, 10, "Он вернулся домой¹ поздно."),
        row(0, 50, 686, 10, "Утром всё было иначе."),
        row(0, 50, 100, 8, "¹ Это было в конце вой-"),
        row(0, 50, 90, 8, "ны."),
        row(0, 190, 40, 10, "7"),
    };
    std::vector<PdfLine> L = {{50, 10, U"Он вернулся домой¹ поздно."}, {50, 10, U"Утром всё было иначе."},
                              {50, 8, U"¹ Это было в конце вой-"}, {50, 8, U"ны."}};
    EXPECT_EQ(pdf_notes(rows, L, 10), (std::vector<PdfLine>{
                                          {50, 10, U"Он вернулся домой {Сноска: Это было в конце войны.} поздно."},
                                          {50, 10, U"Утром всё было иначе."}}));
    // Where a mark is and is not found; a note without its mark goes to
    // the lowest body line.
    struct Case {
        std::string body, note, out;
    } cases[] = {
        {"слово1 и", "1 Н.", "слово {Сноска: Н.} и"},
        {"«цитата»1.", "1 Н.", "«цитата» {Сноска: Н.}."},
        {"т.1, дальше", "1) Н.", "т. {Сноска: Н.}, дальше"},
        {"слово12 и", "1 Н.", "слово12 и {Сноска: Н.}"},
        {"в 1 раз", "1 Н.", "в 1 раз {Сноска: Н.}"},
        {"слово** и", "* Н.", "слово** и {Сноска: Н.}"},
        {"слово** и", "** см. {там же}", "слово {Сноска: см. (там же)} и"},
        {"слово12 и", "12Текст", "слово {Сноска: Текст} и"},
    };
    for (const Case& c : cases) {
        std::vector<ustr> rs = {row(0, 50, 700, 10, c.body), row(0, 50, 100, 8, c.note)};
        std::vector<PdfLine> l = {{50, 10, U(c.body)}, {50, 8, U(c.note)}};
        std::vector<PdfLine> out = pdf_notes(rs, l, 10);
        ASSERT_EQ(out.size(), 1u) << c.body;
        EXPECT_EQ(to_utf8(out[0].text), c.out) << c.body;
    }
    // 8.8 is not small beside a body of 10; a block without a mark stays.
    std::vector<ustr> big = {row(0, 50, 700, 10, "слово1 и"), row(0, 50, 100, 8.8, "1 Н.")};
    std::vector<PdfLine> lb = {{50, 10, U"слово1 и"}, {50, 8.8, U"1 Н."}};
    EXPECT_EQ(pdf_notes(big, lb, 10), lb);
    std::vector<ustr> plain = {row(0, 50, 700, 10, "слово1 и"), row(0, 50, 100, 8, "Подпись к рисунку")};
    std::vector<PdfLine> lp = {{50, 10, U"слово1 и"}, {50, 8, U"Подпись к рисунку"}};
    EXPECT_EQ(pdf_notes(plain, lp, 10), lp);
}

TEST(Notes, InBodyTypeAtThePageFoot) {
    // Five body rows 14 points apart, then the foot rows at `gap` below the
    // last; the notes move only when every number counts up and stands
    // glued to a word above, in the same order.
    struct Case {
        std::string body2, body4;
        double gap;
        std::vector<std::string> foot, out;
    } cases[] = {
        {"вести1 и", "жизнь2.", 30, {"1 Первая.", "2 Вторая, на две", "строки."},
         {"вести {Сноска: Первая.} и", "жизнь {Сноска: Вторая, на две строки.}."}},
        // at the usual step: the paragraph goes on with a numbered line
        {"вести1 и", "жизнь2.", 14, {"1 Первая.", "2 Вторая."}, {"вести1 и", "жизнь2.", "1 Первая.", "2 Вторая."}},
        // a numbered list, no mark in the text
        {"вести и", "жизнь.", 30, {"1 Первая.", "2 Вторая."}, {"вести и", "жизнь.", "1 Первая.", "2 Вторая."}},
        // marks in the other order, numbers that skip one
        {"вести2 и", "жизнь1.", 30, {"1 Первая.", "2 Вторая."}, {"вести2 и", "жизнь1.", "1 Первая.", "2 Вторая."}},
        {"вести1 и", "жизнь3.", 30, {"1 Первая.", "3 Вторая."}, {"вести1 и", "жизнь3.", "1 Первая.", "3 Вторая."}},
        // numbers that neither open at 1 nor go on from notes before
        {"вести7 и", "жизнь.", 30, {"7 Седьмая."}, {"вести7 и", "жизнь.", "7 Седьмая."}},
        // a row of the note that opens with a number of its own
        {"вести1 и", "жизнь.", 30, {"1 Первая в", "1941 году."}, {"вести1 и", "жизнь.", "1 Первая в", "1941 году."}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> body = {"Начало.", c.body2, "Середина.", c.body4, "Конец."};
        std::vector<ustr> rows;
        std::vector<PdfLine> L;
        double y = 700;
        for (size_t i = 0; i < body.size() + c.foot.size(); ++i) {
            const std::string& t = i < body.size() ? body[i] : c.foot[i - body.size()];
            rows.push_back(row(0, 50, y, 10, t));
            L.push_back(PdfLine{50, 10, U(t)});
            y -= i + 1 == body.size() ? c.gap : 14;
        }
        std::vector<std::string> got;
        for (const PdfLine& l : pdf_notes(rows, L, 10))
            if (l.text != U"Начало." && l.text != U"Середина." && l.text != U"Конец.") got.push_back(to_utf8(l.text));
        EXPECT_EQ(got, c.out) << c.body2 << " " << c.gap;
    }
}

TEST(Notes, ContinuedFromThePageBefore) {
    // A note area that opens without a mark goes on with the last note of
    // the page before; that page's own marked notes still go to their marks.
    auto book = [](int next_page) {
        std::vector<ustr> rows = {
            row(0, 50, 700, 10, "Он вернулся домой¹ поздно."),
            row(0, 50, 686, 10, "Утром всё было иначе."),
            row(0, 50, 100, 8, "¹ Это было в конце вой-"),
            row(next_page, 50, 700, 10, "Снилось ему² море."),
            row(next_page, 50, 686, 10, "Дальше."),
            row(next_page, 50, 120, 8, "ны, когда почта шла неделями."),
            row(next_page, 50, 100, 8, "² Своё."),
        };
        std::vector<PdfLine> L;
        for (const ustr& r : rows) {
            std::vector<ustr> f = py::split(r, U"\t");
            L.push_back(PdfLine{py::to_float(f[1]), py::to_float(f[4]), f[5]});
        }
        std::vector<std::string> out;
        for (const PdfLine& l : pdf_notes(rows, L, 10)) out.push_back(to_utf8(l.text));
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(book(1), (V{"Он вернулся домой {Сноска: Это было в конце войны, когда почта шла неделями.} поздно.",
                          "Утром всё было иначе.", "Снилось ему {Сноска: Своё.} море.", "Дальше."}));
    // Not the page right after: the unmarked area is no note, and the page
    // is left alone.
    EXPECT_EQ(book(2), (V{"Он вернулся домой {Сноска: Это было в конце вой-} поздно.", "Утром всё было иначе.",
                          "Снилось ему² море.", "Дальше.", "ны, когда почта шла неделями.", "² Своё."}));
}

// Rows of one page at margin 50, 14 points apart, each `lines` entry a
// (left, height, text) triple.
std::vector<ustr> page(int p, const std::vector<std::tuple<double, double, std::string>>& lines, double right = 350) {
    std::vector<ustr> rows;
    double y = 700;
    for (const auto& [x, h, t] : lines) {
        rows.push_back(row(p, x, y, h, t, right));
        y -= 14;
    }
    return rows;
}

TEST(Assembly, ParagraphsHeadingsAndDialogue) {
    std::vector<ustr> rows = page(0, {
                                         {50, 16, "Глава первая"},
                                         {70, 10, "Он долго ждал и наконец решил перено-"},
                                         {50, 10, "сить встречу на завтра, хотя слово -"},
                                         {50, 10, "дальше ничего не значило, а потом,"},
                                         {70, 10, "— сказал он."},
                                         {70, 10, "— Пойдём."},
                                         {50, 12, "~ ~ ~"},
                                         {50, 10, "И они пошли."},
                                         {50, 12, "* * *"},
                                         {70, 10, "— Нет, —"},
                                         {70, 10, "— Да."},
                                         {50, 10, "IV"},
                                         {70, 12, "это длинная строка крупным шрифтом из девяти слов подряд"},
                                     });
    EXPECT_EQ(shown(read_pdf_rows(rows)),
              (std::vector<std::string>{
                  "# Глава первая",
                  "Он долго ждал и наконец решил переносить встречу на завтра, хотя слово - дальше ничего не "
                  "значило, а потом, — сказал он.",
                  "— Пойдём. И они пошли.",
                  "# * * *",
                  "— Нет, — — Да.",
                  "IV",
                  "это длинная строка крупным шрифтом из девяти слов подряд",
              }));
}

TEST(Assembly, IndentedBlock) {
    // Nine lines at 100 on a page whose margin is 72, right edges within 3
    // points: one block; the middle line is measured against it.
    auto block = [](double middle_left, const std::string& middle, double spread) {
        std::vector<ustr> rows;
        for (int i = 0; i < 8; ++i) rows.push_back(row(0, 72, 700 - 14 * i, 10, "строка текста " + std::to_string(i)));
        for (int i = 0; i < 9; ++i) {
            double x = i == 4 ? middle_left : 100;
            std::string t = i == 4 ? middle : "строка блока " + std::to_string(i);
            rows.push_back(row(0, x, 580 - 14 * i, 10, t, 400 + (i % 2) * spread));
        }
        rows.push_back(row(0, 90, 440, 10, "после блока с отступом"));
        std::vector<std::string> starts;
        for (const text::Para& p : read_pdf_rows(rows)) starts.push_back(to_utf8(p.text.substr(0, 12)));
        return starts;
    };
    using V = std::vector<std::string>;
    // The block's first line is measured against the block too, so it goes
    // on with the paragraph above it.
    EXPECT_EQ(block(100, "середина", 3), (V{"строка текст", "после блока "}));
    auto opens = [](const V& v, const std::string& s) {
        return std::any_of(v.begin(), v.end(), [&](const std::string& x) { return x.rfind(s, 0) == 0; });
    };
    EXPECT_TRUE(opens(block(107, "середина", 3), "середина"));
    EXPECT_TRUE(opens(block(100, "— Да", 3), "— Да"));
    EXPECT_EQ(block(100, "середина", 10).size(), 11u);  // ragged right: no block, each line opens one
}

TEST(Assembly, ParagraphsSetApartBySpace) {
    // No first-line indents: a step clearly wider than the page's usual one
    // between two body lines opens a paragraph, dialogue lines included; a
    // page set with a wider spacing throughout is measured by its own step.
    std::vector<std::pair<double, std::string>> first = {
        {700, "Первый абзац начинается здесь и идёт"},
        {686, "дальше по строкам, пока не кон-"},
        {672, "чится."},
        {648, "Второй абзац после пустого места."},
        {634, "Его вторая строка стоит ниже на"},
        {616, "чуть большем шаге, но это не пробел."},
        {592, "— Да, — сказал он."},
        {568, "— Нет."},
    };
    std::vector<ustr> rows;
    for (const auto& [y, t] : first) rows.push_back(row(0, 50, y, 10, t));
    rows.push_back(row(1, 70, 700, 10, "Третий абзац на странице"));
    rows.push_back(row(1, 50, 672, 10, "с двойным интервалом идёт"));
    rows.push_back(row(1, 50, 644, 10, "без разрывов до конца."));
    rows.push_back(row(1, 50, 616, 10, "И ещё строка."));
    EXPECT_EQ(shown(read_pdf_rows(rows)),
              (std::vector<std::string>{
                  "Первый абзац начинается здесь и идёт дальше по строкам, пока не кончится.",
                  "Второй абзац после пустого места. Его вторая строка стоит ниже на чуть большем шаге, но это не пробел.",
                  "— Да, — сказал он.",
                  "— Нет.",
                  "Третий абзац на странице с двойным интервалом идёт без разрывов до конца. И ещё строка.",
              }));
}

TEST(Assembly, SmallTypeBlocks) {
    // A block set smaller than the body and indented (an epigraph) is one
    // paragraph with its hyphens joined, apart from the text around it; its
    // last line may end short. Small lines with ragged ends (verse) stay
    // lines of their own.
    auto read = [](const std::vector<std::pair<std::string, double>>& small, double after_left = 50) {
        std::vector<ustr> rows = {row(0, 50, 700, 10, "Обычный абзац перед эпиграфом идёт"),
                                  row(0, 50, 686, 10, "до самого конца строки.")};
        double y = 664;
        for (const auto& [t, right] : small) {
            rows.push_back(row(0, 150, y, 8, t, right));
            y -= 10;
        }
        for (int i = 0; i < 6; ++i)
            rows.push_back(row(0, i ? 50 : after_left, y - 12 - 14 * i, 10, "строка после эпиграфа"));
        return shown(read_pdf_rows(rows));
    };
    const std::string before = "Обычный абзац перед эпиграфом идёт до самого конца строки.";
    std::string after = "строка после эпиграфа";
    for (int i = 1; i < 6; ++i) after += " строка после эпиграфа";
    using V = std::vector<std::string>;
    EXPECT_EQ(read({{"Всё проходит, и это пройдёт, как", 350},
                    {"проходят дожди над полями, равноду-", 350},
                    {"шен к ним только ветер, и тает", 350},
                    {"снег весной.", 250}}),
              (V{before, "Всё проходит, и это пройдёт, как проходят дожди над полями, равнодушен к ним только ветер, и "
                         "тает снег весной.",
                 after}));
    EXPECT_EQ(read({{"Всё проходит, и это пройдёт, как", 350},
                    {"проходят дожди над полями, равноду-", 351},
                    {"шен к ним только ветер.", 280}}),
              (V{before, "Всё проходит, и это пройдёт, как проходят дожди над полями, равнодушен к ним только ветер.",
                 after}));
    EXPECT_EQ(read({{"Мороз и солнце; день чудесный!", 300},
                    {"Ещё ты дремлешь, друг прелестный", 340},
                    {"Пора, красавица, проснись:", 280},
                    {"Открой сомкнуты негой взоры", 330}},
                   70),
              (V{before, "Мороз и солнце; день чудесный!", "Ещё ты дремлешь, друг прелестный",
                 "Пора, красавица, проснись:", "Открой сомкнуты негой взоры", after}));
}

TEST(Assembly, BodySizeBlockWithItsOwnIndent) {
    // An epigraph at body size, set in with a first-line indent of its own
    // and justified: its lines step back left after the first and stay one
    // paragraph. The paragraph after it opens at the body's indent even when
    // the block's last line is full.
    for (double last_right : {260.0, 350.0}) {
        std::vector<ustr> rows = page(0, {{50, 10, "Обычный абзац перед эпиграфом идёт"},
                                          {50, 10, "до конца строки."},
                                          {150, 10, "Кто приносит вести, тот сам никогда не"},
                                          {130, 10, "бывает равнодушен, и не помнит, сколько"},
                                          {130, 10, "дорог прошёл за свою долгую жизнь."},
                                          {70, 10, "Почтальон шёл вдоль реки, придерживая"},
                                          {50, 10, "тяжёлую сумку, и думал о погоде."},
                                          {50, 10, "Дорога петляла между огородами."}});
        rows[1] = row(0, 50, 686, 10, "до конца строки.", 150);
        rows[4] = row(0, 130, 644, 10, "дорог прошёл за свою долгую жизнь.", last_right);
        EXPECT_EQ(shown(read_pdf_rows(rows)),
                  (std::vector<std::string>{
                      "Обычный абзац перед эпиграфом идёт до конца строки.",
                      "Кто приносит вести, тот сам никогда не бывает равнодушен, и не помнит, сколько дорог прошёл за "
                      "свою долгую жизнь.",
                      "Почтальон шёл вдоль реки, придерживая тяжёлую сумку, и думал о погоде. Дорога петляла между "
                      "огородами."}))
            << last_right;
    }
}

TEST(Assembly, FrontMatterAndChapterNumbers) {
    std::vector<ustr> rows;
    for (ustr& r : page(0, {{100, 10, "Издательство «Книга»"}, {100, 10, "Москва {2020}"}})) rows.push_back(r);
    std::vector<std::tuple<double, double, std::string>> body(9, {50, 10, "строка текста книги"});
    body.insert(body.begin(), {150, 10, "1"});
    for (ustr& r : page(1, body)) rows.push_back(r);
    EXPECT_EQ(shown(read_pdf_rows(rows)),
              (std::vector<std::string>{"{Издательство «Книга» Москва (2020)}", "# 1",
                                        "строка текста книги строка текста книги строка текста книги строка "
                                        "текста книги строка текста книги строка текста книги строка текста "
                                        "книги строка текста книги строка текста книги"}));
}


TEST(ReadPdf, TextLayersWithoutNames) {
    // Mostly glyphs without a name is no text layer; a few among letters are.
    auto rows = [](const std::string& t) { return std::vector<ustr>{row(0, 50, 700, 10, t), row(1, 50, 700, 10, t)}; };
    auto fffd = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "\xef\xbf\xbd";
        return s;
    };
    EXPECT_THROW(refuse_unreadable(rows(fffd(8) + " ab")), UserError);
    EXPECT_THROW(refuse_unreadable(rows("\xee\x80\x80\xee\x80\x81\xee\x80\x82 a")), UserError);  // private use
    EXPECT_NO_THROW(refuse_unreadable(rows("Старый дом " + fffd(3) + " у реки")));
    EXPECT_NO_THROW(refuse_unreadable({}));
}

TEST(ReadPdf, LatinOneReadOfRussianCodes) {
    // Letters of U+00C0..U+00FF, ё as T2A's ¼, T2A's dash as U+0016.
    std::vector<ustr> latin1 = {row(0, 50, 700, 10, "\xc3\x83\xc3\xab\xc3\xa0\xc3\xa2\xc3\xa0 1"),
                                row(0, 50, 686, 10, "\xc3\x82\xc3\xb1\xc2\xbc \x16 \xc3\xb7\xc3\xb2\xc3\xae."),
                                U"не строка"};
    std::vector<ustr> got = redecode_1251(latin1);
    EXPECT_EQ(got, (std::vector<ustr>{row(0, 50, 700, 10, "Глава 1"), row(0, 50, 686, 10, "Всё — что."), U"не строка"}));
    // A Russian book with a few French words, and a French one, stay.
    for (const std::vector<ustr>& rs :
         {std::vector<ustr>{row(0, 50, 700, 10, "Он сказал: «Déjà vu, à bientôt», и ушёл домой.")},
          std::vector<ustr>{row(0, 50, 700, 10, "Il était déjà là, à côté.")}})
        EXPECT_EQ(redecode_1251(rs), rs);
}

TEST(ReadPdf, FootPageNumbersAndContentsWithoutLeaders) {
    // Numbers at the foot of chapter openings only (too few pages for a
    // band): none is a chapter. Contents lines, a wide gap before each page
    // number, right edges in line: set aside with their heading. Justified
    // lines that end in numbers are body text.
    std::vector<ustr> rows;
    auto body = [&](int p, double y, const std::string& t) { rows.push_back(row(p, 50, y, 10, t, 350)); };
    for (int p = 0; p < 6; ++p) {
        if (p % 3 == 0) rows.push_back(row(p, 50, 740, 20, "Глава " + std::to_string(p / 3 + 1), 150));
        for (int k = 0; k < 10; ++k)
            body(p, 700 - 14 * k, "у самой реки, где по вечерам над водой стоял туман, белый и густой.");
        if (p % 3 == 0) rows.push_back(row(p, 195, 40, 10, std::to_string(p + 1), 201));
    }
    body(6, 700, "В тот год было всё: и война, и пожар, и мир, и долгий путь 1812");
    body(6, 686, "и снова война, и пожар, и мир, и долгий путь домой в году 1813");
    body(6, 672, "и снова, и снова, и снова война, и пожар, и мир, и путь в 1814");
    rows.push_back(row(7, 50, 720, 20, "Оглавление", 200));
    rows.push_back(row(7, 50, 690, 10, "1 Вечер 1", 350));
    rows.push_back(row(7, 50, 676, 10, "2 Дорога 3", 350));
    rows.push_back(row(7, 50, 662, 10, "3 Письмо 11", 350.5));
    std::vector<std::string> got = shown(read_pdf_rows(rows));
    std::vector<std::string> heads;
    for (const std::string& s : got)
        if (s.rfind("# ", 0) == 0) heads.push_back(s);
    EXPECT_EQ(heads, (std::vector<std::string>{"# Глава 1", "# Глава 2"}));
    EXPECT_EQ(got.back(), "{Оглавление 1 Вечер 1 2 Дорога 3 3 Письмо 11}");
    const std::string& text = got[got.size() - 2];
    EXPECT_TRUE(text[0] != '{' && text.find("путь 1812 и снова") != std::string::npos) << text;
}

TEST(Assembly, LineEndHyphens) {
    // A word broken at the line end is whole again, by "-", U+2010 or U+2011;
    // a compound's own hyphen stays; a broken word goes on even where the
    // next line stands indented.
    struct Case {
        std::string first, second, want;
        double left2;
    } cases[] = {
        {"Он знал что-", "то такое о реке.", "Он знал что-то такое о реке.", 50},
        {"Он пришёл куда-", "нибудь под вечер.", "Он пришёл куда-нибудь под вечер.", 50},
        {"Всё блестело, как золо-", "то на солнце.", "Всё блестело, как золото на солнце.", 50},
        {"Он был равноду\u2010", "шен ко всему.", "Он был равнодушен ко всему.", 50},
        {"Он был равноду\u2011", "шен ко всему.", "Он был равнодушен ко всему.", 50},
        {"Он был равноду-", "шен ко всему.", "Он был равнодушен ко всему.", 80},
    };
    for (const Case& c : cases) {
        std::vector<ustr> rows = {row(0, 50, 700, 10, c.first), row(0, c.left2, 686, 10, c.second)};
        EXPECT_EQ(shown(read_pdf_rows(rows)), std::vector<std::string>{c.want}) << c.first;
    }
}

}  // namespace
}  // namespace slv::pdf
