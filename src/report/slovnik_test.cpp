/*
 * Exercises the word-list rules from the inside out: first the pure string steps through tables of
 * cases, then lookups against a small list built by hand, and last the reading of real files in a
 * temporary directory. The string tables expect forms that later cases build on, so a fault in
 * norm or stem is likely to show in several tests at once. The file tests run load and check on
 * the same paths, since both must pass over or refuse the same files.
 */
#include "report/slovnik.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/errors.h"
#include "support/support.h"

namespace slv::report::slovnik {
namespace {

namespace fs = std::filesystem;

struct Pair {
    const char* in;
    const char* out;
};

// "Ліс" loses its second letter because the Ukrainian і is outside а–я. "синяя" becomes "син" and
// not "синя", since the two-letter "яя" is tried before "я".
TEST(Slovnik, NormAndStem) {
    const Pair norms[] = {
        {"Ёжик,", "ежик"}, {"AI-модель", "aiмодель"}, {"2024", ""}, {"ко\u0301шка", "кошка"},
        {"Ліс", "лс"},     {"café", "caf"},           {"\xEF\xBB\xBFимена", "имена"},
    };
    for (const Pair& c : norms) EXPECT_EQ(to_utf8(norm(U(c.in))), c.out) << c.in;
    const Pair stems[] = {
        {"руками", "рук"}, {"синяя", "син"}, {"моей", "моей"}, {"ами", "ами"}, {"москвой", "москв"}, {"лес", "лес"},
    };
    for (const Pair& c : stems) EXPECT_EQ(to_utf8(stem(U(c.in))), c.out) << c.in;
}

// "петрова" passes by the prefix rule and not by stems: its stem is "петров", while the list word
// "петров" is itself cut to "петр". "лесу" needs the stem rule, as a three-letter list word is too
// short for the prefix rule.
TEST(Slovnik, Match) {
    struct Case {
        const char* nt;
        const char* nd;
        bool want;
    } cases[] = {
        {"москвой", "москва", true},      // same stem
        {"лесу", "лес", true},            // the stem of the text word is the list word
        {"пушкиным", "пушкин", true},     // begins with it, two letters longer
        {"пушкинского", "пушкин", false}, // five letters longer, other stem
        {"ума", "ум", false},             // a two-letter list word matches only itself
        {"ум", "ум", true},
        {"петрова", "петров", true},
        {"столб", "стол", true},          // prefix of four letters
        {"стол", "столб", false},
    };
    for (const Case& c : cases) EXPECT_EQ(match(U(c.nt), U(c.nd)), c.want) << c.nt << " / " << c.nd;
}

TEST(Slovnik, KnownAndAllKnown) {
    // The entries are already in the form norm gives, because known normalises only the word it is
    // asked about. "еж" has two letters, so neither the stem nor the prefix rule applies to it and
    // "ежику" fails.
    const std::vector<ustr> list = {U"еж", U"москва", U"и"};
    struct Case {
        const char* phrase;
        bool want;
    } cases[] = {
        {"Москвой!", true}, {"…", false}, {"12", false}, {"— 12", false},
        {"Ёжику, и Москвой!", false},  // ежику matches none of the entries
        {"Москвой — и", true}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(all_known(U(c.phrase), list), c.want) << c.phrase;
    EXPECT_TRUE(known(U"Москвой!", list));
    EXPECT_FALSE(known(U"…", list));
    EXPECT_FALSE(all_known(U"Москвой", {}));
}

TEST(Slovnik, LoadsFilesInOrder) {
    test::TempDir dir;
    // Mixes line ends on purpose: the lone \r must end a line, or "# позже" would be read as words
    // after "кошка". Both stress marks, "+" and U+0301, have to vanish from the entries.
    test::write_text(dir / "a.txt", "# имена\n\n  \nСанкт-Петербург\r\nзам+ок, ко\u0301шка\r  # позже\nкот #пёс\n");
    test::write_text(dir / "b.txt", "\xEF\xBB\xBF# имена\nПЕТРОВ+ кошка");
    test::write_text(dir / "c.txt", "   # только комментарий\n");
    fs::create_directory(dir / "folder");
    // The missing file and the folder stand between two readable files, which shows that load goes
    // on after them.
    Paths paths = std::vector<std::string>{(dir / "a.txt").string(), (dir / "missing.txt").string(),
                                           (dir / "folder").string(), (dir / "b.txt").string(),
                                           (dir / "c.txt").string()};
    // The byte-order mark goes: b.txt's first line is a comment.
    std::vector<ustr> want = {U"санктпетербург", U"замок", U"кошка", U"кот", U"пес", U"петров", U"кошка"};
    EXPECT_EQ(load(paths), want);
    EXPECT_NO_THROW(check(paths));
    EXPECT_TRUE(load(std::nullopt).empty());
    EXPECT_TRUE(load(std::vector<std::string>{}).empty());
    // A hyphenated name listed as printed excuses the book's joined token, and
    // only the whole name does.
    EXPECT_TRUE(all_known(U"Санкт-Петербург", want));
    EXPECT_TRUE(known(U"санктпетербург", want));
    // The shorter word is the one asked about, and a text word that is only the beginning of a
    // list word does not match.
    EXPECT_FALSE(known(U"Санкт", want));
    EXPECT_TRUE(all_known(U"Петрова", want));
}

TEST(Slovnik, RefusesAFileThatIsNotUtf8) {
    test::TempDir dir;
    test::write_text(dir / "good.txt", "кошка\n");
    fs::path bad = dir.path() / u8"словник.txt";
    // The good file and the valid first line show that one bad line is enough to refuse the file,
    // and that the message names that file and not the first path.
    test::write_text(bad, "кошка\n\xEA\xEE\xF8\xEA\xE0\n");  // cp1251 after a valid line
    Paths paths = std::vector<std::string>{(dir / "good.txt").string(), bad.string()};
    std::string want = "Словник «" + bad.string() +
                       "» записан не в кодировке UTF-8: сохраните его в UTF-8 и запустите ещё раз.";
    // The unary plus turns each lambda into a plain function pointer; two lambdas have different
    // types and could not share one braced list.
    for (auto step : {+[](const Paths& p) { check(p); }, +[](const Paths& p) { load(p); }}) {
        try {
            step(paths);
            // Without this line a step that throws nothing would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const UserError& e) {
            EXPECT_EQ(e.what(), want);
        }
    }
}

}  // namespace
}  // namespace slv::report::slovnik
