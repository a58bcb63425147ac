// Book preparation and alignment: the covered part of the book and the
// check run's book text.
#include <gtest/gtest.h>

#include "base/utf.h"
#include "book/book.h"
#include "host/out.h"
#include "os/os.h"
#include "pipeline/run.h"
#include "support/support.h"
#include "text/tokens.h"

namespace slv::pipeline {

namespace {

const char* const BOOK =
    "Глава 1\n\n"
    "Старик ловил неводом рыбу, старуха пряла свою пряжу.\n\n"
    "Глава 2\n\n"
    "Раз он в море закинул невод, пришёл невод с одною тиной. Он в другой раз закинул невод.\n";

// What a test sees of one alignment: the run after the stage, the lines put out on the way, and
// the text of the UserError that ended it. `error` stays empty when the stage went through, so it
// is checked before the run is read.
struct Aligned {
    std::vector<std::string> lines;
    pipeline::Run r;
    std::string error;
};

// The second chapter as heard, word after word, 0.4 s each.
Aligned align_run(const fs::path& book, const fs::path& svc, bool check, const std::string& heard) {
    Aligned o;
    pipeline::Run& r = o.r;
    r.x.book = os::u8text(book);
    r.x.plan_only = check;
    // `svc` is the start of a file name, not a folder: with d/"a" the check run's book text is "a
    // книга.txt" beside it.
    r.svc = svc;
    r.paras = book::read_book(book);
    // Starts are 0.4 s apart and each word lasts 0.3 s: word 0 takes 0 to 0.3, word 1 takes 0.4 to
    // 0.7.
    double t = 0;
    for (const ustr& tok : text::tokens(from_utf8(heard))) {
        r.H.push_back(tok);
        r.T.emplace_back(t, t + 0.3);
        t += 0.4;
    }
    host::capture_out([&](std::string_view s) { o.lines.emplace_back(s); });
    try {
        alignment_stage(r);
    } catch (const UserError& e) {
        o.error = e.what();
    }
    // The sink refers to the local `o`, so it is taken off before the function returns.
    host::capture_out({});
    return o;
}

}  // namespace

TEST(Alignment, CoveredPartAndTheWholeBook) {
    test::TempDir d;
    test::write_text(d / os::u8path("книга.txt"), BOOK);
    Aligned o = align_run(d / os::u8path("книга.txt"), d / "a", false,
                          "Раз он в море закинул невод пришёл невод с одною тиной он в другой раз закинул невод");
    const pipeline::Run& r = o.r;
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.lines, std::vector<std::string>{"Сверяю с текстом..."});
    ASSERT_EQ(r.full.size(), 2u);
    EXPECT_EQ(r.full[1].name, U"Глава 2");
    // Only chapter 2 is heard, so R holds fewer words than the whole book counted in `nbook`.
    EXPECT_GT(r.nbook, int64_t(r.R.size()));
    EXPECT_GE(r.start, r.full[1].start);
    EXPECT_EQ(r.R.size(), r.En.size());
    EXPECT_EQ(r.O.size(), r.R.size());
    EXPECT_EQ(r.Op.size(), r.R.size());
    ASSERT_EQ(r.M.size(), r.H.size());
    // Every heard word reads the book word it is.
    for (size_t j = 0; j < r.H.size(); ++j) {
        // M[j] may be empty, and reading it then is undefined, hence the ASSERT first. Its value
        // counts from the start of R, the covered part, not from the start of the book.
        ASSERT_TRUE(r.M[j]) << j;
        EXPECT_EQ(r.R[size_t(*r.M[j])], r.H[j]) << j;
    }
    EXPECT_FALSE(fs::exists(d / os::u8path("a книга.txt")));  // a save run keeps no book text
}

TEST(Alignment, CheckRunBookTextAndAStrangerRecording) {
    test::TempDir d;
    test::write_text(d / os::u8path("книга.txt"), BOOK);
    const std::string heard = "Раз он в море закинул невод пришёл невод с одною тиной";
    Aligned o = align_run(d / os::u8path("книга.txt"), d / "a", true, heard);
    ASSERT_EQ(o.error, "");
    const std::string saved = test::read_text(d / os::u8path("a книга.txt"));
    // rfind from position 0 can match only there, so this tests how the text begins.
    EXPECT_EQ(saved.rfind("#selvarin-book 1", 0), 0u);

    // A check run on its own book text leaves that file as it is.
    test::write_text(d / os::u8path("a книга.txt"),
                     "#selvarin-book 1\n# Глава 2\nРаз он в море  закинул невод, пришёл невод с одною тиной.\n");
    const std::string own = test::read_text(d / os::u8path("a книга.txt"));
    align_run(d / os::u8path("a книга.txt"), d / "a", true, heard);
    EXPECT_EQ(test::read_text(d / os::u8path("a книга.txt")), own);

    // The prefix "b" keeps this run apart from the files of the runs above.
    Aligned none = align_run(d / os::u8path("книга.txt"), d / "b", true, "совсем другие слова тут звучат целый день подряд");
    EXPECT_EQ(none.error, "Запись не похожа на этот текст: совпадений не нашлось.");
}

}  // namespace slv::pipeline
