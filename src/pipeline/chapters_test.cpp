// The save run's chapter files, channels and format, on a small rendered
// clean copy of a two-chapter book.
#include <gtest/gtest.h>

#include <sndfile.h>

#include "audio/testing.h"
#include "host/out.h"
#include "os/os.h"
#include "pipeline/run.h"
#include "support/support.h"
#include "text/stream.h"

namespace slv::pipeline {

namespace {

// Samples a second for each channel: the 4 s clean copy has 32000 frames.
const int SR = 8000;

// The clean copy: speech-like noise with a quiet second between the chapters.
void write_clean_copy(const fs::path& p, int channels = 1) {
    // Samples of the channels are interleaved, so lengths and positions are multiplied by
    // `channels`, and the loop below quiets whole frames. In mono it scales samples 12000 up to
    // 20000, that is 1.5 to 2.5 s, about 70 dB down.
    std::vector<float> x = audio::testing::noise(4 * SR * channels, 0.3f);
    for (size_t i = size_t(1.5 * SR) * channels; i < size_t(2.5 * SR) * channels; ++i) x[i] *= 0.0003f;
    audio::testing::write_sound(p, SR, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_24, x);
}

// A run that has rendered `out`: the covered part is the whole book, or its
// second chapter only.
Run rendered(const fs::path& dir, const std::string& recording, bool whole_book, const std::string& settings = "") {
    Run r;
    r.x.audio = recording;
    // The guard is built from `r.x`, so the recording's path has to be in place by now.
    r.guard.emplace(r.x);
    r.cfg = Config::parse(settings);
    r.out = dir / os::u8path("Книга чистовик.wav");
    write_clean_copy(r.out);
    text::BookStreams b = text::book_streams({text::Heading(U"Глава 1. Начало"),
                                              text::Plain(U"Раз два три четыре пять шесть семь."),
                                              text::Heading(U"Глава 2. Конец"),
                                              text::Plain(U"Восемь девять десять одиннадцать двенадцать.")});
    r.full = audio::sections(b.R, b.En, b.O);
    // Section starts count words of the whole book. `full` keeps that numbering even when only
    // chapter 2 is covered, while R, En and O below are cut to begin at `r.start`.
    const int64_t second = r.full.at(1).start;
    r.start = whole_book ? 0 : second;
    r.R.assign(b.R.begin() + r.start, b.R.end());
    r.En.assign(b.En.begin() + r.start, b.En.end());
    r.O.assign(b.O.begin() + r.start, b.O.end());
    // Heard exactly as written: H equals R, so word i is matched to place i in the loop below.
    r.H = r.R;
    for (int64_t i = 0; i < int64_t(r.R.size()); ++i) {
        r.M.push_back(int(i));
        // Each chapter's words share 1.3 s evenly, on either side of the quiet second: chapter 1
        // from 0.1 to 1.4 s, chapter 2 from 2.6 to 3.9 s. `k` is the word's place in its chapter
        // and `n` the chapter's length. With chapter 2 alone, `start` equals `second`, so no word
        // counts as the first part and k equals i.
        const bool first_part = r.start + i < second;
        const int64_t k = first_part ? i : r.start + i - second, n = first_part ? second : int64_t(b.R.size()) - second;
        const double t0 = first_part ? 0.1 : 2.6, len = 1.3 / double(n);
        r.T.emplace_back(t0 + len * double(k), t0 + len * double(k + 1));
    }
    r.tmap = {{0, 4, 0}};
    return r;
}

// Runs the stage and returns the lines it put out. An exception goes on to the caller, but the
// sink is taken off first on both ways out, since it refers to the local `lines`.
std::vector<std::string> run_stage(Run& r) {
    std::vector<std::string> lines;
    host::capture_out([&](std::string_view s) { lines.emplace_back(s); });
    try {
        chapters_stage(r);
    } catch (...) {
        host::capture_out({});
        throw;
    }
    host::capture_out({});
    return lines;
}

// True only when the stage ends with an ExitRequest carrying the OVERWRITE text. A stage that
// finishes gives false; an exit value that is not a string makes std::get throw, so the test fails
// instead of passing for the wrong reason.
bool refused(Run& r) {
    try {
        run_stage(r);
    } catch (const ExitRequest& e) {
        return std::get<std::string>(e.value) == OVERWRITE;
    }
    return false;
}

}  // namespace

// The cases share one folder. Each writes the clean copy anew through rendered() and removes what
// it leaves, so that an `exists` check cannot be met by a file of the case before.
TEST(Chapters, FilesAndNamesOfASaveRun) {
    test::TempDir d;
    const std::string rec = os::u8text(d / os::u8path("запись.flac"));
    {
        pipeline::Run r = rendered(d.path(), rec, true);
        const fs::path whole = r.out;
        const fs::path f1 = audio::section_file(whole, 1, r.full[0].name), f2 = audio::section_file(whole, 2, r.full[1].name);
        EXPECT_TRUE(run_stage(r).empty());
        ASSERT_EQ(r.files.size(), 2u);
        EXPECT_EQ(r.files[0].path, f1);
        EXPECT_EQ(r.files[1].path, f2);
        // The border between the chapters has to fall in the quiet second, clear of the words on
        // both sides.
        EXPECT_GT(r.files[1].start, 1.5);
        EXPECT_LT(r.files[1].start, 2.5);
        EXPECT_TRUE(fs::exists(f1) && fs::exists(f2));
        EXPECT_FALSE(fs::exists(whole));  // keep_whole is false when absent
        EXPECT_EQ(r.out, whole);
        fs::remove(f1), fs::remove(f2);
    }
    {
        pipeline::Run r = rendered(d.path(), rec, true, "[output]\nkeep_whole = true\n");
        run_stage(r);
        EXPECT_EQ(r.files.size(), 2u);
        EXPECT_TRUE(fs::exists(r.out));
        for (const auto& f : r.files) fs::remove(f.path);
    }
    {
        // Within one chapter the clean copy takes the chapter's name.
        pipeline::Run r = rendered(d.path(), rec, false);
        // The expected name is worked out before the stage runs, because the stage changes
        // `r.out`. Section numbers start at 1 and `full` at 0, so chapter 2 is full[1].
        const fs::path named = audio::section_file(r.out, 2, r.full[1].name);
        run_stage(r);
        EXPECT_TRUE(r.files.empty());
        EXPECT_EQ(r.out, named);
        EXPECT_TRUE(fs::exists(named));
        fs::remove(named);
    }
    for (const char* s : {"[output]\nby_sections = false\n", ""}) {
        pipeline::Run r = rendered(d.path(), rec, true, s);
        // The empty settings string stands for the check run; the other case is a save run with
        // chapter files turned off.
        r.x.plan_only = *s == 0;  // a check run touches nothing either
        const fs::path whole = r.out;
        run_stage(r);
        EXPECT_TRUE(r.files.empty());
        EXPECT_EQ(r.out, whole);
        EXPECT_TRUE(fs::exists(whole));
        fs::remove(whole);
    }
}

// An earlier run's chapter file given as the recording is never written over:
// not by a new chapter file, not by the renamed clean copy, and nothing of
// the new chapter files is written before the refusal.
TEST(Chapters, GuardOnEveryChapterFile) {
    test::TempDir d;
    const fs::path whole = d / os::u8path("Книга чистовик.wav");
    for (bool whole_book : {true, false}) {
        for (int chapter : {1, 2}) {
            // With only chapter 2 covered, no file is made for chapter 1, so there is nothing to
            // clash with.
            if (!whole_book && chapter == 1) continue;
            // Used only for the chapter names, from which the earlier run's file name is built.
            pipeline::Run probe = rendered(d.path(), "x.wav", whole_book);
            const fs::path earlier = audio::section_file(whole, chapter, probe.full[size_t(chapter - 1)].name);
            for (const std::string& ext : {".wav", ".mp3"}) {
                SCOPED_TRACE(os::u8text(earlier) + " " + ext);
                std::string rec = os::u8text(earlier);
                // Swaps the four bytes of ".wav" for `ext`. The same name with .mp3 must be
                // refused as well, though the stage would write a .wav.
                rec = rec.substr(0, rec.size() - 4) + ext;
                pipeline::Run r = rendered(d.path(), rec, whole_book);
                EXPECT_TRUE(refused(r));
                EXPECT_TRUE(fs::exists(whole));
                EXPECT_TRUE(r.files.empty());
                size_t n = 0;
                for (auto it = fs::directory_iterator(d.path()); it != fs::directory_iterator(); ++it) ++n;
                // The one file is the clean copy. The recording is never created on disk, so the
                // refusal has to come from its path alone.
                EXPECT_EQ(n, 1u);
            }
        }
    }
}

TEST(Chapters, ChannelsThenFormat) {
    test::TempDir d;
    pipeline::Run r = rendered(d.path(), os::u8text(d / os::u8path("запись.wav")), true);
    r.x.channels = "stereo";
    r.x.format = "flac";
    std::vector<std::string> lines = run_stage(r);
    ASSERT_EQ(r.files.size(), 2u);
    // Files are made stereo while still .wav and converted afterwards. By now the paths end in
    // .flac, so the expected lines join the stem with the earlier extension.
    const std::vector<std::string> want = {"Стерео: " + os::u8text(r.files[0].path.stem()) + ".wav",
                                           "Стерео: " + os::u8text(r.files[1].path.stem()) + ".wav",
                                           "Сохраняю в FLAC..."};
    EXPECT_EQ(lines, want);
    for (const auto& f : r.files) {
        EXPECT_EQ(f.path.extension(), ".flac");
        EXPECT_EQ(audio::testing::read_sound(f.path).info.channels, 2);
        // replace_extension changes the path in place, so it works on a copy.
        fs::path wav = f.path;
        EXPECT_FALSE(fs::exists(wav.replace_extension(".wav")));
    }
}

}  // namespace slv::pipeline
