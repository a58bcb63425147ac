// Cleaning of the second recogniser's list: credits with their tails and
// repetition loops go, everything else stays in order.
#include "recognition/whisper_clean.h"

#include <gtest/gtest.h>

namespace slv::recognition {
namespace {

// Items from texts, each at its own second, and the texts that survive.
std::vector<Word> items(const std::vector<std::string>& texts) {
    std::vector<Word> w;
    for (size_t i = 0; i < texts.size(); ++i) w.push_back({texts[i], double(i), double(i) + 0.5});
    return w;
}
std::vector<std::string> texts(const std::vector<Word>& w) {
    std::vector<std::string> t;
    for (const Word& x : w) t.push_back(x.text);
    return t;
}

TEST(CleanWhisper, DropsCreditsTailsAndLoops) {
    struct Case {
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        // loops of one word: two copies stay for three or four repeats, one for five or more
        {{"Да,", "да", "ДА!"}, {"Да,", "да"}},
        {{"да", "да", "да", "да", "нет"}, {"да", "да", "нет"}},
        {{"да", "да", "да", "да", "да", "да"}, {"да"}},
        {{"дом", "дом", "сад"}, {"дом", "дом", "сад"}},
        // a two-word phrase three times: the first two copies stay
        {{"я", "шёл", "я", "шёл", "я", "шёл", "домой"}, {"я", "шёл", "я", "шёл", "домой"}},
        // punctuation only forms no loop
        {{"...", "...", "...", "..."}, {"...", "...", "...", "..."}},
        // junk as a substring of longer words; one word of a two-word entry is no junk
        {{"Субтитры", "мама"}, {"мама"}},
        {{"Редактора", "мама", "Продолжение"}, {"мама", "Продолжение"}},
        {{"Спасибо за просмотр!", "всё"}, {"всё"}},
        // a tail: capitals and short forms, at most three items, ended by an ordinary word
        {{"Корректор", "Иванов", "И.", "в", "Петров"}, {"Петров"}},
        {{"Корректор", "сделал", "Иванов"}, {"сделал", "Иванов"}},
        // a tail item with junk of its own starts its own tail
        {{"субтитры", "А.", "DimaTorzok", "Б.", "Ц.", "Д.", "дальше"}, {"дальше"}},
        // loops are searched over every item, dropped ones included: a credit breaks the run
        {{"мама", "Субтитры", "мама", "мама"}, {"мама", "мама", "мама"}},
        {{"ещё", "раз", "ещё", "раз", "ещё", "раз", "ещё", "раз", "ещё", "раз", "конец"}, {"ещё", "раз", "конец"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.front());
        auto got = clean_whisper(items(c.in));
        ASSERT_TRUE(got);
        EXPECT_EQ(texts(*got), c.out);
    }
}

TEST(CleanWhisper, KeepsRecordsAndPassesNothingThrough) {
    EXPECT_FALSE(clean_whisper(std::nullopt));
    EXPECT_TRUE(clean_whisper(std::vector<Word>{})->empty());
    // Six equal items: the one-word phrase (six repeats) wins over the pair (three).
    auto w = items({"а", "а", "а", "а", "а", "а", "б"});
    auto got = *clean_whisper(w);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].start, 6.0);
    EXPECT_EQ(got[1].end, 6.5);
}

}  // namespace
}  // namespace slv::recognition
