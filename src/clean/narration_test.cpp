// The planner on a real recording: espeak-ng's narration with a retake, a
// cough and a long pause (tools/make_sound_fixtures.py), the word times its
// own word events.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "clean/plan.h"
#include "clean/testing.h"
#include "support/support.h"
#include "text/stream.h"
#include "text/tokens.h"

namespace slv::clean {
namespace {

// A word of the fixture's list, times in seconds; abandoned marks one from the take that was
// broken off, which stays unmatched and must fall inside the retake cut.
struct Word {
    std::string text;
    double start, end;
    bool abandoned;
};

TEST(Narration, RetakeAndCoughCutNoKeptWordTouched) {
    const fs::path dir = test::source_dir() / "tests" / "fixtures" / "sound";
    const nlohmann::json meta = nlohmann::json::parse(std::ifstream(dir / "narration.json"));
    std::vector<Word> words;
    for (const auto& w : meta["words"])
        words.push_back({w["text"].get<std::string>(), w["start"].get<double>(), w["end"].get<double>(),
                         w["abandoned"].get<bool>()});
    const Settings cfg = testing::settings();
    const audio::Audio a(dir / "narration.flac", cfg);
    const text::BookTokens book = text::book_tokens({text::Plain(U(meta["book"].get<std::string>()))});

    // The last take wins: the broken-off words read no book word, every other
    // word reads the next one.
    align::Tokens H;
    align::Times T;
    align::Matches M;
    std::vector<recognition::Word> W;
    // Index of the next book word. It moves on for kept words only, so the matches come out as 0,
    // 1, 2 and so on, with no hole.
    int next = 0;
    for (const Word& w : words) {
        const std::vector<ustr> t = text::tokens(U(w.text));
        ASSERT_EQ(t.size(), 1u) << w.text;
        H.push_back(t[0]);
        T.emplace_back(w.start, w.end);
        M.push_back(w.abandoned ? std::nullopt : std::optional<int>(next++));
        if (M.back()) ASSERT_EQ(book.R[size_t(*M.back())], t[0]);
        W.push_back({w.text, w.start, w.end});
    }
    // Every book word has been read, so no gap between matched neighbours has unread words and the
    // planner's branch for them is not entered.
    ASSERT_EQ(size_t(next), book.R.size());

    const Plan p = plan(a, book.R, book.En, H, T, M, cfg, W);
    auto of_kind = [&](const char* kind) {
        audio::Ops out;
        for (const audio::Cut& c : p.ops)
            if (c.kind == kind) out.push_back(c);
        return out;
    };
    // The names must be spelled as decide writes them. Trims at the two ends have the kind «хвост»
    // and are not counted here, though the last loop still checks them.
    const audio::Ops retakes = of_kind("дубль"), sounds = of_kind("звук"), pauses = of_kind("пауза");
    ASSERT_EQ(retakes.size(), 1u);
    EXPECT_EQ(retakes[0].note, "там было тихо");
    double first = 1e9, last = 0;
    for (const Word& w : words)
        if (w.abandoned) first = std::min(first, w.start), last = std::max(last, w.end);
    // The cut may be wider than the broken-off take but not narrower, or a scrap of it would stay
    // audible.
    EXPECT_LE(retakes[0].start, first);
    EXPECT_GE(retakes[0].end, last);

    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_LE(sounds[0].start, meta["cough"][0].get<double>());
    EXPECT_GE(sounds[0].end, meta["cough"][1].get<double>());

    ASSERT_EQ(pauses.size(), 1u);
    // Here the bounds turn round: the cut has to lie within the pause.
    EXPECT_GE(pauses[0].start, meta["pause"][0].get<double>());
    EXPECT_LE(pauses[0].end, meta["pause"][1].get<double>());
    EXPECT_TRUE(p.held.empty());
    EXPECT_TRUE(p.risky.empty());

    // A cut that ends exactly where a kept word starts passes.
    for (const audio::Cut& c : p.ops)
        for (const Word& w : words)
            if (!w.abandoned)
                EXPECT_TRUE(c.end <= w.start || c.start >= w.end)
                    << c.kind << " " << c.start << ".." << c.end << " touches " << w.text;
}

}  // namespace
}  // namespace slv::clean
