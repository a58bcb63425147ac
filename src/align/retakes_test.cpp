// The retake steps on small match lists: each case is the heard tokens, the
// match list before and the match list after ("-" for a token that reads no
// book word).
#include "align/retakes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "align/matching.h"
#include "base/py.h"

namespace slv::align {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// Span and not in the unnamed one below. It makes a failed comparison of span lists print j0, j1,
// ra and rb instead of raw bytes.
void PrintTo(const Span& s, std::ostream* os) {
    *os << "(" << s.j0 << ", " << s.j1 << ", " << s.ra << ", " << s.rb << ")";
}

namespace {

Tokens words(const std::string& s) { return py::split(from_utf8(s)); }

// One field gives one entry, so "0 - 2" becomes 0, none, 2. Any other field goes through
// std::stoi, which throws when it does not start with a number. A list must have as many fields as
// there are heard tokens, because the steps take their length from H and index M with it.
Matches marks(const std::string& s) {
    Matches M;
    std::istringstream in(s);
    for (std::string f; in >> f;)
        M.push_back(f == "-" ? std::nullopt : std::optional<int>(std::stoi(f)));
    return M;
}

// Inverse of marks. Comparing the two as text makes a failure print both whole lists, but it also
// means the expected strings in the tables need single spaces and no space at either end.
std::string show(const Matches& M) {
    std::string s;
    for (const auto& m : M) s += (s.empty() ? "" : " ") + (m ? std::to_string(*m) : std::string("-"));
    return s;
}

// Heard token j from j s to j + 0.8 s.
Times every_second(size_t n) {
    Times T;
    // Neighbouring tokens are 0.2 s apart and token j has its midpoint at j + 0.4. Cases built on
    // this clock rely on both: a window from 10 to 16 takes in tokens 10 to 15, and a reported
    // start time equals the token's index.
    for (size_t j = 0; j < n; ++j) T.push_back({double(j), double(j) + 0.8});
    return T;
}

// Shared by the shift and repair tables. before and after use the notation of marks; the shift
// cases leave the book empty because shift_v2 compares heard tokens with each other and takes no
// book.
struct Case {
    const char* name;
    std::string R, H, before, after;
};

// Worked example: the run is [4, 8). Stretches of 8 to 5 tokens do not fit before it, and the 4
// tokens from "он" do not match the run's end. "вышел из дома" does, so 1 2 3 move from heard 1-3
// to 5-7. The run shrinks to [1, 5) and is tried again, but "он" has no second reading there, so
// it keeps 0.
TEST(ShiftV2, MovesTheBookWordsToTheReadingThatEndsTheRun) {
    // The two readings may differ in length. "в лес" against "в тёмный лес" has equal ends and a
    // ratio of 2*2/5 = 0.8, above 0.7; with two indices for three tokens the last one is repeated,
    // giving 2 3 3. "он сказал тихо" against "он сказал" passes as an exact start one token
    // shorter; 0 and 1 move, and book word 2 is left with no holder.
    const Case cases[] = {
        {"worked example", "", "он вышел из дома ээ вышел из дома и пошёл в лес",
         "0 1 2 3 - - - - 4 5 6 7", "0 - - - - 1 2 3 4 5 6 7"},
        {"one word re-read before the same two words", "", "он был дома и спал э дом и спал",
         "0 1 2 - - - - 3 4", "0 1 - - - - 2 3 4"},
        {"later reading one token longer", "", "мы пошли в лес ой в тёмный лес утром",
         "0 1 2 3 - - - - 4", "0 1 - - - 2 3 3 4"},
        {"later reading one token shorter", "", "он сказал тихо э он сказал и ушёл",
         "0 1 2 - - - 3 4", "- - - - 0 1 3 4"},
        {"three readings: the third wins at once", "", "а б в г а б в г а б в г д",
         "0 1 2 3 - - - - - - - - 4", "- - - - - - - - 0 1 2 3 4"},
        {"a run of one token takes a one-token reading", "", "он пошёл пошёл домой", "0 1 - 2",
         "0 - 1 2"},
        {"run at the start untouched", "", "ээ он шёл", "- 0 1", "- 0 1"},
        {"run at the end untouched", "", "он шёл ээ шёл", "0 1 - -", "0 1 - -"},
        {"repeat not at the end of the run", "", "он вышел из дома ээ вышел из дома мм и пошёл в лес",
         "0 1 2 3 - - - - - 4 5 6 7", "0 1 2 3 - - - - - 4 5 6 7"},
        {"a long first word may differ slightly", "",
         "сказала она очень тихо ээ сказало она очень тихо дом", "0 1 2 3 - - - - - 4",
         "- - - - - 0 1 2 3 4"},
        {"nothing heard", "", "", "", ""},
    };
    // Each case builds its own token and match lists, since the step edits M in place.
    for (const Case& c : cases) {
        Tokens H = words(c.H);
        Matches M = marks(c.before);
        shift_v2(H, M);
        EXPECT_EQ(show(M), c.after) << c.name;
    }
}

// These cases run both passes of fix_takes, the insertion pass once and then the retake sweeps.
// "Two retakes" needs two successful sweeps: the first moves 1 2 from heard 1-2 to 4-5, and the
// next finds the run [6, 9) after them and moves 1 2 on to heard 7-8.
TEST(FixTakes, InsertionAndRetakePasses) {
    // A later reading may reach past the run onto matched tokens. Heard 7 "дома" holds book word
    // 4: when that word is "и", which is unlike "дома", it is overwritten and 4 is lost; when it
    // is "домам", which is alike, the whole retake is refused. After a move, entries beyond the
    // reading that still hold a moved index are cleared up to the first other index, so "1 2 3 3
    // 4" ends as "1 2 3 - 4".
    const Case cases[] = {
        {"retake with a filler after the later reading", "он вышел из дома и пошёл в лес",
         "он вышел из дома ээ вышел из дома мм и пошёл в лес", "0 1 2 3 - - - - - 4 5 6 7",
         "0 - - - - 1 2 3 - 4 5 6 7"},
        {"insertion pass, junk case", "она открыла окно и замерла", "она открыла окно и замерла ах да",
         "0 1 2 3 - - 4", "0 1 2 3 4 - -"},
        {"insertion pass, repeat case", "а кот ел суп кота и", "а кот ел суп кота ел суп кота и",
         "0 - - - 1 2 3 4 5", "0 1 - - - 2 3 4 5"},
        {"after take shift nothing is left to do", "он вышел из дома и пошёл в лес",
         "он вышел из дома ээ вышел из дома и пошёл в лес", "0 - - - - 1 2 3 4 5 6 7",
         "0 - - - - 1 2 3 4 5 6 7"},
        {"the unshifted list reaches the same", "он вышел из дома и пошёл в лес",
         "он вышел из дома ээ вышел из дома и пошёл в лес", "0 1 2 3 - - - - 4 5 6 7",
         "0 - - - - 1 2 3 4 5 6 7"},
        {"all unmatched", "он вышел", "ээ мм", "- -", "- -"},
        {"run at the start", "он вышел", "он ээ он вышел", "- - 0 1", "- - 0 1"},
        {"consecutive book words are retaken", "мы шли по лесу домой тихо",
         "мы шли по лесу ээ мы шли по лесу домой тихо", "0 1 2 3 - - - - - 4 5",
         "- - - - - 0 1 2 3 4 5"},
        {"a book join breaks the stretch", "мы шли по лесу домой тихо",
         "мы шли полесу ээ мы шли полесу домой тихо", "0 1 3 - - - - 4 5", "0 1 3 - - - - 4 5"},
        {"later reading takes over the same book word", "он вышел из дома и пошёл",
         "он вышел из дома ээ вышел из дома и пошёл", "0 1 2 3 - - - 3 4 5", "0 - - - - 1 2 3 4 5"},
        {"later reading takes over a word it is not like", "он вышел из дома и пошёл",
         "он вышел из дома ээ вышел из дома пошёл", "0 1 2 3 - - - 4 5", "0 - - - - 1 2 3 5"},
        {"but not a word it is like", "он вышел из дома домам пошёл",
         "он вышел из дома ээ вышел из дома пошёл", "0 1 2 3 - - - 4 5", "0 1 2 3 - - - 4 5"},
        {"the book words moved are cleared after the later reading", "он вышел из дома и",
         "он вышел из дома ээ вышел из дома дома и", "0 1 2 3 - - - - 3 4", "0 - - - - 1 2 3 - 4"},
        {"two retakes one after the other", "раз два три четыре пять шесть",
         "раз два три ээ два три мм два три четыре пять шесть", "0 1 2 - - - - - - 3 4 5",
         "0 - - - - - - 1 2 3 4 5"},
        {"nothing heard", "он", "", "", ""},
    };
    for (const Case& c : cases) {
        Tokens R = words(c.R), H = words(c.H);
        Matches M = marks(c.before);
        // No times are passed, so stopped_after answers false for the empty span. At an equal
        // reading the insertion pass can then move a word only if the token after H[q] is
        // unmatched.
        fix_takes(R, H, M);
        EXPECT_EQ(show(M), c.after) << c.name;
    }
}

// The position in this list is the book index. Every word has at least three letters: with gaps of
// 0.2 s on both sides, a heard word of one or two letters could also be cleared by the short-word
// loop of last_take_wins and blur what the walk did.
const Tokens W = words("берег вода гора дорога лесок поле река роща сад туман");

// The skipped-word case, traced: the run is [5, 7) before book word 6. Heard 6 reads word 5. Heard
// 5 does not read word 4 but does read word 3, so word 4 is listed at the start of heard 5, 5.0 s.
// The lowest index given out is 3, so entries of 3 or more before the run are cleared, which frees
// heard 3 and 4.
TEST(LastTakeWins, BackwardWalk) {
    struct WalkCase {
        const char* name;
        std::vector<int> heard;  // book word of each heard token, -1 for a stumble
        std::string before, after;
        std::vector<std::pair<double, int>> skipped;  // (time, book word)
    } cases[] = {
        {"re-read stretch takes the book words", {0, 1, 2, 3, 4, -1, 2, 3, 4, 5},
         "0 1 2 3 4 - - - - 5", "0 1 - - - - 2 3 4 5", {}},
        {"a skipped word is listed", {0, 1, 2, 3, 4, 3, 5, 6}, "0 1 2 3 4 - - 6", "0 1 2 - - 3 5 6",
         {{5.0, 4}}},
        {"one extra heard word is stepped over", {0, 1, 2, 3, 1, 2, -1, 3, 4},
         "0 1 2 3 - - - - 4", "0 - - - 1 2 - 3 4", {}},
        {"run at the end untouched", {0, 1, 2, 1, 2}, "0 1 2 - -", "0 1 2 - -", {}},
        {"run before book word 0 untouched", {-1, 0, 1}, "- 0 1", "- 0 1", {}},
        {"a re-read that gives out nothing clears nothing", {0, 1, 2, -1, 3}, "0 1 2 - 3",
         "0 1 2 - 3", {}},
    };
    for (const auto& c : cases) {
        Tokens H;
        // The stumble is three letters long for the same reason as the words of W, and it
        // resembles none of them, so the walk has to step over it or stop at it.
        for (int w : c.heard) H.push_back(w < 0 ? U"эээ" : W[size_t(w)]);
        Matches M = marks(c.before);
        Times T = every_second(H.size());
        std::vector<Skipped> want;
        for (auto [t, w] : c.skipped) want.push_back({t, W[size_t(w)]});
        EXPECT_EQ(last_take_wins(W, H, T, M), want) << c.name;
        EXPECT_EQ(show(M), c.after) << c.name;
    }
}

TEST(LastTakeWins, ShortLoneWords) {
    // берег и ээ вода гора: the lone "и" between a matched word and an
    // unmatched one, its pause before and the gap after varied.
    const Tokens R = words("берег и вода гора"), H = words("берег и ээ вода гора");
    // The word before ends at 0.5. "и" is cleared when the pause before it is over 0.1 s and the
    // gap after it is under 0.25 s. The first case has 0.2 and 0.1; the second fails on a pause of
    // 0.05, the third on a gap of 0.3.
    struct LoneCase {
        const char* name;
        double u, v, next;  // "и" from u to v, "ээ" starts at next
        bool cleared;
    } cases[] = {
        {"cleared", 0.7, 0.8, 0.9, true},
        {"follows its predecessor closely", 0.55, 0.65, 0.75, false},
        {"long gap after it", 0.7, 0.8, 1.1, false},
    };
    for (const auto& c : cases) {
        // The backward walk changes nothing here, because "ээ" reads neither "и" nor "берег". Any
        // difference in M therefore comes from the loop over short words.
        Times T = {{0.0, 0.5}, {c.u, c.v}, {c.next, 1.2}, {1.5, 2.0}, {2.1, 2.5}};
        Matches M = marks("0 1 - 2 3");
        std::vector<Skipped> got = last_take_wins(R, H, T, M);
        EXPECT_EQ(show(M), c.cleared ? "0 - - 2 3" : "0 1 - 2 3") << c.name;
        std::vector<Skipped> want;
        if (c.cleared) want.push_back({c.u, U"и"});
        EXPECT_EQ(got, want) << c.name;
    }
}

// In the first case heard 2 "вышел" holds "тихо", which it is unlike, its predecessor is
// unmatched, and the pair "ээ вышел" comes back at 3-4 with 4 matched. In the cascade, clearing
// heard 2 is what leaves heard 3 "вон" with an unmatched predecessor, so it is cleared in turn;
// this works because the loop goes left to right and sees its own changes.
TEST(LoneWords, TailsOfEarlierTakes) {
    struct TailCase {
        const char* name;
        std::string R, H, before, after;
        std::vector<int> cleared;  // heard tokens reported as "хвост дубля"
    } cases[] = {
        {"tail before the same pair", "он тихо ушёл и лёг", "он ээ вышел ээ вышел и лёг",
         "0 - 1 - 2 3 4", "0 - - - 2 3 4", {2}},
        {"cascade", "он тихо шёл ушёл прочь лёг", "он ээ вышел вон ээ вышел вон лёг",
         "0 - 1 2 - 3 4 5", "0 - - - - 3 4 5", {2, 3}},
        {"predecessor matched", "он тихо ушёл и лёг", "он ээ вышел ээ вышел и лёг",
         "0 0 1 - 2 3 4", "0 0 1 - 2 3 4", {}},
        {"recurrence unmatched", "он тихо ушёл и лёг", "он ээ вышел ээ вышел и лёг",
         "0 - 1 - - 3 4", "0 - 1 - - 3 4", {}},
        {"book word alike", "он вышла ушёл и лёг", "он ээ вышел ээ вышел и лёг", "0 - 1 - 2 3 4",
         "0 - 1 - 2 3 4", {}},
        {"too few tokens", "он", "ээ он", "- 0", "- 0", {}},
    };
    for (const auto& c : cases) {
        Tokens R = words(c.R), H = words(c.H);
        Matches M = marks(c.before);
        Times T = every_second(H.size());
        std::vector<Lone> want;
        // The time is the token's index because every_second starts token j at j seconds. The
        // order matters too: tokens are reported as the loop meets them.
        for (int j : c.cleared) want.push_back({double(j), H[size_t(j)], "хвост дубля"});
        EXPECT_EQ(lone_words(R, H, T, M), want) << c.name;
        EXPECT_EQ(show(M), c.after) << c.name;
    }
}

TEST(LoneWords, TheRepeatedPairMustComeWithin24Tokens) {
    const Tokens R = words("он тихо ушёл");
    for (size_t d : {24, 25}) {
        // он ээ вышел, fillers, then ээ вышел again d tokens after the first вышел.
        Tokens H = words("он ээ вышел");
        Matches M = marks("0 - 1");
        // d - 2 fillers put the second "вышел" at index d + 2. The search from heard 2 stops
        // before index 27, so d = 24 lands on 26, the last index looked at, and d = 25 lands on
        // 27, just outside. The condition adds 2 to k because subtracting from the unsigned d
        // could wrap for small values.
        for (size_t k = 0; k + 2 < d; ++k) {
            H.push_back(U"мм");
            M.push_back(std::nullopt);
        }
        H.push_back(U"ээ");
        H.push_back(U"вышел");
        H.push_back(U"мм");
        M.push_back(std::nullopt);
        M.push_back(2);
        M.push_back(std::nullopt);
        std::vector<Lone> got = lone_words(R, H, every_second(H.size()), M);
        EXPECT_EQ(got.size(), d == 24 ? 1u : 0u) << d;
        EXPECT_EQ(M[2], d == 24 ? std::nullopt : std::optional<int>(1)) << d;
    }
}

TEST(LoneWords, ShortWordHandedToTheNewTake) {
    // Book "в" at 40 and "доме" at 41 after forty other words; heard 0-8 read
    // book words 31-39, 9 is a stumble.
    Tokens R(40, U"поле");
    // These three land at indices 40, 41 and 42. Heard tokens equal to their book words are passed
    // over by the loop for tails, so this case exercises only the loop for short words.
    R.push_back(U"в");
    R.push_back(U"доме");
    R.push_back(U"тишина");
    Tokens H(9, U"поле");
    Times T;
    for (int j = 0; j < 9; ++j) T.push_back({j * 0.5, j * 0.5 + 0.4});
    for (auto w : {U"ээ", U"в", U"э", U"в", U"доме", U"тишина"}) H.push_back(w);
    for (std::pair<double, double> t : {std::pair{4.5, 4.8}, {4.90, 5.00}, {5.05, 5.20}, {5.30, 5.40},
                                        {5.45, 5.90}, {6.0, 6.4}})
        T.push_back(t);
    // Heard 10 "в" holds 40, and the next matched token, heard 13, holds 41, so the word stands
    // just before a new take. Its predecessor is unmatched, so the pause before it is not checked.
    // Candidates are the last two tokens of the run: "э" does not fit, while "в" at heard 12 does
    // and ends 0.05 s before "доме", well within 0.6 s. It receives 40.
    Matches M = marks("31 32 33 34 35 36 37 38 39 - 40 - - 41 42");
    EXPECT_EQ(lone_words(R, H, T, M), (std::vector<Lone>{{4.90, U"в", "из нового дубля"}}));
    EXPECT_EQ(show(M), "31 32 33 34 35 36 37 38 39 - - - 40 41 42");
}

// The pause from 0.4 to u decides first: 0.2 s lets the word be cleared, while 0.05 s is under the
// limit of 0.15 and keeps it. The exception is "вдоме", which starts with "в" and is longer than
// "доме", so the short word counts as swallowed. "во" takes the book word over because it begins
// with the same letter and has at most three letters; "ээ" does not, and book word 1 is left
// unread.
TEST(LoneWords, ShortWordLeftToTheCut) {
    struct ShortCase {
        const char* name;
        std::string R, H;
        double u, v;  // the short word from u to v; the word before ends at 0.4
        std::string after;
        const char* reason;  // nullptr: left alone
    } cases[] = {
        {"pause before it", "поле в доме", "поле в ээ доме", 0.6, 0.7, "0 - - 2", "в вырез"},
        {"right after a matched word", "поле в доме", "поле в ээ доме", 0.45, 0.55, "0 1 - 2", nullptr},
        {"swallowed by the next word", "поле в доме", "поле в ээ вдоме", 0.45, 0.55, "0 - - 2",
         "в вырез"},
        {"что counts", "поле что доме", "поле что ээ доме", 0.6, 0.7, "0 - - 2", "в вырез"},
        {"other three-letter words do not", "поле дом доме", "поле дом ээ доме", 0.6, 0.7, "0 1 - 2",
         nullptr},
        {"a stray like word hands it over", "поле в доме", "поле в во доме", 0.6, 0.7, "0 - 1 2",
         "из нового дубля"},
    };
    for (const auto& c : cases) {
        Tokens R = words(c.R), H = words(c.H);
        // The third token starts 0.05 s after the short word in every case, below the 0.2 s limit,
        // so the gap after the word never decides the outcome.
        Times T = {{0.0, 0.4}, {c.u, c.v}, {c.v + 0.05, 0.9}, {1.0, 1.4}};
        Matches M = marks("0 1 - 2");
        std::vector<Lone> want;
        if (c.reason) want.push_back({c.u, H[1], c.reason});
        EXPECT_EQ(lone_words(R, H, T, M), want) << c.name;
        EXPECT_EQ(show(M), c.after) << c.name;
    }
}

// A narration: stretches of speech, each followed by a silence. The tokens
// of a broken-off stretch read no book word in the end; a token "x=y" is the
// heard x standing for the book word y (a misreading).
struct Stretch {
    std::string words;
    double silence = 0.12;  // after the stretch
    bool broken = false;
};

// Three parallel lists, one entry per heard token. want comes from the script alone, so it does
// not depend on the aligner or on any retake step.
struct Narrated {
    Tokens H;
    Times T;
    Matches want;
};

Narrated narrate(const Tokens& R, const std::vector<Stretch>& script) {
    Narrated n;
    double t = 0.5;
    // Next book word not yet read. It moves on only for stretches that stay, so the take after a
    // broken one starts from the same place. A read word is searched for from here onward, which
    // jumps over skipped sentences and picks the right one of two equal words. A script must keep
    // to book order: a word not found ahead runs the cursor to the end, and all later tokens get
    // no book word.
    size_t cursor = 0;
    for (const Stretch& s : script) {
        const Tokens said = words(s.words);
        for (size_t i = 0; i < said.size(); ++i) {
            const ustr& w = said[i];
            // Without a "=" find gives npos, and substr(0, npos) is the whole token, so heard and
            // read are the same word.
            const size_t eq = w.find(U'=');
            const ustr heard = w.substr(0, eq), read = eq == ustr::npos ? w : w.substr(eq + 1);
            // Length follows the heard spelling, not the book word: four letters last 0.3 s.
            const double d = 0.1 + 0.05 * double(heard.size());
            n.H.push_back(heard);
            n.T.emplace_back(t, t + d);
            // Tokens inside a stretch are 0.12 s apart; the stretch's own silence comes after its
            // last token. These gaps are what stopped_after compares.
            t += d + (i + 1 < said.size() ? 0.12 : s.silence);
            // Leaves before the cursor is touched, so the broken take uses up no book words.
            if (s.broken) {
                n.want.push_back(std::nullopt);
                continue;
            }
            while (cursor < R.size() && R[cursor] != read) ++cursor;
            n.want.push_back(cursor < R.size() ? std::optional<int>(int(cursor++)) : std::nullopt);
        }
    }
    return n;
}

// Takes broken off and read again, through the default mode's retake steps
// from the alignment on: every token of a broken take reads nothing, every
// other token its own book word. The sentence before the take ends with a
// word that the take holds a few words in; or the narrator skipped a
// sentence and the take is the start of the next one. The cough is silence
// to the recogniser; the stop after a broken take is the longest silence.
TEST(RetakeSteps, BrokenTakesLeaveTheBookWordsToTheTakesThatStay) {
    // "часы" is book word 4 and again 7. If the alignment gives 4 to the "часы" that ends a broken
    // take, the tokens after the first "часы" read words 5, 6 and 7 in order, which is the pattern
    // reads_on looks for. The other book has "мы" twice, at 1 and 12.
    const std::string clock = "в углу стояли старые часы соседи носили часы в починку каждую неделю";
    const std::string walk = "утром мы вышли из дома дорога шла через густой еловый лес потом мы увидели старую "
                             "мельницу у реки";
    const std::string first = "в углу стояли старые часы", second = "соседи носили часы в починку каждую неделю";
    const std::string road = "утром мы вышли из дома", mill = "потом мы увидели старую мельницу у реки";
    // The margin in stopped_after is 0.25 s. A take broken right after "часы" is followed by 1.8
    // s, which beats even the cough of 1.3 s by 0.5. The takes that go one word further stop for
    // only 0.8 s, less than the cough; there an unmatched token after "часы" is enough and no
    // pause is compared.
    const double cough = 1.3, pause = 0.7, none = 0.15;
    const struct {
        const char* name;
        std::string book;
        std::vector<Stretch> script;
    } cases[] = {
        {"broken after the word that follows, cough before", clock,
         {{first, cough}, {"соседи носили часы в", 0.8, true}, {second}}},
        {"broken after the word that follows, pause before", clock,
         {{first, pause}, {"соседи носили часы в", 0.8, true}, {second}}},
        {"broken after the word that follows, no pause before", clock,
         {{first, none}, {"соседи носили часы в", 0.8, true}, {second}}},
        {"broken right after the word, cough before", clock,
         {{first, cough}, {"соседи носили часы", 1.8, true}, {second}}},
        {"broken right after the word, pause before", clock,
         {{first, pause}, {"соседи носили часы", 1.8, true}, {second}}},
        {"broken right after the word, no pause before", clock,
         {{first, none}, {"соседи носили часы", 1.8, true}, {second}}},
        {"a skipped sentence, broken after two words", walk, {{road, pause}, {"потом мы", 0.9, true}, {mill}}},
        {"a skipped sentence, broken after three words", walk,
         {{road, pause}, {"потом мы увидели", 0.9, true}, {mill}}},
        {"a skipped sentence, broken after four words", walk,
         {{road, pause}, {"потом мы увидели старую", 0.9, true}, {mill}}},
        // As before the mends: the same tokens as a take broken off right
        // after the word, but the stop comes before it.
        {"a restart from the word itself", clock,
         {{"в углу стояли старые", 0.12}, {"часы", pause, true}, {"соседи носили", 1.2, true},
          {"часы соседи носили часы в починку каждую неделю"}}},
        {"a quick restart from the word next to a sentence pause", clock,
         {{"в углу стояли старые", 0.12}, {"часы", pause, true}, {"соседи носили", 0.5, true},
          {"часы соседи носили часы в починку каждую неделю"}}},
        {"a single re-read word", clock,
         {{"в углу стояли старые", 0.12}, {"часы", 0.5, true}, {"часы соседи носили часы в починку каждую неделю"}}},
        {"a misread word", clock, {{first, pause}, {"соседи носили часы в ремонт=починку каждую неделю"}}},
        {"two misread words, not read again", clock,
         {{first, pause}, {"соседи таскали=носили вещи=часы в починку каждую неделю"}}},
    };
    for (const auto& c : cases) {
        const Tokens R = words(c.book);
        const Narrated n = narrate(R, c.script);
        // The steps run in this order on one list. shift_v2 handles readings that end a run, and
        // fix_takes those with other words after them, this time with T so that pauses can decide.
        // lone_words comes last: it clears a token by finding the same pair again at a later
        // matched token, so the later take should already hold its words.
        Matches M = align(R, n.H, &n.T).M;
        shift_v2(n.H, M);
        fix_takes(R, n.H, M, n.T);
        lone_words(R, n.H, n.T, M);
        EXPECT_EQ(show(M), show(n.want)) << c.name;
    }
}

// Twenty distinct book words of four letters or more, none alike another.
const Tokens BOOK = words(
    "берег вода гора дорога лесок поле река роща сады туман ветер город дождь залив изба камень луна "
    "мост небо облако");

// Worked example: midpoints between 10 and 16 select heard 10-15. The only index they hold is 10,
// so the book is searched from 0 to 20, and one block of six gives words 5-10. The first three of
// these are found again at heard 5-7, so the old reading starts at 5. Heard 0-4, 10-15 and 16-24
// are then aligned separately, and 5-9 belong to no piece and stay unmatched.
TEST(DubsWin, NewPiecesKeepTheBookWords) {
    struct WinCase {
        const char* name;
        std::vector<int> heard;  // book word of each heard token; -1 "ммм", -2 "ннн"
        std::string before;
        Segs segs;
        // What dubs_win returns, including a span it could not use: in the overlap case the second
        // span starts at book word 8, before 11 where the first ended, so it is returned but makes
        // no piece.
        std::vector<Span> spans;
        std::string after;  // "" when M stays as it was
        // Moves single tokens on the window's edge. A midpoint of exactly 10 or 16 still belongs
        // to the window from 10 to 16, while 15.5 to 16.6 has its midpoint at 16.05 and falls out,
        // which shortens the span to 10-14.
        std::vector<std::pair<int, Times::value_type>> times = {};  // changed token times
        // With words 5-8 read and two stumbles after them, the span is stretched word by word to
        // 11, where the heard tokens run out. A mark on word 8 stops it at 9.
        std::vector<int> sentence_ends = {};                         // book tokens with mark 1
    };
    // The worked example: 0-9 read w0-w9, the new piece 10-15 reads w5-w10
    // again, 16-24 read w11-w19.
    const std::vector<int> worked = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 6, 7, 8, 9, 10,
                                     11, 12, 13, 14, 15, 16, 17, 18, 19};
    const std::string worked_before = "0 1 2 3 4 5 6 7 8 9 - - - - - 10 11 12 13 14 15 16 17 18 19";
    // A row is start, length and source position; a negative third value marks new material, here
    // from 10 to 16 s.
    const Segs worked_segs = {{0.0, 10.0, 0.0}, {10.0, 6.0, -1}, {16.0, 9.0, 10.0}};
    const std::string worked_after = "0 1 2 3 4 - - - - - 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19";
    // The pair of cases with scattered fillers sits on the size limit. The window has 9 tokens, so
    // blocks of two or more must cover max(2, 9 / 3) = 3 of them: "7 8" covers 2 and the piece is
    // dropped, "7 8 9" covers 3 and it is placed. The backward walk then steps over one filler at
    // a time to reach words 6 and 5.
    const WinCase cases[] = {
        {"worked example", worked, worked_before, worked_segs, {{10, 16, 5, 11}}, worked_after},
        {"window edges belong to the piece", worked, worked_before, worked_segs, {{10, 16, 5, 11}},
         worked_after, {{10, {9.995, 10.005}}, {15, {15.5, 16.5}}}},
        {"a token past the window by its midpoint", worked,
         "0 1 2 3 4 5 6 7 8 9 - - - - 9 10 11 12 13 14 15 16 17 18 19", worked_segs,
         {{10, 15, 5, 10}}, worked_after, {{15, {15.5, 16.6}}}},
        {"no map rows of new material", worked, worked_before, {{0.0, 25.0, 0.0}}, {}, ""},
        {"no map rows", worked, worked_before, {}, {}, ""},
        {"a new piece of two tokens", worked, worked_before, {{10.0, 2.0, -1}}, {}, ""},
        {"a new piece with no matched token", worked, "0 1 2 3 4 5 6 7 8 9 - - - - - - 11 12 13 14 15 16 17 18 19",
         worked_segs, {}, ""},
        {"to the sentence end, unread words included", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 6, 7, 8, -1, -2,
                                                         11, 12, 13, 14, 15, 16, 17, 18, 19},
         worked_before, worked_segs, {{10, 16, 5, 11}},
         "0 1 2 3 4 - - - - - 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19"},
        {"but not past a sentence end", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 6, 7, 8, -1, -2,
                                         11, 12, 13, 14, 15, 16, 17, 18, 19},
         worked_before, worked_segs, {{10, 16, 5, 9}},
         "0 1 2 3 4 - - - - - 5 6 7 8 - - 11 12 13 14 15 16 17 18 19", {}, {8}},
        {"blocks of one token do not count", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, -1, 6, -2, 7, 8, -1, -2, -1,
                                               12, 13, 14, 15, 16, 17, 18, 19},
         "0 1 2 3 4 5 6 7 8 9 - - - - - - - - 10 12 13 14 15 16 17 18 19",
         {{0.0, 10.0, 0.0}, {10.0, 9.0, -1}, {19.0, 8.0, 10.0}}, {}, ""},
        {"a third of the piece in blocks of two or more", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, -1, 6, -2, 7, 8, 9,
                                                           -2, -1, 12, 13, 14, 15, 16, 17, 18, 19},
         "0 1 2 3 4 5 6 7 8 9 - - - - - - - - 10 12 13 14 15 16 17 18 19",
         {{0.0, 10.0, 0.0}, {10.0, 9.0, -1}, {19.0, 8.0, 10.0}}, {{10, 19, 5, 12}},
         "0 1 2 3 4 - - - - - 5 - 6 - 7 8 9 10 11 12 13 14 15 16 17 18 19"},
        {"an overlapping piece is returned but not used",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 6, 7, 8, 9, 10, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
         "0 1 2 3 4 5 6 7 8 9 - - - - - 10 - - - 11 12 13 14 15 16 17 18 19",
         {{10.0, 6.0, -1}, {16.0, 4.0, -1}}, {{10, 16, 5, 11}, {16, 20, 8, 12}},
         "0 1 2 3 4 - - - - - 5 6 7 8 9 10 - - - 11 12 13 14 15 16 17 18 19"},
        {"new pieces back to back leave the old material between unread",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 6, 7, 8, 9, 10, 11, 12, 11, 12, 13, 14, 15, 16, 17, 18, 19},
         "0 1 2 3 4 5 6 7 8 9 - - - - - 10 11 12 - - 13 14 15 16 17 18 19",
         {{10.0, 6.0, -1}, {16.0, 2.0, 10.0}, {18.0, 4.0, -1}}, {{10, 16, 5, 11}, {18, 22, 11, 15}},
         "0 1 2 3 4 - - - - - 5 6 7 8 9 10 - - 11 12 13 14 15 16 17 18 19"},
    };
    for (const WinCase& c : cases) {
        Tokens H;
        for (int w : c.heard) H.push_back(w == -1 ? U"ммм" : w == -2 ? U"ннн" : BOOK[size_t(w)]);
        Times T = every_second(H.size());
        for (const auto& [j, t] : c.times) T[size_t(j)] = t;
        std::vector<int> En(BOOK.size(), 0);
        for (int i : c.sentence_ends) En[size_t(i)] = 1;
        Matches M = marks(c.before);
        // ASSERT and not EXPECT, because dubs_win indexes M by heard position and a list of the
        // wrong length would be read out of bounds.
        ASSERT_EQ(M.size(), H.size()) << c.name;
        EXPECT_EQ(dubs_win(BOOK, En, H, T, M, c.segs), c.spans) << c.name;
        // An empty after stands for an unchanged list: dubs_win returns before it resets M when no
        // piece could be placed.
        EXPECT_EQ(show(M), c.after.empty() ? c.before : c.after) << c.name;
    }
}

}  // namespace
}  // namespace slv::align
