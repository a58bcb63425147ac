// Misreadings, missed words, the word list and the cut counts over
// hand-built run states.
#include <gtest/gtest.h>

#include "pipeline/judging_testing.h"
#include "support/support.h"

namespace slv::pipeline {

namespace {

using testing::Hand;

// Fourteen words in number order, so a word's position equals the number it names: три is position
// 3 and тринадцать is position 13. The expected ranges and the contexts below rely on this.
const char* BOOK = "ноль один два три четыре пять шесть семь восемь девять десять одиннадцать двенадцать тринадцать";

// Puts every slip on one comparable line: time, book words, heard words, second-check agreement,
// the ok flag and the range of book positions. A dash after ag= means there is no agreement value,
// which is not the same as 0.
std::string slips(const Judging& j) {
    std::string s;
    for (const report::Slip& x : j.slips) {
        s += py::repr(x.t) + " " + to_utf8(x.ref) + "|" + to_utf8(x.hyp) + " ag=" +
             (x.ag ? (*x.ag ? "1" : "0") : "-") + " ok=" + (x.ok ? "1" : "0");
        // The range is looked up by the slip's own time and words. at() throws on an absent key,
        // so a slip stored without its range fails the test.
        const report::Range rr = j.idx_of.at({x.t, x.ref, x.hyp});
        s += " [" + std::to_string(rr.first) + "," + std::to_string(rr.second) + "];";
    }
    return s;
}

TEST(Misreadings, WhichHeardTokensCount) {
    struct Case {
        const char* name;
        std::function<void(Hand&)> hear;
        std::string want;
    };
    // An empty want means no slip at all. The two "contained" cases fix the time limit: трик
    // starts at 5.0, and a main-check три at 6.4 (1.4 s away) removes the slip, while one at 6.5
    // (exactly 1.5 s) leaves it.
    const std::vector<Case> cases = {
        {"plain, no second check", [](Hand& h) { h.hear("кот", 3, 5.0); }, "5.0 три|кот ag=- ok=0 [3,3];"},
        {"covered token", [](Hand& h) { h.hear("кот", 3, 5.0).r.cover.set(0, 2); }, ""},
        {"foreign book word", [](Hand& h) { h.r.R[3] = U"иностранное"; h.hear("кот", 3, 5.0); }, ""},
        {"digits", [](Hand& h) { h.hear("12", 3, 5.0); }, ""},
        {"unmapped", [](Hand& h) { h.hear("кот", -1, 5.0); }, ""},
        {"same by stem", [](Hand& h) { h.r.R[3] = U"~тр"; h.hear("трос", 3, 5.0); }, ""},
        {"part of a longer word", [](Hand& h) { h.hear("трисоты", 3, 5.0); }, ""},
        // A short overlap is taken back when the main check heard the book word.
        {"contained, main check heard the book word",
         [](Hand& h) { h.hear("трик", 3, 5.0).r.W_all.push_back({"три", 6.4, 6.6}); }, ""},
        {"contained, book word 1.5 s away",
         [](Hand& h) { h.hear("трик", 3, 5.0).r.W_all.push_back({"три", 6.5, 6.6}); }, "5.0 три|трик ag=- ok=0 [3,3];"},
        {"chain of three", [](Hand& h) { h.hear("а", 10, 20).hear("б", 11, 20.5).hear("ёж", 12, 21); },
         "20.0 десять одиннадцать двенадцать|а б ёж ag=- ok=0 [10,12];"},
        {"same book word twice in a row", [](Hand& h) { h.hear("а", 4, 20).hear("б", 4, 20.5); },
         "20.0 четыре|а б ag=- ok=0 [4,4];"},
        {"read word between",
         [](Hand& h) { h.hear("а", 4, 20).hear("пять", 5, 20.5).hear("в", 6, 21); },
         "20.0 четыре|а ag=- ok=0 [4,4];21.0 шесть|в ag=- ok=0 [6,6];"},
        {"second check agrees, then hears the book word",
         [](Hand& h) {
             // The second check repeats both heard words, so ag is 1 even though it also has the
             // book word пять at 20.6. In the next case it repeats only the first word, and the
             // whole chain gets 0.
             h.hear("а", 4, 20).hear("б", 5, 20.5).second("а", 20).second("б", 20.5).second("пять", 20.6);
         },
         "20.0 четыре пять|а б ag=1 ok=0 [4,5];"},
        {"agreement broken along the chain",
         [](Hand& h) { h.hear("а", 4, 20).hear("б", 5, 20.5).second("а", 20).second("четыре", 20.1); },
         "20.0 четыре пять|а б ag=0 ok=0 [4,5];"},
        {"empty second check counts as none",
         [](Hand& h) { h.hear("кот", 3, 5.0).r.Wh.emplace(); }, "5.0 три|кот ag=- ok=0 [3,3];"},
    };
    for (const Case& c : cases) {
        // Each case needs its own Hand, since heard tokens and judged lists pile up in it. The
        // tokens must all be placed before judge(), which derives its lists from them.
        Hand h(BOOK);
        c.hear(h);
        h.judge();
        EXPECT_EQ(slips(h.j), c.want) << c.name;
    }
}

TEST(Misreadings, StemLosesItsMarkAndKeepsContext) {
    Hand h(BOOK);
    // Only the comparison form in R changes. O still holds три, which is why the context shows the
    // full word while ref shows the bare stem.
    h.r.R[3] = U"~тр";
    h.hear("кот", 3, 5.0).judge();
    ASSERT_EQ(h.j.slips.size(), 1u);
    EXPECT_EQ(h.j.slips[0].ref, U"тр");
    // The context reaches nine words to each side and stops at the book's ends: here three words
    // before position 3 and nine after it, up to position 12.
    EXPECT_EQ(to_utf8(h.j.slips[0].ctx), "ноль один два ⟦три⟧ четыре пять шесть семь восемь девять десять одиннадцать двенадцать");
}

// The counterpart of slips() for missed passages. Both at() calls throw if a passage lacks its
// range or its context.
std::string missed(const Judging& j) {
    std::string s;
    for (const report::Passage& p : j.missed) {
        // A missed passage shares the idx_of map with the slips and is told apart by empty heard
        // words in the key.
        const report::Range rr = j.idx_of.at({p.first, p.second, ustr()});
        s += py::repr(p.first) + " " + to_utf8(p.second) + " [" + std::to_string(rr.first) + "," +
             std::to_string(rr.second) + "] " + to_utf8(j.ctx_of.at(p)) + ";";
    }
    return s;
}

// Everything after the time, kept apart because the same passage is expected at 40.0 in some cases
// and at 30.0 in another.
const std::string MID =
    " пять шесть семь [5,7] ноль один два три четыре ⟦пять шесть семь⟧ восемь девять десять одиннадцать "
    "двенадцать тринадцать;";
// Must stay below MID: globals of one file are initialised in order of definition.
const std::string WANT = "40.0" + MID;

TEST(MissedWords, RunsTheirTimesAndContext) {
    struct Case {
        const char* name;
        std::function<void(Hand&)> hear;
        std::string want;
    };
    // All but 5 … 7 read, in order; token 8 read at 40 s.
    auto around = [](Hand& h) {
        // Position 8 is the first one heard after the gap, so its start, 40 s, becomes the time of
        // the missed run.
        for (int b = 0; b < 14; ++b)
            if (b < 5 || b > 7) h.hear(to_utf8(h.r.R[b]), b, b == 8 ? 40.0 : b);
    };
    const std::vector<Case> cases = {
        {"three words", around, WANT},
        {"optional word splits a run",
         [&](Hand& h) {
             // Hand does not fill Op, so it gets one entry per book word before position 6 is
             // marked. That word is then not reported, and 5 and 7 become separate passages, both
             // timed at 40.0.
             h.r.Op.assign(14, false);
             h.r.Op[6] = true;
             around(h);
         },
         "40.0 пять [5,5] ноль один два три четыре ⟦пять⟧ шесть семь восемь девять десять "
         "одиннадцать двенадцать тринадцать;40.0 семь [7,7] ноль один два три четыре пять шесть "
         "⟦семь⟧ восемь девять десять одиннадцать двенадцать тринадцать;"},
        {"heard by the second check in context",
         [&](Hand& h) {
             around(h);
             // The pair is the run's last word and the book word after it, heard 1 s before the
             // run's time of 40. That is enough to drop all three words.
             h.second("семь", 39.0).second("восемь", 39.5);
         },
         ""},
        {"context pair 2 s away does not count",
         [&](Hand& h) {
             around(h);
             h.second("семь", 38.0).second("восемь", 38.5);
         },
         WANT},
        {"a retake read out of order times the run",
         [&](Hand& h) {
             for (int b = 0; b < 5; ++b) h.hear(to_utf8(h.r.R[b]), b, b);
             // Position 10 is heard straight after position 4, before 8 and 9, so the run takes
             // its 30.0 rather than the 39.0 of position 8.
             h.hear("десять", 10, 30.0);
             for (int b = 8; b < 14; ++b) h.hear(to_utf8(h.r.R[b]), b, 31.0 + b);
         },
         "30.0" + MID},
        {"end of the range takes the recording's length",
         [](Hand& h) {
             // No token follows positions 12 and 13, so their time falls back to Hand's default
             // length of 60 s.
             for (int b = 0; b < 12; ++b) h.hear(to_utf8(h.r.R[b]), b, b);
         },
         "60.0 двенадцать тринадцать [12,13] три четыре пять шесть семь восемь девять десять одиннадцать "
         "⟦двенадцать тринадцать⟧;"},
        {"a token standing for several covers them",
         [](Hand& h) {
             // Positions 0 to 4 make heard tokens 0 to 4, so the token for book position 7 has
             // index 5.
             for (int b = 0; b < 14; ++b)
                 if (b < 5 || b > 6) h.hear(to_utf8(h.r.R[b]), b, b);
             h.r.cover.set(5, 3);  // heard token 5 reads book 7 and the two before
         },
         ""},
    };
    for (const Case& c : cases) {
        Hand h(BOOK);
        c.hear(h);
        h.judge();
        EXPECT_EQ(missed(h.j), c.want) << c.name;
    }
}

TEST(WordList, MovesKnownPlacesAside) {
    test::TempDir d;
    // The list has a comment line, a blank line and an indented upper-case entry. The entry with
    // its plus sign has to match петрова in the book.
    test::write_text(d / "a.txt", "# имена\n\n  ПЕТРОВ+\n");
    test::write_text(d / "b.txt", "северо-запад\n");
    Hand h("ноль петрова два иванов четыре пять шесть");
    // The middle file is never created, and judging must still use the entry from a.txt.
    h.r.x.slovnik = {(d / "a.txt").string(), (d / os::u8path("нет.txt")).string(), (d / "b.txt").string()};
    h.hear("ноль", 0, 1).hear("петров", 1, 2).hear("два", 2, 3).hear("сидоров", 3, 4);
    // петрова read again at 20 s, unmatched loose speech 2.4 s after the
    // missed words' time.
    h.hear("шум", -1, 7.6).hear("шесть", 6, 10.0);
    h.judge();
    ASSERT_EQ(h.j.by_slovnik.size(), 1u);
    EXPECT_EQ(h.j.by_slovnik[0].ref, U"петрова");
    ASSERT_EQ(h.j.slips.size(), 1u);
    EXPECT_EQ(h.j.slips[0].ref, U"иванов");
    // The missed "четыре пять" is not on the list.
    ASSERT_EQ(h.j.missed.size(), 1u);

    Hand m("ноль один петрова");
    m.r.x.slovnik = {(d / "a.txt").string()};
    m.hear("ноль", 0, 1).hear("один", 1, 2);
    m.judge();  // missed at the end: 60 s, no loose speech
    // петрова is on the list but stays missed: a listed word moves aside only when unmatched
    // speech was heard near its time.
    EXPECT_EQ(m.j.missed.size(), 1u);
    EXPECT_TRUE(m.j.by_slovnik.empty());

    // The missed word is timed at 10 s by два. Loose speech starting at 7.6 moves it aside, and
    // speech at 7.5, exactly 2.5 s earlier, does not.
    for (double gap : {2.4, 2.5}) {
        Hand k("ноль петрова два");
        k.r.x.slovnik = {(d / "a.txt").string()};
        k.hear("ноль", 0, 1).hear("шум", -1, 10 - gap).hear("два", 2, 10);
        k.judge();
        EXPECT_EQ(k.j.by_slovnik.size(), gap < 2.5 ? 1u : 0u) << gap;
        if (!k.j.by_slovnik.empty()) {
            // The moved passage becomes a slip at its own time with no heard words and no
            // agreement value. Its range stays under the same key as before the move.
            const report::Slip want{10, U"петрова", {}, std::nullopt, {}, true};
            EXPECT_EQ(k.j.by_slovnik[0], want);
            EXPECT_TRUE(k.j.idx_of.contains({10.0, U"петрова", ustr()}));
        }
    }
}

TEST(Kinds, CountedInOrderOfFirstAppearance) {
    Judging j;
    // The kind is the last field. The fifth cut carries a note of its own but still counts as
    // дубль, giving 3.
    audio::Ops ops = {{1, 2, 0, "", "звук"}, {3, 4, 0, "", "дубль"}, {5, 6, 0, "", "звук"}, {7, 8, 0, "", "дубль"},
                      {9, 9.5, 0, "запинка в слове «кот»", "дубль"}};
    count_kinds(ops, j);
    const std::vector<std::pair<std::string, int>> want = {{"звук", 2}, {"дубль", 3}};
    EXPECT_EQ(j.kinds, want);
    // A kind absent from the plan counts as zero.
    EXPECT_EQ(j.count("пауза"), 0);
}

}  // namespace

}  // namespace slv::pipeline
