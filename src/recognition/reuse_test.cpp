// Reuse of the check run: words carried through the assembly map, new pieces
// and unmatched islands recognised, the caches written, and every case in
// which the check run does not fit.
#include "recognition/reuse.h"

#include <gtest/gtest.h>

#include "base/jsonfile.h"
#include "base/py.h"
#include "base/settings.h"
#include "recognition/islandcache.h"
#include "recognition/recognize.h"
#include "recognition/testing.h"

namespace slv::recognition {
namespace {

using testing::Lines;
using testing::Machine;
using testing::Tone;

// One set of levels for all tests: Checked and the tests must split the same sound into the same
// islands, or the stored ones would not match.
const Settings& levels() {
    static const Settings cfg =
        Settings::parse("[levels]\nvoice = -35\ndrop = -45\nsilence = -60\nbreath_max = 0.3\n");
    return cfg;
}

// Builds the list form that the caches and the check run use, one [text, start, end] per word.
json::Value words(std::initializer_list<std::tuple<std::string, double, double>> w) {
    json::Value a = json::Value::array();
    for (auto& [t, s, e] : w) a.push_back(json::Value::array({t, s, e}));
    return a;
}

// Times are shown with two decimals, the precision that _move rounds to, so one string comparison
// covers text, order and times.
std::string show(const std::vector<Word>& w) {
    std::string s;
    for (const Word& x : w) s += "[" + x.text + " " + py::fixed(x.start, 2) + " " + py::fixed(x.end, 2) + "]";
    return s;
}

// The file must exist and hold a valid word list, since both results are dereferenced unchecked.
std::vector<Word> cached(const fs::path& f) { return *words_from_json(*text::load_json(f)); }

// The checked recording: four tone words in 8 s, and what the check run kept.
struct Checked {
    test::TempDir td;
    fs::path rec = td / "checked.wav", cache = td / "cache";
    json::Value prev;
    // Plays the part of a finished check run. The words are written down by hand, but the islands
    // come from the real audio, so their edges are exactly those reuse_check will find.
    Checked() {
        testing::write_tones(rec, 8, {{"раз", 1.0, 0.4}, {"два", 3.0, 0.4}, {"три", 5.0, 0.4}, {"четыре", 7.0, 0.4}});
        const json::Value G = words({{"раз", 1.0, 1.4}, {"два", 3.0, 3.4}, {"три", 5.0, 5.4}, {"четыре", 7.0, 7.4}});
        json::Value isl = json::Value::array();
        const audio::Audio a(rec, levels());
        size_t k = 0;
        for (const audio::Island& i : audio::islands(a)) {
            json::Value r = json::Value::object();
            r["u"] = i.start;
            r["v"] = i.end;
            // Pairs islands with words by position, so the levels must yield exactly one island
            // per tone, in the order of G. If a tone were added, its word would have to be added
            // to G as well.
            r["words"] = json::Value::array({G[k++]});
            isl.push_back(r);
        }
        prev = json::Value::object();
        prev["dur"] = 8.0;
        prev["G"] = G;
        // Two words only and with other spelling, so that the second list cannot be mistaken for
        // the main one.
        prev["W"] = words({{"Раз,", 1.0, 1.4}, {"три", 5.0, 5.4}});
        prev["islands"] = isl;
        prev["stutters"] = json::Value::parse(R"({"1": {"word": "два", "at": null}})");
    }
    // Reads the recording to build the name, so the file must exist by then and must not change
    // afterwards.
    fs::path file(const fs::path& r, const std::string& kind) const { return cache / (fingerprint(r) + kind); }
};

TEST(Reuse, AnAssembledRecordingKeepsTheCheckedWordsAndHearsTheNewPiece) {
    Machine box;
    Checked c;
    // Kept 0 .. 4, a new take of 2 s, kept 4 .. 8 of the checked recording.
    const fs::path rec = c.td / "assembled.wav";
    testing::write_tones(rec, 10,
                         {{"раз", 1.0, 0.4}, {"два", 3.0, 0.4}, {"пять", 4.8, 0.4}, {"три", 7.0, 0.4},
                          {"четыре", 9.0, 0.4}});
    const audio::Audio a(rec, levels());
    // Each row is start in the new recording, length, start in the checked one, with -1 for new
    // sound. The last row shifts by 6 - 4 = 2 s: "три" goes from 5.0 to 7.0 and "четыре" from 7.0
    // to 9.0.
    const align::Segs map = {{0, 4, 0}, {4, 2, -1}, {6, 4, 4}};
    {
        Lines out;
        ASSERT_TRUE(reuse_check(rec, a, c.prev, map, c.cache, true));
    }
    const std::vector<Word> G = cached(c.file(rec, ".gigaam.json"));
    ASSERT_EQ(G.size(), 5u);
    // The kept words are compared exactly because they are only moved. The third is left out, as
    // it comes from the recogniser and is checked below with a tolerance.
    EXPECT_EQ(show({G[0], G[1], G[3], G[4]}), "[раз 1.00 1.40][два 3.00 3.40][три 7.00 7.40][четыре 9.00 9.40]");
    EXPECT_EQ(G[2].text, "пять");
    EXPECT_NEAR(G[2].start, 4.8, 0.02);
    // "Раз," stays and "три" moves by 2 s. Nothing is added for the new take, since this list is
    // carried over and not recognised.
    EXPECT_EQ(show(cached(c.file(rec, ".whisper.json"))), "[Раз, 1.00 1.40][три 7.00 7.40]");
    EXPECT_FALSE(fs::exists(c.file(rec, ".stutters.json")));  // searched afresh after an assembly
    const auto isl = islands_from_json(*text::load_json(c.file(rec, ".orphans.json")));
    ASSERT_TRUE(isl && isl->size() == 5u);
    EXPECT_EQ(show((*isl)[3].words), "[три 7.00 7.40]");
    ASSERT_EQ((*isl)[2].words.size(), 1u);
    EXPECT_EQ((*isl)[2].words[0].text, "пять");
    // The new piece and its island: the only sound the recogniser heard.
    ASSERT_EQ(box.log->heard.size(), 2u);
    // The piece is heard first, with its full 2 s: the words of new pieces are collected before
    // the islands are gone through.
    EXPECT_NEAR(box.log->heard[0], 2.0, 0.01);
}

TEST(Reuse, TheCheckedRecordingItselfIsNotHeardAgain) {
    Machine box;
    Checked c;
    const audio::Audio a(c.rec, levels());
    Lines out;
    ASSERT_TRUE(reuse_check(c.rec, a, c.prev, std::nullopt, c.cache, false));
    // Nothing heard and no model loaded: with every island matched, even loading would be wasted
    // time.
    EXPECT_TRUE(box.log->heard.empty());
    EXPECT_TRUE(box.log->loads.empty());
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(show(cached(c.file(c.rec, ".gigaam.json"))), show(*words_from_json(c.prev["G"])));
    // Compared as a whole value, since the stutters must come through unchanged.
    EXPECT_EQ(*text::load_json(c.file(c.rec, ".stutters.json")), c.prev["stutters"]);
    EXPECT_EQ(islands_from_json(*text::load_json(c.file(c.rec, ".orphans.json")))->size(), 4u);
    EXPECT_FALSE(fs::exists(c.file(c.rec, ".whisper.json")));  // second check off for this run
}

TEST(Reuse, ACheckRunThatDoesNotFitIsRefused) {
    Machine box;
    Checked c;
    const audio::Audio a(c.rec, levels());  // 8 s
    // Makes a minimal check run that would be accepted, then replaces one key, or removes it when
    // given null.
    auto with = [&](const char* key, json::Value v) {
        json::Value p = json::Value::object();
        p["dur"] = 8.0;
        p["G"] = json::Value::array();
        if (v.is_null())
            p.erase(key);
        else
            p[key] = v;
        return p;
    };
    struct Case {
        const char* name;
        std::optional<json::Value> prev;
        std::optional<align::Segs> map;
        bool ok;
    };
    // The limit of 0.05 s is approached from both sides: 8 - 7.94 = 0.06 is refused and 8 - 7.96 =
    // 0.04 accepted, and a piece may likewise end at 8.04 but not at 8.06. In the last case the 8
    // s recording is not compared with the 4 s at all, because with a map only the kept pieces
    // have to fit.
    const Case cases[] = {
        {"no check run", std::nullopt, std::nullopt, false},
        {"an empty one", json::Value::object(), std::nullopt, false},
        {"without words", with("G", nullptr), std::nullopt, false},
        {"without duration", with("dur", nullptr), std::nullopt, false},
        {"0.06 s longer", with("dur", 7.94), std::nullopt, false},
        {"0.04 s longer", with("dur", 7.96), std::nullopt, true},
        {"a piece 0.06 s past the end", with("dur", 8.0), align::Segs{{0, 8.06, 0}}, false},
        {"a piece 0.04 s past the end", with("dur", 8.0), align::Segs{{0, 8.04, 0}}, true},
        {"a longer recording with a map", with("dur", 4.0), align::Segs{{0, 4, 0}, {4, 4, -1}}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Cleared so that a file from an accepted case is not taken for one written by a refused
        // case.
        fs::remove_all(c.cache);
        Lines out;
        EXPECT_EQ(reuse_check(c.rec, a, k.prev, k.map, c.cache, true), k.ok);
        EXPECT_EQ(fs::exists(c.file(c.rec, ".gigaam.json")), k.ok);
    }
}

TEST(Reuse, WordsMoveWithTheirPiece) {
    // Out of order on purpose, to show that _move sorts by itself. The midpoints are 1.0 for "а",
    // 2.5 for "б", 4.0 for "в" and 5.75 for "г".
    const std::vector<Word> W = {{"б", 2.0, 3.0}, {"а", 0.5, 1.5}, {"в", 3.5, 4.5}, {"г", 5.5, 6.0}};
    struct Case {
        const char* name;
        align::Segs segs;
        std::string want;
    };
    // In the first case the stretch ends at 2.5, just where "б" has its midpoint, so only "а" is
    // taken; in the second it starts there and "б" is taken with its first half cut away. In the
    // third the same stretch is used twice and "г" appears both times, in the order of the map and
    // not of time.
    const Case cases[] = {
        {"midpoint at the end is left out", {{10, 2.5, 0}}, "[а 10.50 11.50]"},
        {"midpoint at the start is taken, clipped at both ends", {{10, 2, 2.5}}, "[б 10.00 10.50][в 11.00 12.00]"},
        {"map order, a word once per piece", {{20, 2, 5}, {0, 3, 0}, {30, 2, 5}},
         "[г 20.50 21.00][а 0.50 1.50][б 2.00 3.00][г 30.50 31.00]"},
        {"new material takes nothing", {{0, 10, -1}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(_move(W, c.segs)), c.want);
    }
}

TEST(Reuse, IslandsMatchWithinThreeHundredthsAmongFourCandidates) {
    Machine box;
    Checked c;
    const audio::Audio a(c.rec, levels());
    struct Case {
        const char* name;
        double shift;  // of every checked island's start and end
        size_t extra;  // checked islands just before each one, all off by 0.05
        size_t heard;
    };
    // A shift of 0.02 lies within the limit of 0.03 and nothing is heard; at 0.04 all four islands
    // miss. Three decoys leave the true record as the fourth and last candidate, while a fourth
    // decoy pushes it out of reach.
    const Case cases[] = {
        {"0.02 s off", 0.02, 0, 0},
        {"0.04 s off", 0.04, 0, 4},
        {"three decoys before", 0.0, 3, 0},
        {"four decoys before", 0.0, 4, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        box.log->heard.clear();
        json::Value prev = c.prev;
        json::Value isl = json::Value::array();
        for (const json::Value& r : c.prev["islands"]) {
            for (size_t n = 0; n < k.extra; ++n) {
                json::Value d = r;
                // At most 0.0299 s early, so the search begins at the decoys and they use up its
                // candidates. Their ends are 0.05 s off, so none of them can match.
                d["u"] = r["u"].get<double>() - 0.0299 + 0.001 * double(n);
                d["v"] = r["v"].get<double>() + 0.05;
                isl.push_back(d);
            }
            json::Value s = r;
            s["u"] = r["u"].get<double>() + k.shift;
            s["v"] = r["v"].get<double>() + k.shift;
            isl.push_back(s);
        }
        prev["islands"] = isl;
        Lines out;
        ASSERT_TRUE(reuse_check(c.rec, a, prev, std::nullopt, c.cache, false));
        EXPECT_EQ(box.log->heard.size(), k.heard);
    }
}

TEST(Reuse, IslandWordsArePlacedFromTheSnippetsRealStart) {
    Machine box;
    test::TempDir td;
    const fs::path rec = td / "rec.wav";
    // The first word begins 0.02 s into the recording, where a snippet has hardly any room to
    // start earlier; its times must still come out on the recording's own time line.
    testing::write_tones(rec, 3, {{"раз", 0.02, 0.4}, {"три", 1.5, 0.4}});
    const audio::Audio a(rec, levels());
    // The empty list matters: it switches the island part on with nothing to match, so both
    // islands are heard. Without the key that part would be skipped.
    json::Value prev = json::Value::parse(R"({"dur": 3.0, "G": [], "islands": []})");
    Lines out;
    ASSERT_TRUE(reuse_check(rec, a, prev, std::nullopt, td / "cache", false));
    const auto isl = islands_from_json(*text::load_json(td / "cache" / (fingerprint(rec) + ".orphans.json")));
    ASSERT_TRUE(isl && isl->size() == 2u);
    ASSERT_EQ((*isl)[0].words.size(), 1u);
    EXPECT_NEAR((*isl)[0].words[0].start, 0.02, 0.011);
    EXPECT_NEAR((*isl)[0].words[0].end, 0.42, 0.011);
    EXPECT_NEAR((*isl)[1].words[0].end, 1.9, 0.011);
}

TEST(Reuse, NewPiecesUseTheModelThatIsCurrentNow) {
    Machine box;
    testing::Env gpu{{"SLV_GIGA_DEV", "gpu"}};
    box.torch.cuda = true;
    // The recogniser fails on the graphics card, which forces the move to the processor during the
    // first piece.
    box.log->dev_fails = {"cuda"};
    test::TempDir td;
    const fs::path rec = td / "rec.wav";
    testing::write_tones(rec, 6, {{"раз", 0.5, 0.4}, {"два", 3.5, 0.4}});
    const audio::Audio a(rec, levels());
    // Both pieces are new, so the short duration is not held against them, and without islands the
    // two pieces are all there is to hear.
    json::Value prev = json::Value::parse(R"({"dur": 1.0, "G": []})");
    Lines out;
    ASSERT_TRUE(reuse_check(rec, a, prev, align::Segs{{0, 3, -1}, {3, 3, -1}}, td / "cache", false));
    EXPECT_EQ(box.log->loads, (std::vector<std::string>{"cuda", "cpu"}));
    // The first piece is tried on the card and repeated on the processor; the second goes straight
    // to the processor. A model kept from before the loop would have shown "cuda" a second time.
    EXPECT_EQ(box.log->devices, (std::vector<std::string>{"cuda", "cpu", "cpu"}));
    const std::vector<Word> G = cached(td / "cache" / (fingerprint(rec) + ".gigaam.json"));
    ASSERT_EQ(G.size(), 2u);
    EXPECT_EQ(G[0].text + " " + G[1].text, "раз два");
    // The word lies 0.5 s into a piece that starts at 3 s, so the piece's start must have been
    // added.
    EXPECT_NEAR(G[1].start, 3.5, 0.02);
}

TEST(Reuse, AnIslandTheRecogniserFailsOnIsLeftToTheIslandSearch) {
    Machine box;
    box.log->dev_fails = {"cpu"};
    Checked c;
    const audio::Audio a(c.rec, levels());
    json::Value prev = c.prev;
    // One stored record is taken away, so exactly one of the four islands finds no match and goes
    // to the failing recogniser.
    prev["islands"].erase(1);
    Lines out;
    ASSERT_TRUE(reuse_check(c.rec, a, prev, std::nullopt, c.cache, false));
    // The failed island is left out of the file rather than stored as empty, so a later run can
    // tell that it still has to be heard.
    EXPECT_EQ(islands_from_json(*text::load_json(c.file(c.rec, ".orphans.json")))->size(), 3u);
    // The "1 из 1" counts islands that were sent to the recogniser; the three matched ones are not
    // part of it.
    EXPECT_EQ(out.lines.back(),
              "Не удалось распознать 1 из 1 участков записи: при следующем запуске они будут распознаны заново.");
}

TEST(Reuse, ACheckRunOfTheWrongShapeIsAnError) {
    Machine box;
    Checked c;
    const audio::Audio a(c.rec, levels());
    // One fault in each: a word without its end, a duration given as text, an island without
    // words. Each must be raised as an error and not returned as false, which stands for a check
    // run that does not fit.
    for (const char* text : {R"({"dur": 8.0, "G": [["раз", 1.0]]})", R"({"dur": "8", "G": []})",
                             R"({"dur": 8.0, "G": [], "islands": [{"u": 1.0, "v": 1.4}]})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(reuse_check(c.rec, a, json::Value::parse(text), std::nullopt, c.cache, false), Error);
    }
}

}  // namespace
}  // namespace slv::recognition
