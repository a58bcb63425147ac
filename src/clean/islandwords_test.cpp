// Island words: tails of split words joined, cut-off last words completed,
// the word list rebuilt island by island with its cache, sounds without
// words, and islands the recogniser failed on.
#include "clean/islandwords.h"

#include <gtest/gtest.h>

#include "base/jsonfile.h"
#include "base/settings.h"
#include "clean/testing.h"
#include "recognition/script_testing.h"
#include "recognition/testing.h"

namespace slv::clean {
namespace {

using recognition::testing::Lines;
using recognition::testing::Machine;
using recognition::testing::Reply;
using recognition::testing::Script;
using Words = std::vector<Word>;

// Compares the times exactly, with no tolerance, so it also shows whether they survive being
// written to the cache and read back.
bool same_words(const Words& x, const Words& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i].text != y[i].text || x[i].start != y[i].start || x[i].end != y[i].end) return false;
    return true;
}
// Lists are compared as text so that a failing check prints both in full. std::to_string keeps six
// decimals, which hides the rounding left by sums such as 0.95 + 0.32.
std::string show(const Words& w) {
    std::string s;
    for (const Word& x : w) s += "[" + x.text + " " + std::to_string(x.start) + " " + std::to_string(x.end) + "]";
    return s;
}
// Shows the bounds and words of each island but not its failed flag, so a difference there would
// go unnoticed.
std::string show(const std::vector<IslandRecord>& got) {
    std::string s;
    for (const IslandRecord& g : got) s += "(" + std::to_string(g.u) + " " + std::to_string(g.v) + " " + show(g.words) + ")";
    return s;
}

// Each case changes one condition of the folding, starting from a tail that does fold, so the name
// tells which condition decides.
TEST(Glue, ShortTailsFoldIntoTheWordTheyEnd) {
    // The island's hearing broke off at 2.0, while the main check follows the word to 2.3.
    const IslandRecord cut{1.0, 2.0, {{"перепута", 1.5, 2.0}}};
    struct Case {
        const char* name;
        std::vector<IslandRecord> got;
        Words W;
        std::vector<IslandRecord> want;
    };
    const Words whole = {{"перепутал", 1.5, 2.3}};
    // With the main word ending at 2.2 the limit is 2.25, so a tail to 2.3 is past it. A next word
    // at 2.31 lowers the limit from 2.35 to 2.29. An end at 2.03 is not more than 0.03 after the
    // island and 2.04 is. The second of two tails begins at 2.35, too far from 2.0 but close to
    // the 2.3 that the first tail left behind.
    const Case cases[] = {
        {"tail glued", {cut, {2.1, 2.3, {}}}, whole, {{1.0, 2.3, {{"перепута", 1.5, 2.3}}}}},
        {"tail past the whole word", {cut, {2.1, 2.3, {}}}, {{"перепутал", 1.5, 2.2}}, {cut, {2.1, 2.3, {}}}},
        {"tail repeats the word", {cut, {2.1, 2.3, {{"перепутал", 2.1, 2.3}}}}, whole,
         {cut, {2.1, 2.3, {{"перепутал", 2.1, 2.3}}}}},
        {"tail begins the next word", {cut, {2.1, 2.3, {{"ло", 2.1, 2.3}}}}, {whole[0], {"лодка", 2.5, 2.9}},
         {cut, {2.1, 2.3, {{"ло", 2.1, 2.3}}}}},
        {"one letter never begins it", {cut, {2.1, 2.3, {{"л", 2.1, 2.3}}}}, {whole[0], {"лодка", 2.5, 2.9}},
         {{1.0, 2.3, {{"перепута", 1.5, 2.3}}}}},
        {"tail too close to the next word", {cut, {2.1, 2.3, {}}}, {whole[0], {"лодка", 2.31, 2.9}},
         {cut, {2.1, 2.3, {}}}},
        {"main check ends 0.03 after", {cut, {2.01, 2.03, {}}}, {{"перепутал", 1.5, 2.03}}, {cut, {2.01, 2.03, {}}}},
        {"main check ends 0.04 after", {cut, {2.01, 2.03, {}}}, {{"перепутал", 1.5, 2.04}},
         {{1.0, 2.03, {{"перепута", 1.5, 2.03}}}}},
        {"first island", {{2.1, 2.3, {}}}, whole, {{2.1, 2.3, {}}}},
        {"predecessor without words", {{1.0, 2.0, {}}, {2.1, 2.3, {}}}, whole, {{1.0, 2.0, {}}, {2.1, 2.3, {}}}},
        {"island too long", {cut, {2.1, 2.7, {}}}, {{"перепутал", 1.5, 2.7}}, {cut, {2.1, 2.7, {}}}},
        {"gap too long", {cut, {2.35, 2.5, {}}}, {{"перепутал", 1.5, 2.5}}, {cut, {2.35, 2.5, {}}}},
        {"two tails in a row", {cut, {2.1, 2.3, {}}, {2.35, 2.55, {}}}, {{"перепутал", 1.5, 2.6}},
         {{1.0, 2.55, {{"перепута", 1.5, 2.55}}}}},
        {"main check heard another word", {cut, {2.1, 2.3, {}}}, {{"лодка", 1.5, 2.3}}, {cut, {2.1, 2.3, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = show(c.got);
        EXPECT_EQ(show(glue(c.got, c.W)), show(c.want));
        // glue works on copies, so the caller's records must read the same as before.
        EXPECT_EQ(show(c.got), before);
    }
}

// Only the text may change. The comparison goes by tokens but the main check's text is taken as
// written, which is why the capital letter and the comma of the first case come through.
TEST(WholeLast, CutOffLastWordTakesTheMainCheckWord) {
    struct Case {
        const char* name;
        Words W;
        std::string want;
    };
    // In the second case the word at 1.6 wins over the closer one at 1.45 because it is listed
    // first. An end at 2.05 is not beyond 2.0 + 0.05, and a start at 1.75 is 0.25 away where less
    // than 0.2 is needed. "переправа" is longer than "перепута" and so fails on similarity alone.
    const Case cases[] = {
        {"whole word", {{"Перепутал,", 1.52, 2.3}}, "Перепутал,"},
        {"first match in list order", {{"перепутали", 1.6, 2.3}, {"перепутал", 1.45, 2.3}}, "перепутали"},
        {"two tokens", {{"перепута л", 1.52, 2.3}}, "перепута"},
        {"same token", {{"перепута", 1.52, 2.3}}, "перепута"},
        {"not longer", {{"перепуты", 1.52, 2.3}}, "перепута"},
        {"ends inside the island", {{"перепутал", 1.52, 2.05}}, "перепута"},
        {"starts too far away", {{"перепутал", 1.75, 2.3}}, "перепута"},
        {"another word", {{"переправа", 1.52, 2.3}}, "перепута"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra first word checks that only the last one is touched.
        IslandRecord g{1.0, 2.0, {{"и", 1.0, 1.2}, {"перепута", 1.5, 2.0}}};
        _whole_last(g, c.W);
        EXPECT_EQ(g.words[1].text, c.want);
        EXPECT_EQ(g.words[1].start, 1.5);
        EXPECT_EQ(g.words[1].end, 2.0);
        EXPECT_EQ(g.words[0].text, "и");
    }
    // An island without words has no last word to look at and must come back unchanged.
    IslandRecord none{1.0, 2.0, {}};
    _whole_last(none, Words{{"перепутал", 1.0, 2.3}});
    EXPECT_TRUE(none.words.empty());
}

// Covers which source each island's words come from, and what becomes of an island that ends up
// with none.
TEST(Rebuild, WordlessIslandsTakeMainCheckWordsOrBecomeSounds) {
    struct Case {
        const char* name;
        std::vector<IslandRecord> got;
        Words W;
        Words words;
        std::vector<audio::Island> sounds;
    };
    // Lasts one second, just like the wordless island of the second case below; the flag alone
    // makes the difference between keeping the main check's word and becoming a sound.
    IslandRecord failed{5.0, 6.0, {}};
    failed.failed = true;
    // In the long island "до" is cut to start at 1.0 and "тут" to end at 31.0, while "там", which
    // begins exactly at 31.0, is out. The short islands next to "кот" do not repeat it: the one of
    // 0.2 s becomes a sound, the one of 0.1 s vanishes. Where "пере" is completed, the new end is
    // 1.9 and not 2.0, since the main check's word was clipped to the island first, and the
    // emptied island is still listed as a sound.
    const Case cases[] = {
        {"own words kept, main check ignored", {{1.0, 2.0, {{"дом", 1.1, 1.5}}}}, {{"том", 1.0, 1.6}},
         {{"дом", 1.1, 1.5}}, {}},
        {"one second without words is a sound", {{1.0, 2.0, {}}}, {{"дом", 1.1, 1.5}}, {}, {{1.0, 2.0}}},
        {"long island takes the main check, clipped",
         {{1.0, 31.0, {}}},
         {{"до", 0.5, 1.2}, {"дом", 2.0, 3.0}, {"тут", 30.5, 31.5}, {"там", 31.0, 32.0}},
         {{"до", 1.0, 1.2}, {"дом", 2.0, 3.0}, {"тут", 30.5, 31.0}},
         {}},
        {"long island without main check words", {{1.0, 31.0, {}}}, {}, {}, {{1.0, 31.0}}},
        {"short island heard next door is a sound",
         {{1.0, 1.2, {}}, {1.5, 2.0, {{"кот", 1.5, 1.9}}}},
         {{"кот", 1.0, 1.2}},
         {{"кот", 1.5, 1.9}},
         {{1.0, 1.2}}},
        {"very short one is nothing",
         {{1.0, 1.1, {}}, {1.5, 2.0, {{"кот", 1.5, 1.9}}}},
         {{"кот", 1.0, 1.2}},
         {{"кот", 1.5, 1.9}},
         {}},
        {"short island takes an unheard word", {{1.0, 1.2, {}}}, {{"кот", 0.9, 1.3}}, {{"кот", 1.0, 1.2}}, {}},
        {"short island completes the word before",
         {{1.0, 1.6, {{"пере", 1.2, 1.6}}}, {1.7, 1.9, {}}},
         {{"перепутал", 1.2, 2.0}},
         {{"перепутал", 1.2, 1.9}},
         {{1.7, 1.9}}},
        {"a failed island keeps the main check's words",
         {{1.0, 2.0, {{"дом", 1.1, 1.5}}}, failed},
         {{"дом", 1.1, 1.5}, {"стоит", 5.2, 5.8}},
         {{"дом", 1.1, 1.5}, {"стоит", 5.2, 5.8}},
         {}},
        {"sorted by start",
         {{1.0, 2.0, {{"б", 1.5, 1.9}, {"а", 1.1, 1.4}}}},
         {},
         {{"а", 1.1, 1.4}, {"б", 1.5, 1.9}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recovered r = rebuild(c.got, c.W);
        EXPECT_EQ(show(r.words), show(c.words));
        EXPECT_EQ(r.sounds, c.sounds);
    }
}

// An envelope with loud stretches and silent samples behind it at 1 kHz,
// enough for snippets to be written and heard.
audio::Audio drawn(std::initializer_list<std::pair<int, int>> loud, int frames) {
    // The levels alone decide where the islands are; the samples never have to agree with them.
    testing::Env e(frames);
    for (auto [a, b] : loud) e.put(a, b, -20);
    audio::Audio a = audio::Audio::from_db(e.db, {-35, -45, -60, 0.3}, 1000);
    // A frame of 10 ms holds 10 samples at 1 kHz, so the samples cover exactly the drawn frames.
    a.data = audio::Source(std::vector<float>(size_t(frames) * 10, 0.0f), 1);
    return a;
}

// Twelve tone words 0.7 s apart written to a 9.2 s recording.
std::vector<recognition::testing::Tone> twelve_tones(const fs::path& wav) {
    // The words repeat after eight. Tones of 0.3 s leave 0.4 s of silence between them, so each
    // becomes an island of its own, and the last ends at 8.5, inside the recording.
    std::vector<recognition::testing::Tone> tones;
    for (int k = 0; k < 12; ++k)
        tones.push_back({recognition::testing::LEXICON[size_t(k % 8)], 0.5 + 0.7 * k, 0.3});
    recognition::testing::write_tones(wav, 9.2, tones);
    return tones;
}

// Opens the real file, so that here the envelope is measured from the samples and not drawn.
audio::Audio tone_audio(const fs::path& wav) {
    return audio::Audio(wav, Settings::parse("[levels]\nvoice = -35\ndrop = -45\nsilence = -60\nbreath_max = 0.3\n"));
}

// The first run must hear all twelve islands and write the cache; the second must give the same
// words from the cache alone, without output, hearing or loading.
TEST(Recover, IslandsAreHeardOnceAndCached) {
    Machine box;
    test::TempDir td;
    const std::vector<recognition::testing::Tone> tones = twelve_tones(td / "rec.wav");
    const audio::Audio a = tone_audio(td / "rec.wav");
    const Words W = {{"раз", 0.5, 0.8}, {"два", 1.2, 1.5}};
    const fs::path cache = td / "h.orphans.json";
    Recovered first;
    {
        Lines out;
        first = recover(a, W, cache);
        // Stops here on a wrong count, because the checks below index the lines and skip the
        // first.
        ASSERT_EQ(out.lines.size(), 5u);
        EXPECT_EQ(out.lines[0].rfind("Основная проверка считается на процессоре", 0), 0u);
        // A mark falls on every fifth of the 12 islands: 0/12, 5/12 and 10/12.
        EXPECT_EQ(std::vector<std::string>(out.lines.begin() + 1, out.lines.end()),
                  (std::vector<std::string>{"Уточняю слова...", "@0.00", "@0.42", "@0.83"}));
    }
    ASSERT_EQ(first.words.size(), 12u);
    for (size_t k = 0; k < 12; ++k) {
        EXPECT_EQ(first.words[k].text, tones[k].word);
        // The ends are measured from the sound, so they may be off by up to two frames.
        EXPECT_NEAR(first.words[k].start, tones[k].start, 0.02);
        EXPECT_NEAR(first.words[k].end, tones[k].start + tones[k].dur, 0.02);
    }
    EXPECT_TRUE(first.sounds.empty());
    EXPECT_EQ(box.log->heard.size(), 12u);
    std::optional<json::Value> saved = text::load_json(cache);
    ASSERT_TRUE(saved && saved->is_array() && saved->size() == 12u);
    // The order of the keys in the file is fixed as well, with u first.
    EXPECT_EQ((*saved)[0].begin().key(), "u");
    // Without a loaded model any attempt to recognise would have to load one again, and the count
    // of loads at the end would be 2.
    recognition::_giga_forget();  // a later run: the cache alone serves
    {
        Lines out;
        const Recovered again = recover(a, W, cache);
        EXPECT_TRUE(out.lines.empty());
        EXPECT_TRUE(same_words(again.words, first.words));
    }
    EXPECT_EQ(box.log->heard.size(), 12u);
    EXPECT_EQ(box.log->loads.size(), 1u);
}

// A model that hears snippets side by side gets the islands in one group and
// gives the words, progress and cache of the one-by-one hearing; when the
// group fails, each island is heard again on its own.
TEST(Recover, IslandsHeardSideBySideGiveTheWordsHeardOneByOne) {
    test::TempDir td;
    twelve_tones(td / "rec.wav");
    const audio::Audio a = tone_audio(td / "rec.wav");
    const Words W = {{"раз", 0.5, 0.8}};
    struct Heard {
        Recovered r;
        std::vector<std::string> lines;
        std::string cache;
    };
    // The log is handed out through the shared pointer because the Machine it came from is gone
    // when the lambda returns.
    auto hear = [&](bool side_by_side, int fail_at, std::shared_ptr<recognition::testing::ToneLog>& log) {
        Machine box;
        box.log->side_by_side = side_by_side;
        box.log->fail_at = fail_at;
        log = box.log;
        // Each way of hearing gets its own cache file; with a common one the later runs would find
        // everything cached and hear nothing.
        const fs::path cache = td / ("c" + std::to_string(side_by_side) + std::to_string(fail_at) + ".json");
        Lines out;
        // The parts of a braced list are evaluated from left to right, so recover has written the
        // cache before it is read here.
        Heard h{recover(a, W, cache), {}, test::read_text(cache)};
        // Leaves out the first line, which comes from loading the model, and keeps the text and
        // the progress marks.
        h.lines.assign(out.lines.begin() + 1, out.lines.end());
        return h;
    };
    std::shared_ptr<recognition::testing::ToneLog> log;
    const Heard alone = hear(false, -1, log);
    EXPECT_TRUE(log->groups.empty());
    ASSERT_EQ(alone.r.words.size(), 12u);
    for (int fail_at : {-1, 4}) {
        SCOPED_TRACE(fail_at);
        const Heard together = hear(true, fail_at, log);
        EXPECT_EQ(log->groups, std::vector<size_t>{12});
        // Failing at index 4, the group has heard five islands when it breaks off; all twelve are
        // then heard one by one, which makes 17.
        EXPECT_EQ(log->heard.size(), fail_at < 0 ? 12u : 5u + 12u);
        EXPECT_TRUE(same_words(together.r.words, alone.r.words));
        EXPECT_EQ(together.lines, alone.lines);
        // Compared as raw text, so the cache must not show which way the islands were heard.
        EXPECT_EQ(together.cache, alone.cache);
    }
}

// Nothing is left to hear, yet without a cache file the early return is not taken and an empty
// list is written. The main check's word disappears, since words are only ever taken within
// islands.
TEST(Recover, NoIslandsGiveAnEmptyCache) {
    Machine box;
    test::TempDir td;
    const audio::Audio a = drawn({}, 200);
    Lines out;
    const Recovered r = recover(a, Words{{"дом", 0.5, 0.9}}, td / "c.json");
    EXPECT_TRUE(r.words.empty());
    EXPECT_TRUE(r.sounds.empty());
    EXPECT_EQ(out.lines.back(), "Уточняю слова...");
    EXPECT_EQ(test::read_text(td / "c.json"), "[]");
}

// A reply counts its times from the start of the snippet, which begins up to 0.05 s before the
// island, so words have to be shifted and then clipped to the island.
TEST(Recover, WordsArePlacedFromTheSnippetStart) {
    Machine box;
    auto script = std::make_shared<Script>();
    recognition::device::platform().load = recognition::testing::script_loader(script);
    test::TempDir td;
    // Islands 0.02 .. 0.5 (snippet from 0) and 1.0 .. 1.5 (snippet from 0.95)
    // and one of 23 s that is never sent.
    const audio::Audio a = drawn({{2, 50}, {100, 150}, {200, 2500}}, 2600);
    // In the second snippet "два" at 0.01 .. 0.2 becomes 0.96 .. 1.15 and is cut to start at 1.0;
    // "три" at 0.32 .. 0.7 becomes 1.27 .. 1.65 and is cut to end at 1.5. In the first, "раз"
    // would start at 0.01, before the island at 0.02.
    script->replies = {{{{"раз", 0.01, 0.3}}}, {{{"два", 0.01, 0.2}, {"три", 0.32, 0.7}}}};
    Lines out;
    const Recovered r = recover(a, Words{{"долгий", 3.0, 4.0}}, td / "c.json");
    EXPECT_EQ(show(r.words), show({{"раз", 0.02, 0.3}, {"два", 1.0, 1.15}, {"три", 1.27, 1.5}, {"долгий", 3.0, 4.0}}));
    // Two snippets for three islands: the word in the long one comes from the main check.
    EXPECT_EQ(script->heard.size(), 2u);
    const json::Value c = *text::load_json(td / "c.json");
    // The long island is cached without words, so it does not count as missing in the next run.
    EXPECT_EQ(c[2]["words"].size(), 0u);
    EXPECT_EQ(c[0]["u"].get<double>(), 0.02);
}

// Three runs share one cache: the first fails on the middle island, the second hears only that
// one, the third hears nothing.
TEST(Recover, AFailedIslandIsNotCachedAndIsHeardNextTime) {
    Machine box;
    recognition::testing::Env gpu{{"SLV_GIGA_DEV", "gpu"}};
    box.torch.cuda = true;
    auto script = std::make_shared<Script>();
    recognition::device::platform().load = recognition::testing::script_loader(script);
    script->dev_fails = {"cuda"};
    test::TempDir td;
    const audio::Audio a = drawn({{100, 150}, {200, 250}, {300, 350}}, 400);
    // The replies serve the processor only, since the attempt on the card fails before one is
    // used. The second reply is a failure, so the island at 2.0 is left without words.
    script->replies = {{{{"раз", 0.05, 0.55}}}, {{}, true}, {{{"три", 0.05, 0.55}}}};
    const Words W = {{"раз", 1.0, 1.5}, {"два", 2.0, 2.5}, {"три", 3.0, 3.5}};
    const fs::path cache = td / "c.json";
    {
        Lines out;
        const Recovered r = recover(a, W, cache);
        // The graphics card fails: the island is heard again on the processor.
        EXPECT_EQ(script->devices, (std::vector<std::string>{"cuda", "cpu", "cpu", "cpu"}));
        EXPECT_EQ(script->loads, (std::vector<std::string>{"cuda", "cpu"}));
        bool moved = false, said = false;
        for (const std::string& l : out.lines) {
            moved |= l.rfind("Видеокарта не справилась", 0) == 0;
            said |= l == "Не удалось распознать 1 из 3 участков записи: при следующем запуске они будут "
                         "распознаны заново.";
        }
        EXPECT_TRUE(moved);
        EXPECT_TRUE(said);
        // The island not heard keeps what the main check heard there.
        EXPECT_EQ(show(r.words), show(W));
        EXPECT_TRUE(r.sounds.empty());
    }
    // The entry after the first starts at 3.0, so the island at 2.0 is missing from the file and
    // not stored with an empty list.
    const json::Value c = *text::load_json(cache);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1]["u"].get<double>(), 3.0);
    // A single reply is enough if only the missing island is asked for.
    script->replies = {{{{"два", 0.05, 0.55}}}};
    {
        Lines out;
        // Run without main check words, so "два" can only come from hearing the island now, and
        // the other two only from the cache.
        const Recovered r = recover(a, {}, cache);
        EXPECT_EQ(show(r.words), show(W));
    }
    // Four attempts in the first run and one in this.
    EXPECT_EQ(script->heard.size(), 5u);
    EXPECT_EQ(text::load_json(cache)->size(), 3u);
    const size_t heard = script->heard.size();
    // The cache is complete now, so the count must not grow.
    recover(a, {}, cache);
    EXPECT_EQ(script->heard.size(), heard);
}

// In turn: an object in place of the list, numbers in place of records, a record without words, a
// word without its end, a start given as text, and no JSON at all.
TEST(Recover, ACacheOfTheWrongShapeCountsAsMissing) {
    const char* bad[] = {
        "{\"u\": 1.0}",
        "[1, 2]",
        "[{\"u\": 1.0, \"v\": 1.5}]",
        "[{\"u\": 1.0, \"v\": 1.5, \"words\": [[\"раз\", 1.0]]}]",
        "[{\"u\": \"1.0\", \"v\": 1.5, \"words\": []}]",
        "не JSON",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        Machine box;
        auto script = std::make_shared<Script>();
        recognition::device::platform().load = recognition::testing::script_loader(script);
        test::TempDir td;
        // The island is 1.0 .. 1.5, the same bounds as in several of the bad entries, so an entry
        // accepted by mistake would be found and the island not heard.
        const audio::Audio a = drawn({{100, 150}}, 200);
        test::write_text(td / "c.json", text);
        // The snippet starts at 0.95, so this reply lands exactly on 1.0 .. 1.5.
        script->replies = {{{{"раз", 0.05, 0.55}}}};
        Lines out;
        const Recovered r = recover(a, {}, td / "c.json");
        EXPECT_EQ(show(r.words), show({{"раз", 1.0, 1.5}}));
        // The bad file has been replaced by one that reads back as a single record.
        EXPECT_EQ(islands_from_json(*text::load_json(td / "c.json"))->size(), 1u);
    }
}

}  // namespace
}  // namespace slv::clean
