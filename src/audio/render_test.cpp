// The clean copy, sample by sample, on short recordings at 1000 Hz (a level
// frame is 10 sample frames, a fade of 5 ms is 5).
#include "audio/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/audio.h"
#include "audio/testing.h"
#include "support/support.h"

namespace slv::audio {
namespace {

using testing::read_sound;
using testing::settings;
using testing::noise;
using testing::write_sound;

constexpr int SR = 1000;

// Five seconds of speech-loud noise; from 2.0 to 3.5 s a faint room at −100 dB.
std::vector<float> recording(bool room = true) {
    std::vector<float> x = noise(5 * SR, 0.5f, 1);
    if (room) {
        const std::vector<float> r = noise(1500, 1e-5f, 2);
        std::copy(r.begin(), r.end(), x.begin() + 2000);
    }
    return x;
}

struct Fixture {
    test::TempDir dir;
    std::vector<float> src;
    int ch;
    Audio a;
    Fixture(std::vector<float> x, int channels = 1, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
        : src(x), ch(channels), a(write(dir / "in.wav", x, channels, format), settings()) {
        a.path = dir / "in.wav";
    }
    static fs::path write(const fs::path& p, const std::vector<float>& x, int ch, int format) {
        write_sound(p, SR, ch, format, x);
        return p;
    }
    // Source frames [i, j) with the fades of a kept piece.
    std::vector<float> piece(int64_t i, int64_t j, int64_t F) const {
        std::vector<float> out(src.begin() + i * ch, src.begin() + j * ch);
        const int64_t n = j - i;
        if (n > 2 * F)
            for (int64_t k = 0; k < F; ++k) {
                const float g = F == 1 ? 0.0f : float(k) / float(F - 1);
                for (int c = 0; c < ch; ++c) out[k * ch + c] *= g, out[(n - 1 - k) * ch + c] *= g;
            }
        return out;
    }
    std::vector<float> frames(int64_t i, int64_t j) const { return {src.begin() + i * ch, src.begin() + j * ch}; }
};

std::vector<float> cat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Cut cut(double s, double e, double keep) { return {s, e, keep, "", "пауза"}; }

TEST(Render, TimeMapAndDuration) {
    Fixture f(recording());
    struct Case {
        Ops ops;
        TimeMap tmap;
        double duration;
    };
    const Case cases[] = {
        {{}, {{0, 5.0, 0.0}}, 5.0},
        {{cut(0, 1.0, 0.5)}, {{1.0, 5.0, 0.5}}, 4.5},
        // Overlapping cuts leave no piece between them, but each adds its pause.
        {{cut(1, 2, 0.1), cut(1.5, 2.5, 0.2)}, {{0, 1, 0}, {2.5, 5.0, 1.0 + 0.1 + 0.2}}, 3.8},
        {{cut(1, 2, 0), cut(2, 3, 0)}, {{0, 1, 0}, {3, 5.0, 1.0}}, 3.0},
        {{cut(4.0, 6.0, 0)}, {{0, 4.0, 0}}, 4.0},
        // A pause shorter than a sample period inserts nothing; start = end lengthens.
        {{cut(2.0, 2.0, 0.0004)}, {{0, 2.0, 0}, {2.0, 5.0, 2.0}}, 5.0},
        {{cut(2.0, 2.0, 0.5)}, {{0, 2.0, 0}, {2.0, 5.0, 2.5}}, 5.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops.size());
        const Rendered check = render(f.a, c.ops, settings(), std::nullopt);
        EXPECT_EQ(check.tmap, c.tmap);
        EXPECT_DOUBLE_EQ(check.duration, c.duration);
        const fs::path out = f.dir / "out.wav";
        const Rendered saved = render(f.a, c.ops, settings(), out);
        EXPECT_EQ(saved.tmap, check.tmap);
        EXPECT_EQ(saved.duration, check.duration);
        EXPECT_EQ(read_sound(out).info.frames, static_cast<int64_t>(c.duration * SR + 0.5));
    }
}

TEST(Render, FadesAndRoomTone) {
    Fixture f(recording());
    const fs::path out = f.dir / "out.wav";
    // The room is the first second whose level frames all lie under −85 dB:
    // frames 201 to 300, source frames 2010 to 3009.
    const std::vector<float> room = f.frames(2010, 3010);
    auto tone = [&](int64_t n) {
        std::vector<float> t;
        while (int64_t(t.size()) < n) t.insert(t.end(), room.begin(), room.begin() + std::min<int64_t>(1000, n - t.size()));
        return t;
    };
    render(f.a, {cut(1.0, 1.5, 0.25), cut(1.5, 1.7, 2.5)}, settings(), out);
    const auto r = read_sound(out);
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(r.frames, cat({f.piece(0, 1000, 5), tone(250), tone(2500), f.piece(1700, 5000, 5)}));
    EXPECT_EQ(r.frames[0], 0.0f);
    EXPECT_EQ(r.frames[1], f.src[1] * 0.25f);
    EXPECT_EQ(r.frames[5], f.src[5]);
    EXPECT_EQ(r.frames[999], 0.0f);

    // F = 1: only the first and last frames of a piece become zero.
    render(f.a, {}, settings(0.001), out);
    std::vector<float> one = f.src;
    one.front() = one.back() = 0.0f;
    EXPECT_EQ(read_sound(out).frames, one);
    // Pieces of 2F frames or fewer keep their edges; no fade leaves all.
    render(f.a, {cut(0.01, 4.99, 0)}, settings(), out);
    EXPECT_EQ(read_sound(out).frames, cat({f.frames(0, 10), f.frames(4990, 5000)}));
    render(f.a, {}, settings(0), out);
    EXPECT_EQ(read_sound(out).frames, f.src);
}

TEST(Render, FadeOutAcrossReadChunks) {
    // Pieces are read in chunks of 2^18 frames: here the last chunk holds two
    // frames and the fade-out begins in the one before.
    Fixture f(noise((1 << 18) + 2, 0.5f, 4), 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    render(f.a, {}, settings(), f.dir / "out.wav");
    EXPECT_EQ(read_sound(f.dir / "out.wav").frames, f.piece(0, (1 << 18) + 2, 5));
}

TEST(Render, SilenceWithoutRoomAndChannelsTogether) {
    std::vector<float> x = recording(false);
    Fixture mono(x);
    render(mono.a, {cut(1.0, 2.0, 0.3)}, settings(), mono.dir / "out.wav");
    EXPECT_EQ(read_sound(mono.dir / "out.wav").frames,
              cat({mono.piece(0, 1000, 5), std::vector<float>(300, 0.0f), mono.piece(2000, 5000, 5)}));

    // Stereo: the room keeps its channel pairs, fades scale both alike.
    std::vector<float> st(2 * x.size());
    const std::vector<float> r = recording(true);
    for (size_t i = 0; i < x.size(); ++i) st[2 * i] = r[i], st[2 * i + 1] = -r[i] / 2;
    Fixture f(st, 2);
    render(f.a, {cut(0.5, 1.0, 0.1)}, settings(), f.dir / "out.wav");
    const auto got = read_sound(f.dir / "out.wav");
    EXPECT_EQ(got.info.channels, 2);
    EXPECT_EQ(got.frames, cat({f.piece(0, 500, 5), f.frames(2010, 2110), f.piece(1000, 5000, 5)}));
}

TEST(Render, SampleFormatOfTheCopy) {
    const std::vector<float> x = recording();
    struct Case {
        const char* name;
        int format, copy;
    };
    for (const Case& c : {Case{"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_PCM_16},
                          Case{"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, SF_FORMAT_PCM_24},
                          Case{"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, SF_FORMAT_PCM_24},
                          Case{"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_PCM_24},
                          Case{"in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, SF_FORMAT_PCM_24},
                          Case{"in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, SF_FORMAT_PCM_24}}) {
        SCOPED_TRACE(c.name);
        test::TempDir d;
        write_sound(d / c.name, SR * 8, 1, c.format, x);
        Audio a(d / c.name, settings());
        a.path = d / c.name;
        render(a, {cut(0.1, 0.2, 0.05)}, settings(), d / "out.wav");
        EXPECT_EQ(read_sound(d / "out.wav").info.format, SF_FORMAT_WAV | c.copy);
        // Without the recording's path: 24-bit PCM.
        a.path.reset();
        render(a, {}, settings(), d / "out.wav");
        EXPECT_EQ(read_sound(d / "out.wav").info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    }
}

// Loud samples of every PCM step up to both full scales, and noise.
std::vector<float> loud(int bits) {
    const double step = std::ldexp(1.0, 1 - bits);
    std::vector<float> x = noise(3 * SR, 0.999f, 7);
    for (int k = 0; k < 400; ++k) {
        x[size_t(k)] = float(1.0 - (k + 1) * step);  // 1 − step is the largest value
        x[size_t(400 + k)] = float(-1.0 + k * step);
    }
    return x;
}

TEST(Render, CopiesTheRecordingExactly) {
    // With no cut and no fade the clean copy holds the recording's samples,
    // the loudest included.
    struct Case {
        const char* name;
        int format, bits;
    };
    for (const Case& c : {Case{"16-bit", SF_FORMAT_PCM_16, 16}, Case{"24-bit", SF_FORMAT_PCM_24, 24},
                          Case{"float", SF_FORMAT_FLOAT, 24}}) {
        SCOPED_TRACE(c.name);
        for (int ch : {1, 2}) {
            std::vector<float> x = loud(c.bits);
            if (ch == 2) {
                std::vector<float> st;
                for (float v : x) st.insert(st.end(), {v, -v});
                x = st;
            }
            test::TempDir d;
            write_sound(d / "in.wav", SR, ch, SF_FORMAT_WAV | c.format, x);
            Audio a(d / "in.wav", settings(0));
            a.path = d / "in.wav";
            render(a, {}, settings(0), d / "out.wav");
            const auto in = read_sound(d / "in.wav"), out = read_sound(d / "out.wav");
            EXPECT_EQ(out.info.format, SF_FORMAT_WAV | c.format);
            ASSERT_EQ(out.frames.size(), in.frames.size());
            size_t moved = 0;
            for (size_t i = 0; i < in.frames.size(); ++i) moved += out.frames[i] != in.frames[i];
            EXPECT_EQ(moved, 0u) << "of " << in.frames.size();
        }
    }
}

TEST(Render, LoudMp3ClipsNeverWraps) {
    // A square wave at 0.98 decodes with overshoots past full scale; the
    // 24-bit copy holds them clipped to full scale, never turned over.
    test::TempDir d;
    const int sr = 44100;
    std::vector<float> sq(size_t(sr) * 2);
    for (size_t i = 0; i < sq.size(); ++i) sq[i] = (i / 50) % 2 ? 0.98f : -0.98f;
    write_sound(d / "sq.wav", sr, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, sq);
    testing::encode(d / "sq.wav", d / "sq.mp3", {"-b:a", "128k"});
    const std::vector<float> decoded = decode(d / "sq.mp3").samples;
    ASSERT_GT(*std::max_element(decoded.begin(), decoded.end()), 1.0f) << "the fixture does not overshoot";

    Audio a(d / "sq.mp3", settings(0));
    a.path = d / "sq.mp3";
    render(a, {}, settings(0), d / "out.wav");
    const auto out = read_sound(d / "out.wav");
    EXPECT_EQ(out.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    ASSERT_EQ(out.frames.size(), decoded.size());
    size_t flipped = 0, off = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        const float want = std::clamp(decoded[i], -1.0f, 1.0f);
        flipped += std::abs(decoded[i]) > 0.5f && (out.frames[i] > 0) != (decoded[i] > 0);
        off += std::abs(out.frames[i] - want) > 1.5e-7f;
    }
    EXPECT_EQ(flipped, 0u);
    EXPECT_EQ(off, 0u);
}

TEST(Render, ContainerBySize) {
    // 10156.25 s of 48 kHz stereo is exactly 3.9e9 bytes at four bytes a sample.
    EXPECT_FALSE(needs_rf64(10156.25, 48000, 2));
    EXPECT_TRUE(needs_rf64(10156.26, 48000, 2));
    EXPECT_TRUE(needs_rf64(20312.6, 48000, 1));
    Fixture f(recording());
    EXPECT_THROW(render(f.a, {}, Settings::parse("[cuts]\nmode = \"v4\"\n"), std::nullopt), SettingError);
}

TEST(ToClean, MapsKeptTimesOnly) {
    const TimeMap tmap = {{0, 1, 0}, {2.5, 5, 1.3}};
    struct Case {
        double t;
        std::optional<double> clean;
    };
    for (Case c : {Case{0, 0.0}, Case{1, 1.0}, Case{0.5, 0.5}, Case{2.5, 1.3 + 2.5 - 2.5}, Case{5, 1.3 + 5 - 2.5},
                   Case{1.5, std::nullopt}, Case{-0.1, std::nullopt}, Case{5.01, std::nullopt}})
        EXPECT_EQ(to_clean(tmap, c.t), c.clean) << c.t;
    // s + t first, then u: the last digits show the order.
    EXPECT_NE(*to_clean(tmap, 2.5), 1.3);
    EXPECT_EQ(to_clean({}, 1.0), std::nullopt);
}

}  // namespace
}  // namespace slv::audio
