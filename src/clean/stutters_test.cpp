// Stutters: which heard words are heard again, what confirms a stutter, and
// the cache that keeps each token's answer for the token it was made for.
#include "clean/stutters.h"

#include <gtest/gtest.h>

#include "base/jsonfile.h"
#include "clean/testing.h"
#include "recognition/script_testing.h"
#include "recognition/testing.h"

namespace slv::clean {
namespace {

using recognition::testing::Lines;
using recognition::testing::Machine;
using recognition::testing::Script;

audio::Audio drawn(const std::vector<std::pair<int, int>>& loud, int frames) {
    testing::Env e(frames);
    for (auto [a, b] : loud) e.put(a, b, -20);
    audio::Audio a = audio::Audio::from_db(e.db, {-35, -45, -60, 0.3}, 1000);
    a.data = audio::Source(std::vector<float>(size_t(frames) * 10, 0.0f), 1);
    return a;
}

struct Fixture {
    Machine box;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    test::TempDir td;
    fs::path cache = td / "h.stutters.json";
    Fixture() { recognition::device::platform().load = recognition::testing::script_loader(script); }
    void say(const std::string& text) { script->replies.push_back({{{text, 0.05, 0.3}}}); }
};

TEST(Stutters, LongMatchedWordsOverSeveralIslandsAreHeardAgain) {
    Fixture f;
    testing::Reading r;
    r.heard("перепутал", 1.0, 2.0, 0)    // two islands, the last 0.3 s: heard, confirmed
        .heard("начал", 3.0, 4.0, 1)     // five letters
        .heard("сказал", 5.0, 6.0, 2)    // last island 0.25 s: heard, two tokens
        .heard("подумал", 7.0, 8.0, 3)   // last island 0.24 s
        .heard("гуляли", 9.0, 10.0, 4)   // one island
        .heard("остановка", 11.3, 12.0, 5)  // the island before only touches it
        .heard("работал", 13.0, 14.0, std::nullopt)
        .heard("смотрел", 15.0, 16.0, 6)  // heard as another word
        .heard("побежал", 16.9, 18.0, 7);  // first island before the token
    const audio::Audio a = drawn({{100, 130}, {150, 180}, {300, 330}, {350, 380}, {500, 530}, {550, 575},
                                  {700, 730}, {750, 774}, {900, 980}, {1100, 1130}, {1150, 1180},
                                  {1300, 1330}, {1350, 1380}, {1500, 1530}, {1550, 1580},
                                  {1700, 1730}, {1750, 1780}},
                                 1900);
    f.say("перепутал");
    f.say("с казал");
    f.say("кошка");
    f.say("побежал");
    std::vector<Stutter> got;
    {
        Lines out;
        got = stutters(a, r.H, r.T, r.M, f.cache);
    }
    EXPECT_EQ(got, (std::vector<Stutter>{{0, 1.0, 1.5}, {8, 17.0, 17.5}}));
    ASSERT_EQ(f.script->heard.size(), 4u);
    EXPECT_NEAR(f.script->heard[0], 0.4, 0.002);  // the last island and its margins
    EXPECT_NEAR(f.script->heard[1], 0.35, 0.002);
    EXPECT_EQ(text::load_json(f.cache)->dump(),
              json::Value::parse(R"({"0": {"word": "перепутал", "at": 1.5}, "2": {"word": "сказал", "at": null},)"
                                 R"( "7": {"word": "смотрел", "at": null}, "8": {"word": "побежал", "at": 17.5}})")
                  .dump());

    // Nothing new: nothing heard, the cache left alone, the same answer.
    const auto stamp = fs::last_write_time(f.cache);
    recognition::_giga_forget();
    EXPECT_EQ(stutters(a, r.H, r.T, r.M, f.cache), got);
    EXPECT_EQ(f.script->heard.size(), 4u);
    EXPECT_EQ(f.script->loads.size(), 1u);
    EXPECT_EQ(fs::last_write_time(f.cache), stamp);

    // A token no longer matched keeps its entry but gives no record.
    r.M[0] = std::nullopt;
    EXPECT_EQ(stutters(a, r.H, r.T, r.M, f.cache), (std::vector<Stutter>{{8, 17.0, 17.5}}));

    // A stored time not after the first island's start gives no record.
    r.M[0] = 0;
    r.T[8] = {16.9, 18.0};
    text::save_json(f.cache, json::Value::parse(R"({"8": {"word": "побежал", "at": 16.95}})"));
    f.say("перепутал");  // tokens 0, 2 and 7 have no entry now
    EXPECT_EQ(stutters(a, r.H, r.T, r.M, f.cache), (std::vector<Stutter>{{0, 1.0, 1.5}}));
    EXPECT_EQ(f.script->heard.size(), 7u);
}

TEST(Stutters, AnEntryMadeForAnotherTokenIsHeardAgain) {
    const std::string fresh = R"({"0": {"word": "перепутал", "at": 1.5}})";
    struct Case {
        const char* name;
        std::string cache;
    };
    const Case cases[] = {
        {"another word at that index", R"({"0": {"word": "переправа", "at": 1.5}})"},
        {"a time outside the token", R"({"0": {"word": "перепутал", "at": 5.5}})"},
        {"an old entry without its word", R"({"0": 1.5})"},
        {"an entry without its time", R"({"0": {"word": "перепутал"}})"},
        {"a list", R"([1.5])"},
        {"not JSON", "{"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        testing::Reading r;
        r.heard("перепутал", 1.0, 2.0, 0);
        const audio::Audio a = drawn({{100, 130}, {150, 180}}, 300);
        test::write_text(f.cache, c.cache);
        f.say("перепутал");
        Lines out;
        EXPECT_EQ(stutters(a, r.H, r.T, r.M, f.cache), (std::vector<Stutter>{{0, 1.0, 1.5}}));
        EXPECT_EQ(f.script->heard.size(), 1u);
        EXPECT_EQ(text::load_json(f.cache)->dump(), json::Value::parse(fresh).dump());
    }
}

TEST(Stutters, AFailedHearingIsNotStoredAndIsTriedNextRun) {
    Fixture f;
    testing::Reading r;
    r.heard("перепутал", 1.0, 2.0, 0).heard("сказали", 3.0, 4.0, 1);
    const audio::Audio a = drawn({{100, 130}, {150, 180}, {300, 330}, {350, 380}}, 500);
    f.script->replies = {{{}, true}, {{{"сказали", 0.05, 0.3}}}};
    {
        Lines out;
        EXPECT_EQ(stutters(a, r.H, r.T, r.M, f.cache), (std::vector<Stutter>{{1, 3.0, 3.5}}));
        EXPECT_EQ(out.lines.back(),
                  "Не удалось распознать 1 из 2 участков записи: при следующем запуске они будут распознаны заново.");
    }
    EXPECT_FALSE(text::load_json(f.cache)->contains("0"));
    f.say("перепутал");
    Lines out;
    EXPECT_EQ(stutters(a, r.H, r.T, r.M, f.cache), (std::vector<Stutter>{{0, 1.0, 1.5}, {1, 3.0, 3.5}}));
    EXPECT_EQ(f.script->heard.size(), 3u);
}

}  // namespace
}  // namespace slv::clean
