// Sound files, sample sources and the level envelope, on files written here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

#include "audio/audio.h"
#include "audio/testing.h"
#include "support/support.h"

namespace slv::audio {
namespace {

using testing::read_sound;
using testing::settings;
using testing::noise;
using testing::write_sound;

// Every value is a multiple of 1/1024, which is 32 steps of 16-bit PCM, so float and PCM files
// both hold the ramp without rounding.
std::vector<float> ramp(int64_t frames, int ch) {
    std::vector<float> x(size_t(frames) * ch);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(int(i % 2000) - 1000) / 1024.0f;
    return x;
}

std::vector<float> tone(int64_t n, int sr, double hz, double amp) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) x[i] = float(amp * std::sin(2 * std::numbers::pi * hz * double(i) / sr));
    return x;
}

// The window sum of every kept sample index, computed directly.
std::vector<double> naive_energy(const std::vector<float>& x, int64_t h) {
    const int64_t N = int64_t(x.size());
    std::vector<double> out;
    for (int64_t i = 0; i < N; i += h) {
        double s = 0;
        // The window runs from i - h up to, not including, i + h; samples beyond either end count
        // as zero.
        for (int64_t j = i - h; j < i + h; ++j)
            if (j >= 0 && j < N) s += double(x[j]) * double(x[j]);
        // The divisor stays 2h even where the window hangs over an end, so frame 0 averages at
        // most h real samples over 2h.
        out.push_back(s / double(2 * h));
    }
    return out;
}

TEST(Track, SlicesAsSequencesDo) {
    test::TempDir d;
    const std::vector<float> x = ramp(100, 1);
    write_sound(d / "m.wav", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, x);
    Track t(d / "m.wav");
    EXPECT_EQ(t.size(), 100);
    EXPECT_EQ(t.shape(), std::vector<int64_t>{100});
    auto part = [&](int64_t a, int64_t b) { return std::vector<float>(x.begin() + a, x.begin() + b); };
    struct Case {
        Slice s;
        // The half-open range of x that the slice must give.
        int64_t a, b;
    };
    // Negative bounds count from the end, so -10 is 90 and {10, -80} stops at 20. Bounds outside
    // the track are clipped: -1000 becomes 0 and 1000 becomes 100. A stop before the start gives
    // an empty piece.
    for (const Case& c : {Case{{5, 2, {}}, 0, 0}, Case{{-10, {}, {}}, 90, 100}, Case{{{}, {}, 1}, 0, 100},
                          Case{{-1000, 3, {}}, 0, 3}, Case{{95, 1000, {}}, 95, 100}, Case{{10, -80, {}}, 10, 20}}) {
        EXPECT_EQ(t[c.s], part(c.a, c.b)) << c.a << ".." << c.b;
    }
    try {
        // Only a step of 1 or none is accepted; any other must throw with this exact message, not
        // skip samples.
        t[{0, 10, 2}];
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "только куски подряд");
    }
    // An in-memory source reads alike.
    EXPECT_EQ((Source(x, 1)[{-10, {}, {}}]), part(90, 100));
    EXPECT_THROW((Source(x, 1)[{0, 10, -1}]), std::invalid_argument);
}

TEST(Track, MixesChannels) {
    test::TempDir d;
    const std::vector<float> x = {0.5f, -0.5f, 0.25f, 0.75f, 1.0f, 0.5f};
    write_sound(d / "s.wav", 8000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, x);
    // The same file opened twice: as it is, and with its channels mixed to one.
    Track full(d / "s.wav"), mix(d / "s.wav", true);
    EXPECT_EQ(full.ndim(), 2);
    EXPECT_EQ(full.shape(), (std::vector<int64_t>{3, 2}));
    // Slices count frames, not samples: from frame 1 on, two stereo frames come back as four
    // interleaved floats.
    EXPECT_EQ((full[{1, {}, {}}]), (std::vector<float>{0.25f, 0.75f, 1.0f, 0.5f}));
    EXPECT_EQ(mix.ndim(), 1);
    // Each frame becomes the mean of its channels: (0.5 - 0.5) / 2 = 0, (0.25 + 0.75) / 2 = 0.5,
    // (1 + 0.5) / 2 = 0.75.
    EXPECT_EQ((mix[{}]), (std::vector<float>{0.0f, 0.5f, 0.75f}));
    EXPECT_THROW(Track(d / "none.wav"), Error);
}

TEST(Audio, KeepsSeekableFilesOnDisk) {
    test::TempDir d;
    const int sr = 8000;
    std::vector<float> st = ramp(sr, 2);
    struct Case {
        const char* name;
        int ch, format;
    };
    // All four are lossless 16-bit files and the ramp fits them exactly, so the envelopes can be
    // compared for equality afterwards.
    for (const Case& c : {Case{"m.wav", 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                          Case{"s.wav", 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                          Case{"s.flac", 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                          Case{"s.aiff", 2, SF_FORMAT_AIFF | SF_FORMAT_PCM_16}}) {
        SCOPED_TRACE(c.name);
        write_sound(d / c.name, sr, c.ch, c.format, c.ch == 1 ? ramp(sr, 1) : st);
        Audio a(d / c.name, settings());
        // A non-null track means the samples are read from the file on demand instead of being
        // held in memory.
        ASSERT_NE(a.full.track(), nullptr);
        ASSERT_NE(a.data.track(), nullptr);
        EXPECT_EQ(a.data.ndim(), 1);
        EXPECT_EQ(a.full.ndim(), c.ch);
        // A mono file needs no mixing, so data and full are one source; with more channels data is
        // a separate track that mixes as it reads.
        EXPECT_EQ(a.data.same(a.full), c.ch == 1);
        EXPECT_EQ(a.data.track()->mix(), c.ch > 1);
        EXPECT_EQ(a.sr, sr);
        EXPECT_EQ(a.dur, 1.0);
        // At 8000 Hz a hop of 0.01 s is 80 samples, and 8000 / 80 = 100 frames.
        EXPECT_EQ(a.db.size(), 100u);
        // The constructor leaves path empty; a caller that needs it sets it, as the lossy test
        // below does.
        EXPECT_EQ(a.path, std::nullopt);
        EXPECT_EQ((std::array{a.VOICE, a.DROP, a.SIL, a.BR}), (std::array{-35.0, -45.0, -60.0, 0.3}));
    }
    // The same samples give the same envelope in every container.
    EXPECT_EQ(Audio(d / "s.wav", settings()).db, Audio(d / "s.flac", settings()).db);
    EXPECT_EQ(Audio(d / "s.wav", settings()).db, Audio(d / "s.aiff", settings()).db);
}

TEST(Audio, PathsLongerThanTheSoundLibraryKeeps) {
#ifdef _WIN32
    GTEST_SKIP() << "paths this long need the long-path form on Windows";
#else
    // libsndfile refuses a path of 1024 bytes or more as too long.
    test::TempDir d;
    // The length comes from nesting names of 200 bytes, since file systems commonly refuse a
    // single name above 255.
    fs::path dir = d.path();
    while (dir.native().size() < 1100) dir /= std::string(200, 'd');
    fs::create_directories(dir);
    const std::vector<float> x = ramp(4000, 2);
    // write_sound goes through open_path too, so the long path is tried for writing here as well
    // as for reading below.
    write_sound(dir / "s.wav", 8000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, x);
    Audio a(dir / "s.wav", settings());
    EXPECT_EQ(a.full.shape(), (std::vector<int64_t>{4000, 2}));
    // A failure to open one still names the system's reason.
    try {
        Audio(dir / "нет.wav", settings());
        ADD_FAILURE() << "opened";
    } catch (const Error& e) {
        // The ending is the system's own error told in Russian, which open_path can pass on
        // because it opens long paths itself.
        EXPECT_TRUE(std::string(e.what()).ends_with(": такой папки или файла нет.")) << e.what();
    }
#endif
}

TEST(Audio, DecodesWholeWhatCannotSeek) {
    // A pipe cannot seek: the file is read once, whole, into memory.
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no named pipe that is opened by a path in a folder";
#else
    test::TempDir d;
    const std::vector<float> x = ramp(4000, 2);
    // Float samples survive the file unchanged, which lets the test demand equality with x.
    write_sound(d / "s.au", 8000, 2, SF_FORMAT_AU | SF_FORMAT_FLOAT, x);
    const std::string bytes = test::read_text(d / "s.au");
    const fs::path fifo = d / "pipe.au";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe blocks until the other end is opened too, so writing needs its own thread; on
    // one thread the test would hang.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
    Audio a(fifo, settings());
    writer.join();
    // No track: the samples are held in memory.
    EXPECT_EQ(a.full.track(), nullptr);
    EXPECT_EQ(a.full.shape(), (std::vector<int64_t>{4000, 2}));
    EXPECT_EQ((a.full[{}]), x);
    // Frames 0 and 1 are the first four interleaved samples, mixed to two.
    EXPECT_EQ((a.data[{0, 2, {}}]), to_mono({x[0], x[1], x[2], x[3]}, 2));
    // The way of reading must not change the envelope, so the ordinary seekable file serves as the
    // reference.
    EXPECT_EQ(a.db, Audio(d / "s.au", settings()).db);
#endif
}

// What the process writes on its standard error while the object lives.
class Stderr {
public:
    explicit Stderr(fs::path file) : file_(std::move(file)) {
        // Text buffered earlier must reach the old destination before the descriptor is switched.
        std::fflush(stderr);
        // Works on descriptor 2 itself, so output written by C libraries is caught as well; the
        // copy is what restore puts back.
        saved_ = dup(2);
#ifdef _WIN32
        const int fd = _wopen(file_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#endif
        dup2(fd, 2);
        // Descriptor 2 now refers to the file by itself, so this one is no longer needed.
        close(fd);
    }
    ~Stderr() { restore(); }
    // Ends the capture before reading, so the file is complete; later output goes to the real
    // standard error again.
    std::string text() {
        restore();
        return test::read_text(file_);
    }

private:
    // May run twice, from text() and then from the destructor; saved_ at -1 makes the second call
    // do nothing.
    void restore() {
        if (saved_ < 0) return;
        // Flushed while descriptor 2 still points at the file, or the last text would land on the
        // real standard error.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

// Counts the direct entries of the folder, subfolders included, without descending into them.
size_t files_in(const fs::path& dir) {
    return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Syllables of tone and noise with pauses between them.
std::vector<float> speechlike(int sr, int ch, double seconds) {
    const int64_t n = int64_t(seconds * sr);
    const std::vector<float> hiss = noise(n, 0.3f, 5);
    std::vector<float> x(size_t(n) * ch, 0.0f);
    for (int64_t i = 0; i < n; ++i) {
        const double t = double(i) / sr;
        // Each 0.7 s holds 0.45 s of sound and then 0.25 s of pure zeros.
        if (std::fmod(t, 0.7) > 0.45) continue;
        // The pitch goes up 40 Hz with every syllable: 180, 220, 260. Tone and noise together peak
        // at 0.8, below full scale.
        const float v = float(0.5 * std::sin(2 * std::numbers::pi * (180 + 40 * std::floor(t / 0.7)) * t)) + hiss[i];
        // Channels after the first get half the level, so they differ from it.
        for (int c = 0; c < ch; ++c) x[size_t(i * ch + c)] = c ? v * 0.5f : v;
    }
    return x;
}

TEST(Audio, LossyRecordingsReadFromADecodedCopy) {
    // MP3 seeks land near the asked frame and a header without a frame count
    // guesses the length: such recordings are decoded once, front to back,
    // into the temporary folder, and read from there exactly.
    test::TempDir d;
    fs::create_directory(d / "tmp");
    // Remembered so that the end of the test can put the variable back, or unset it if there was
    // none.
    const std::optional<std::string> tmpdir = os::getenv("TMPDIR");
    // A private temporary folder makes the decoded copy countable; it must be set before the
    // recording is opened.
    os::setenv("TMPDIR", (d / "tmp").string());
    struct Case {
        const char* name;
        int sr, ch;
        std::vector<std::string> extra;
    };
    // The second file is written without the Xing header, so it carries no frame count.
    for (const Case& c : {Case{"22k.mp3", 22050, 1, {}}, Case{"noxing.mp3", 44100, 2, {"-write_xing", "0"}}}) {
        SCOPED_TRACE(c.name);
        write_sound(d / "src.wav", c.sr, c.ch, SF_FORMAT_WAV | SF_FORMAT_FLOAT, speechlike(c.sr, c.ch, 4.0));
        testing::encode(d / "src.wav", d / c.name, c.extra);
        // The decoder's own samples, front to back, as a WAV.
        const Decoded dec = decode(d / c.name);
        // A float WAV keeps the decoder's output exactly, so everything below is compared for
        // equality, not closeness.
        write_sound(d / "ref.wav", dec.sr, dec.ch, SF_FORMAT_WAV | SF_FORMAT_FLOAT, dec.samples);
        const Audio ref(d / "ref.wav", settings());
        const Ops ops = {{0.5, 0.9, 0.2, "", "пауза"}, {2.05, 2.6, 0.1, "", "пауза"}, {3.3, 3.5, 0, "", "пауза"}};
        render(ref, ops, settings(), d / "ref-clean.wav");

        // Starts only after encoding and the reference rendering, so just the work on the lossy
        // file is captured.
        Stderr err(d / "err.txt");
        try {
            // Lives only inside the try block: the decoded copy must exist while it does and be
            // gone when the folder is counted again.
            Audio a(d / c.name, settings());
            a.path = d / c.name;
            EXPECT_EQ(files_in(d / "tmp"), 1u);
            EXPECT_EQ(a.dur, ref.dur);
            EXPECT_EQ(a.full.shape(), ref.full.shape());
            EXPECT_EQ(a.db, ref.db);
            render(a, ops, settings(), d / "clean.wav");
        } catch (const Error& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(err.text(), "");
        EXPECT_EQ(files_in(d / "tmp"), 0u) << "the decoded copy outlived the recording";
        EXPECT_EQ(read_sound(d / "clean.wav").frames, read_sound(d / "ref-clean.wav").frames);
    }
    if (tmpdir)
        os::setenv("TMPDIR", *tmpdir);
    else
        os::unsetenv("TMPDIR");
}

TEST(Audio, RefusesWhatItCannotMeasure) {
    test::TempDir d;
    // At 50 Hz a hop of 0.01 s would be half a sample. The file lasts ten seconds, so its length
    // is no reason to refuse it.
    write_sound(d / "slow.wav", 50, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<float>(500, 0.1f));
    write_sound(d / "empty.wav", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {});
    write_sound(d / "ok.wav", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<float>(500, 0.1f));
    test::write_text(d / "junk.wav", "not a sound file");
    try {
        Audio(d / "slow.wav", settings());
        ADD_FAILURE();
    } catch (const UserError& e) {
        EXPECT_EQ(std::string(e.what()), "Частота дискретизации записи «" + (d / "slow.wav").string() +
                                             "» — 50 Гц; записи с частотой ниже 100 Гц не разбираются.");
    }
    EXPECT_THROW(Audio(d / "empty.wav", settings()), UserError);
    EXPECT_THROW(Audio(d / "junk.wav", settings()), Error);
    EXPECT_THROW(Audio(d / "none.wav", settings()), Error);
    // The same kind of file at 8000 Hz, so the error must come from the three levels, all set to
    // 1.
    EXPECT_THROW(Audio(d / "ok.wav", Settings::parse("[levels]\nvoice = 1\ndrop = 1\nsilence = 1\n")), SettingError);
}

TEST(Envelope, LevelsOfSilenceAndTone) {
    test::TempDir d;
    const int sr = 22050;
    write_sound(d / "z.wav", sr, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<float>(sr, 0.0f));
    Audio z(d / "z.wav", settings());
    // The floor of the scale: 1e-12 is added to the energy, and 10 × log10(1e-12) = -120.
    for (float v : z.db) EXPECT_EQ(v, -120.0f);
    // Ten periods to a window. 2.5 s: ceil(55125 / 220) frames, and frame i still stands for i × 0.01 s.
    write_sound(d / "t.wav", sr, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, tone(55125, sr, sr / 44.0, 1.0));
    Audio t(d / "t.wav", settings());
    EXPECT_EQ(t.db.size(), 251u);
    EXPECT_EQ(t.fr(2.0), 200);
    // A full-scale sine has a mean square of 0.5, and 10 × log10(0.5) = -3.01 dB.
    EXPECT_NEAR(t.db[1], -3.01, 0.01);
    EXPECT_NEAR(t.db[100], -3.01, 0.01);
    // Half of the first window lies before the recording, so it has half the energy, 3.01 dB less.
    EXPECT_NEAR(t.db[1] - t.db[0], 3.01, 0.01);
}

TEST(Envelope, SameWholeOrInBlocks) {
    struct Case {
        // Samples in the signal, and samples in a hop.
        int64_t n, h;
    };
    // Short signals (one piece), partial last hops, and ten minutes at 44.1 kHz.
    for (Case c : {Case{7, 3}, Case{8 * 441, 441}, Case{8 * 441 + 1, 441}, Case{100003, 160}, Case{26460000, 441}}) {
        SCOPED_TRACE(c.n);
        const std::vector<float> x = noise(c.n, 0.5f);
        const Source s(x, 1);
        // A block longer than the signal makes it a single piece, the reference for the blocked
        // runs.
        const std::vector<float> whole = energy(s, c.h, c.n + 1);
        // A partial last hop still gets a frame: 7 samples in hops of 3 give (7 + 2) / 3 = 3.
        ASSERT_EQ(int64_t(whole.size()), (c.n + c.h - 1) / c.h);
        // One sample at a time, a block that ends one sample past a hop boundary, and a large one
        // must agree to the last bit, so block edges may not affect rounding.
        for (int64_t block : {int64_t(1), c.h * 7 + 1, int64_t(4194304)}) EXPECT_EQ(energy(s, c.h, block), whole);
        if (c.n < 1000000) {
            const std::vector<double> ref = naive_energy(x, c.h);
            // The tolerance is relative, since the envelope is kept in floats while the direct sum
            // is in doubles.
            for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(whole[i], ref[i], 1e-6 * ref[i]) << i;
        }
    }
    EXPECT_EQ(energy(Source(noise(26460000, 0.1f), 1), 441).size(), 60000u);
}

TEST(Envelope, FileReadsMatchMemory) {
    // Blocked reads of a stereo file mix exactly like the whole array.
    test::TempDir d;
    // That is 6291473 frames: more than one block of 4194304 but not a whole number of them, and
    // 113 frames past the last full hop of 480.
    const int64_t n = 3 * 4194304 / 2 + 17;
    std::vector<float> x(size_t(n) * 2);
    // Different seeds and peaks, so a channel dropped or read twice would change the mix.
    const std::vector<float> l = noise(n, 0.5f, 2), r = noise(n, 0.25f, 3);
    for (int64_t i = 0; i < n; ++i) x[2 * i] = l[i], x[2 * i + 1] = r[i];
    write_sound(d / "s.wav", 48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, x);
    Audio a(d / "s.wav", settings());
    // The hop is 0.01 s at 48000 Hz, 480 samples.
    std::vector<float> mem = energy(Source(to_mono(x, 2), 1), 480);
    // The same conversion to decibels as the envelope's, with 1e-12 keeping the logarithm finite
    // on silence; equality below depends on matching it exactly.
    for (float& v : mem) v = 10.0f * std::log10(v + 1e-12f);
    EXPECT_EQ(a.db, mem);
}

}  // namespace
}  // namespace slv::audio
