/*
 * Runs the search on small invented books and compares kinds, counts and samples exactly. Each
 * book mixes lines that should be caught with near misses, so a loosened pattern shows up as an
 * extra sample or an extra kind.
 */
#include "book/suspects.h"

#include <gtest/gtest.h>

namespace slv::book {

namespace {
using text::Heading;
using text::Plain;

// The samples of one kind, or nothing when the kind is absent.
std::optional<Suspect> kind(const std::vector<Suspect>& all, const ustr& k) {
    for (auto& s : all)
        if (s.kind == k) return s;
    return std::nullopt;
}
}  // namespace

TEST(Suspects, EmptyBook) { EXPECT_TRUE(suspects({}).empty()); }

// Only the first two pairs are breaks. The others fail one condition each: an end character such
// as a colon or closing quote, a capital after the gap, or a heading on either side.
TEST(Suspects, BrokenParagraphs) {
    auto r = suspects({Plain(U"Один два три в тот вечер он"), Plain(U"вернулся домой."),
                       Plain(U"Шёл снег,"), Plain(U"ёлки стояли."),
                       Plain(U"Сказал:"), Plain(U"вот так."),
                       Plain(U"«Нет»"), Plain(U"и всё."),
                       Plain(U"Дальше"), Plain(U"Москва."),
                       Plain(U"Потом"), Heading(U"глава"),
                       Heading(U"Глава первая без точки"), Plain(U"текст идёт.")});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, U"обрыв");
    EXPECT_EQ(r[0].count, 2u);
    // The first paragraph has seven words, so its sample starts at the third; the second pair also
    // shows that ё counts as a lowercase start.
    EXPECT_EQ(r[0].samples, (std::vector<ustr>{U"три в тот вечер он ⏎ вернулся домой.", U"Шёл снег, ⏎ ёлки стояли."}));
}

TEST(Suspects, NumbersBracketsAndOddCharacters) {
    auto r = suspects({Plain(U"– 12 –"), Plain(U"5."), Plain(U"это было в 1812 году летом."),
                       Plain(U"их было 12345 штук."), Plain(U"Конец. 12 лет прошло."),
                       Plain(U"Смотри (см. рис. 3) и (очень долго) и (да)."), Plain(U"Звёзды ** тут."),
                       Plain(U"Если a < b, то всё.")});
    auto n = kind(r, U"номер");
    ASSERT_TRUE(n);
    // 12345 has too many digits, and the 12 after "Конец." follows a full stop instead of a
    // lowercase letter or comma.
    EXPECT_EQ(n->samples, (std::vector<ustr>{U"– 12 –", U"5.", U"это было в 1812 году летом."}));
    auto b = kind(r, U"скобки");
    ASSERT_TRUE(b);
    // "(очень долго)" has only two words and "(да)" is under three characters.
    EXPECT_EQ(b->samples, (std::vector<ustr>{U"(см. рис. 3)"}));
    auto z = kind(r, U"знаки");
    ASSERT_TRUE(z);
    EXPECT_EQ(z->samples, (std::vector<ustr>{U"Звёзды ** тут.", U"Если a < b, то всё."}));
    // Kinds stand in the order of their first entry.
    EXPECT_EQ(r[0].kind, U"номер");
}

// The two spellings add up to five repeats but leave two samples. The other groups drop out by
// their full stop, their fifth word or being headings.
TEST(Suspects, RepeatedShortLines) {
    text::Paras ps = {Plain(U"СБОРНИК РАССКАЗОВ")};
    for (int i = 0; i < 4; ++i) ps.push_back(Plain(U"Сборник рассказов"));
    for (int i = 0; i < 5; ++i) ps.push_back(Plain(U"Конец."));
    for (int i = 0; i < 5; ++i) ps.push_back(Plain(U"Один два три четыре пять"));
    for (int i = 0; i < 3; ++i) ps.push_back(Heading(U"Глава"));
    auto r = suspects(ps);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, U"повтор");
    EXPECT_EQ(r[0].count, 2u);
    EXPECT_EQ(r[0].samples, (std::vector<ustr>{U"СБОРНИК РАССКАЗОВ", U"Сборник рассказов"}));
}

TEST(Suspects, CountsAllButShowsPerKindAndCutsSamples) {
    text::Paras ps;
    for (int i = 0; i < 10; ++i) ps.push_back(Plain(U"Тут (три слова " + ustr(1, U'а' + char32_t(i)) + U")."));
    // The inner text is 154 characters in three words, within the 200 limit, so the entry is found
    // and then cut.
    ps.push_back(Plain(U"Длинно (" + ustr(150, U'ж') + U" б в)."));
    auto r = suspects(ps, 4);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].count, 11u);
    EXPECT_EQ(r[0].samples.size(), 4u);
    EXPECT_EQ(r[0].samples[0], U"(три слова а)");
    // With room for 20, all 11 samples stay and the long one comes last.
    EXPECT_EQ(suspects(ps, 20)[0].samples.back().size(), 110u);
}

}  // namespace slv::book
