#include "audio/channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <tuple>

#include "audio/testing.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::audio {
namespace {

using Chans = std::vector<std::vector<float>>;  // samples per channel

// Takes the frame count from the first channel, so there must be at least one channel and the
// others must be no shorter. Two empty channels give no samples, yet wav() still declares two
// channels from the outer size.
std::vector<float> interleaved(const Chans& c) {
    std::vector<float> w;
    for (size_t i = 0; i < c[0].size(); ++i)
        for (const auto& ch : c) w.push_back(ch[i]);
    return w;
}

// 32-bit float is the default because it stores the samples unrounded, which lets the tests
// compare frames for exact equality.
void wav(const fs::path& p, const Chans& c, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    testing::write_sound(p, 8000, int(c.size()), format, interleaved(c));
}

// The amplitude is also the phase, so tones of different loudness are not scaled copies of each
// other and a mix-up of channels shows. Zero gives silence.
std::vector<float> tone(float amp, size_t n = 100, double step = 0.3) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = amp * float(std::sin(double(i) * step + amp));
    return v;
}

// Level 0.5 on the first `on` frames of 100.
std::vector<float> steps(size_t on) {
    std::vector<float> v(100, 0.0f);
    std::fill(v.begin(), v.begin() + long(on), 0.5f);
    return v;
}

// Adds in float in the order of `which` and divides once, as the conversion does with its live
// channels in rising order. Another order or double sums could differ in the last bit and fail the
// exact comparison.
std::vector<float> mean(const Chans& c, std::vector<int> which) {
    std::vector<float> out;
    for (size_t i = 0; i < c[0].size(); ++i) {
        float s = 0;
        for (int k : which) s += c[size_t(k)][i];
        out.push_back(s / float(which.size()));
    }
    return out;
}

TEST(Channels, MonoAndStereo) {
    test::TempDir dir;
    // Energy goes with the square of the amplitude: 0.004 beside 0.3 is about 0.0002 of the
    // loudest, far below the hundredth, while 0.3 beside 0.5 is about 0.36 and counts as live.
    const auto L = tone(0.5f), R = tone(0.3f), faint = tone(0.004f), zero = std::vector<float>(100, 0.0f);
    const Chans six_one = {faint, faint, faint, R, faint, faint};
    const Chans six_two = {faint, L, faint, faint, R, faint};
    const Chans six_all = {L, R, tone(0.2f), tone(0.1f), tone(0.45f), tone(0.25f)};
    // A hundredth of 25 is exactly 0.25, so the second channel sits on the limit and must still be
    // mixed in.
    const Chans edge = {steps(100), steps(1)};  // energies 25 and 0.25
    const Chans below = {steps(100), tone(0.0f)};
    struct Case {
        const char* what;
        Chans in;
        const char* want;
        Chans out;
    };
    const Case cases[] = {
        {"a faint second channel: the first alone", {L, faint}, "mono", {L}},
        {"a dead channel", below, "mono", {steps(100)}},
        {"exactly a hundredth: the mean", edge, "mono", {mean(edge, {0, 1})}},
        {"digital silence: the mean", {zero, zero}, "mono", {zero}},
        {"two live channels: the mean", {L, R}, "mono", {mean({L, R}, {0, 1})}},
        {"six channels, one live", six_one, "mono", {R}},
        {"six channels, two live: their mean", six_two, "mono", {mean(six_two, {1, 4})}},
        {"six live channels: the mean of all", six_all, "mono", {mean(six_all, {0, 1, 2, 3, 4, 5})}},
        {"six channels to stereo: the first two", six_all, "stereo", {L, R}},
        {"mono to stereo", {L}, "stereo", {L, L}},
        {"no frames", {{}, {}}, "mono", {{}}},
    };
    for (const Case& c : cases) {
        const fs::path p = dir.path() / u8"Книга — 03 Начало.wav";
        wav(p, c.in);
        EXPECT_TRUE(channels::convert(p, c.want)) << c.what;
        const testing::Read r = testing::read_sound(p);
        EXPECT_EQ(r.frames, interleaved(c.out)) << c.what;
        // The channel count needs its own check, since equal interleaved samples do not prove it:
        // the case without frames reads back empty whatever the layout.
        EXPECT_EQ(r.info.channels, int(c.out.size())) << c.what;
        // Nothing beside it: the temporary file went with the rename.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << c.what;
    }
}

TEST(Channels, PcmSamplesPassUnchanged) {
    // A single channel taken or doubled keeps every step of 16-bit PCM,
    // both full scales included.
    test::TempDir dir;
    std::vector<float> loud(4000), faint = tone(0.001f, 4000);
    // Signs alternate and the magnitude falls by one 16-bit step per pair: 1, -1, 32767/32768,
    // -32767/32768 and so on.
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = float((i % 2 ? -1.0 : 1.0) * (1.0 - double(i / 2) / 32768.0));
    loud[1] = -1.0f;
    const fs::path p = dir / "a.wav";
    struct Case {
        Chans in;
        const char* want;
        Chans out;
    };
    for (const Case& c : {Case{{loud, faint}, "mono", {loud}}, Case{{loud}, "stereo", {loud, loud}}}) {
        SCOPED_TRACE(c.want);
        wav(p, c.in, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        // The expected samples come from the written file, not from `loud`: +1.0 has no 16-bit
        // code, so the first write already changes it. What is compared is the effect of the
        // conversion alone.
        const std::vector<float> in = testing::read_sound(p).frames;
        ASSERT_TRUE(channels::convert(p, c.want));
        const testing::Read r = testing::read_sound(p);
        std::vector<float> want;
        // Stepping by the input's channel count lands on channel 0 of each frame, and the inner
        // loop repeats that sample for each output channel.
        for (size_t i = 0; i < in.size(); i += c.in.size())
            for (size_t k = 0; k < c.out.size(); ++k) want.push_back(in[i]);
        EXPECT_EQ(r.frames, want);
    }
}

TEST(Channels, KeepsRateAndFormatAndLeavesLayoutsAlone) {
    test::TempDir dir;
    const fs::path p = dir / "a.wav";
    wav(p, {tone(0.5f), tone(0.4f)}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(channels::convert(p, "mono"));
    const SF_INFO m = testing::read_sound(p).info;
    EXPECT_EQ(std::tuple(m.samplerate, m.channels, m.format), std::tuple(8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));

    const std::pair<Chans, const char*> alone[] = {
        {{tone(0.5f)}, "mono"}, {{tone(0.5f), tone(0.2f)}, "stereo"}, {{tone(0.5f), tone(0.2f)}, "same"}};
    for (const auto& [in, want] : alone) {
        wav(p, in);
        // A rewrite that produced the same bytes could show only in the modification time, so both
        // are kept.
        const auto before = fs::last_write_time(p);
        const std::string bytes = test::read_text(p);
        EXPECT_FALSE(channels::convert(p, want)) << want;
        EXPECT_EQ(test::read_text(p), bytes);
        EXPECT_EQ(fs::last_write_time(p), before);
    }
    // The file is looked at first, whatever is wanted.
    EXPECT_THROW(channels::convert(dir.path() / u8"нет.wav", "same"), Error);
}

TEST(Channels, PickTheOnlyLiveChannel) {
    test::TempDir dir;
    const fs::path p = dir / "a.wav";
    const auto L = tone(0.5f), faint = tone(0.004f);
    // One channel gives none because a pick needs at least two; without frames both channels count
    // as live, which also gives none. The index counts from 0.
    const std::pair<Chans, std::optional<int>> cases[] = {
        {{L}, std::nullopt},
        {{faint, L}, 1},
        {{L, L}, std::nullopt},
        {{{}, {}}, std::nullopt},
        {{faint, faint, L, faint}, 2},
        {{faint, L, faint, L}, std::nullopt},
    };
    for (const auto& [in, want] : cases) {
        wav(p, in);
        EXPECT_EQ(channels::_pick(p), want) << in.size();
    }
}

// ffmpeg first on the search path: records its arguments, makes its output
// and ends with $FAKE_STATUS when that is set. On Windows the stand-in
// program does the same when FAKE_LOG is set.
class FakeFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir / "bin");
        if (os::WIN) {
            fs::copy_file(testing::fake_ffmpeg_dir() / "ffmpeg.exe", dir / "bin" / "ffmpeg.exe");
        } else {
            // The arguments are logged before the status is looked at, so a failing run leaves a
            // log too. The loop ends with the last argument, which is where convert() puts the
            // output path.
            test::write_text(dir / "bin" / "ffmpeg",
                             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_LOG\"\n"
                             "if [ -n \"$FAKE_STATUS\" ]; then exit \"$FAKE_STATUS\"; fi\n"
                             "for a; do last=$a; done\necho made > \"$last\"\n");
            // Without the execute permission the search along PATH would not run the script.
            fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
        }
        path = os::getenv("PATH");
        os::setenv("PATH", (dir / "bin").string() + os::PATH_SEP + path.value_or(""));
        os::setenv("FAKE_LOG", (dir / "log").string());
        os::unsetenv("FAKE_STATUS");
    }
    // Also undoes a PATH changed inside a test, even when a failed assertion ended that test
    // early.
    void TearDown() override {
        if (path) os::setenv("PATH", *path);
        os::unsetenv("FAKE_STATUS");
        os::unsetenv("FAKE_LOG");
    }
    std::string log() { return fs::exists(dir / "log") ? test::read_text(dir / "log") : "(not run)"; }

    test::TempDir dir;
    std::optional<std::string> path;
};

TEST_F(FakeFfmpeg, ArgumentsAndTheSourceDeleted) {
    const fs::path wav = dir.path() / u8"Книга — 03 Начало.wav";
    for (const char* fmt : {"mp3", "flac"}) {
        // Written anew in each round because convert() deletes its source. The content need not be
        // real audio, as convert() hands on the path without opening the file.
        test::write_text(wav, "RIFF");
        const fs::path got = convert(wav, fmt);
        const std::string out = (dir.path() / u8"Книга — 03 Начало.").string() + fmt;
        EXPECT_EQ(got.string(), out);
        const std::string rate = std::string(fmt) == "mp3" ? "-b:a\n320k\n" : "";
        // ffmpeg writes beside the target, under a name that ends in the
        // target's extension; the finished file is renamed.
        const std::string args = log(), head = "-loglevel\nerror\n-y\n-i\n" + wav.string() + "\n" + rate;
        ASSERT_EQ(args.substr(0, head.size()), head);
        // The last character dropped is the newline that ends the log.
        const std::string part = args.substr(head.size(), args.size() - head.size() - 1);
        EXPECT_EQ(part.substr(0, out.size() + 1), out + ".");
        EXPECT_TRUE(part.ends_with(std::string(".part.") + fmt)) << part;
        EXPECT_FALSE(fs::exists(os::u8path(part)));
        EXPECT_FALSE(fs::exists(wav));
        EXPECT_EQ(test::read_text(got), "made\n");
    }
}

TEST_F(FakeFfmpeg, FailuresKeepTheWav) {
    const fs::path wav = dir / "a.wav";
    test::write_text(wav, "RIFF");
    os::setenv("FAKE_STATUS", "3");
    // Caught by hand rather than with EXPECT_THROW so that the status carried by the exception can
    // be checked.
    try {
        convert(wav, "flac");
        ADD_FAILURE() << "a failed conversion passed";
    } catch (const ConvertFailed& e) {
        EXPECT_EQ(e.status, 3);
    }
    EXPECT_TRUE(fs::exists(wav));
    os::unsetenv("FAKE_STATUS");

    // Into its own format the source would be deleted: refused before ffmpeg runs.
    fs::remove(dir / "log");
    for (const char* fmt : {"wav", "WAV"}) {
        EXPECT_THROW(convert(wav, fmt), Error);
        EXPECT_EQ(log(), "(not run)");
        EXPECT_EQ(test::read_text(wav), "RIFF");
    }

    // With PATH naming a folder that does not exist, no ffmpeg can be found. ConvertFailed would
    // pass here as well, since it derives from Error.
    os::setenv("PATH", (dir / "none").string());
    EXPECT_THROW(convert(wav, "mp3"), Error);
    EXPECT_TRUE(fs::exists(wav));
}

// Under Wine the stand-in ffmpeg converts (through libsndfile), and there is
// no ffprobe: the MP3 is read back through libsndfile and its first frame's
// header.
int mp3_kbps(const std::string& b) {
    // Skips an ID3 tag, whose size is stored in four bytes of seven bits each: sizes 0, 0, 2, 1
    // mean 2 * 128 + 1 = 257, so the audio starts at 10 + 257 = 267.
    size_t at = 0;
    if (b.compare(0, 3, "ID3") == 0 && b.size() >= 10)
        at = 10 + ((size_t(b[6] & 0x7F) << 21) | (size_t(b[7] & 0x7F) << 14) | (size_t(b[8] & 0x7F) << 7) |
                   size_t(b[9] & 0x7F));
    static const int MPEG1_L3[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    // The casts matter where char is signed, as 0xFF would otherwise compare as -1. The mask
    // ignores the lowest bit, so 0xFA and 0xFB both pass; 0 means no such header was found.
    if (at + 3 > b.size() || (unsigned char)b[at] != 0xFF || ((unsigned char)b[at + 1] & 0xFE) != 0xFA) return 0;
    // The upper four bits select the rate: 0xE0 gives index 14, which is 320.
    return MPEG1_L3[(unsigned char)b[at + 2] >> 4];
}

TEST(Ffmpeg, RealMp3AndFlac) {
    std::optional<test::PathFront> fake;
    if (os::WIN) fake.emplace(testing::fake_ffmpeg_dir());
    test::TempDir dir;
    std::vector<float> w;
    for (int i = 0; i < 44100; ++i) {
        w.push_back(float(0.4 * std::sin(i * 0.05)));
        w.push_back(float(0.2 * std::sin(i * 0.02)));
    }
    testing::write_sound(dir / "a.wav", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, w);
    // Read before the conversion deletes the WAV. It holds the samples after rounding to 16 bits,
    // which lossless FLAC must return exactly.
    const std::vector<float> pcm = testing::read_sound(dir / "a.wav").frames;

    const fs::path flac = convert(dir / "a.wav", "flac");
    EXPECT_EQ(flac, dir / "a.flac");
    EXPECT_FALSE(fs::exists(dir / "a.wav"));
    const testing::Read f = testing::read_sound(flac);
    EXPECT_EQ(std::tuple(f.info.samplerate, f.info.channels, f.info.format & SF_FORMAT_TYPEMASK),
              std::tuple(44100, 2, SF_FORMAT_FLAC));
    EXPECT_EQ(f.frames, pcm);

    testing::write_sound(dir / "a.wav", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, w);
    const fs::path mp3 = convert(dir / "a.wav", "mp3");
    EXPECT_EQ(mp3, dir / "a.mp3");
    // MP3 is lossy, so the stream's properties are compared and not its samples.
    if (os::WIN) {
        const testing::Read m = testing::read_sound(mp3);
        EXPECT_EQ(std::tuple(m.info.samplerate, m.info.channels, m.info.format),
                  std::tuple(44100, 2, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III));
        EXPECT_EQ(mp3_kbps(test::read_text(mp3)), 320);
        return;
    }
    const auto r = os::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,bit_rate",
                            "-of", "default=noprint_wrappers=1", mp3.string()});
    EXPECT_EQ(r.out, "codec_name=mp3\nsample_rate=44100\nchannels=2\nbit_rate=320000\n");
}

}  // namespace
}  // namespace slv::audio
