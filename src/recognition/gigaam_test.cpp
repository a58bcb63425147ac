// The recogniser as callers use it: text and words of the reference cases
// through the loaded engine and the tokenizer, the audio input path, and
// the refusals of missing or damaged model files.
#include "recognition/gigaam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <thread>

#include <omp.h>

#include <nlohmann/json.hpp>

#include "audio/sndfile.h"
#include "audio/track.h"
#include "base/errors.h"
#include "host/out.h"
#include "os/os.h"
#include "recognition/device.h"
#include "recognition/wavfile.h"
#include "support/support.h"

namespace slv::recognition {
namespace {

// The stored cases: one folder per configuration with its model files and expected results, and a
// shared folder "wavs" with the recordings.
fs::path ref_dir() { return test::gigaam_ref_dir(); }

// Loads each configuration once and shares it between the tests. The map owns the models, so the
// returned reference stays valid to the end of the process; when load throws, the entry stays null
// and the next call tries again.
GigaAM& model(const std::string& cfg) {
    static std::map<std::string, std::unique_ptr<GigaAM>> models;
    auto& m = models[cfg];
    if (!m) m = GigaAM::load(ref_dir() / cfg, "cpu");
    return *m;
}

TEST(GigaAM, TextAndWordsAgreeWithTheReferenceForEveryCase) {
    for (const char* cfg : {"cfg1", "cfg2", "cfg3"}) {
        for (const char* wav : {"speech_2s", "speech_7s", "speech_19s", "silence_1p5s"}) {
            SCOPED_TRACE(std::string(cfg) + " " + wav);
            std::ifstream f(ref_dir() / cfg / "cases" / wav / "expected.json");
            const auto tr = nlohmann::json::parse(f)["transcribe"];
            GigaAM& m = model(cfg);
            EXPECT_EQ(m.device(), "cpu");
            const fs::path path = ref_dir() / "wavs" / (std::string(wav) + ".wav");
            Transcript t = m.transcribe(path, true);
            EXPECT_EQ(t.text, tr["text"].get<std::string>());
            // ASSERT, not EXPECT: the loop below indexes both lists with the same i, so lists of
            // different length must end the test here.
            ASSERT_EQ(t.words.size(), tr["words"].size());
            for (size_t i = 0; i < t.words.size(); ++i) {
                // Times are compared exactly: they are computed in double as the reference does.
                EXPECT_EQ(t.words[i].text, tr["words"][i]["text"].get<std::string>()) << i;
                EXPECT_EQ(t.words[i].start, tr["words"][i]["start"].get<double>()) << i;
                EXPECT_EQ(t.words[i].end, tr["words"][i]["end"].get<double>()) << i;
            }
            // The run without timestamps has its own expected text under a separate key, so the
            // two texts need not be equal.
            Transcript plain = m.transcribe(path);
            EXPECT_EQ(plain.text, tr["text_without_word_timestamps"].get<std::string>());
            EXPECT_TRUE(plain.words.empty());
        }
    }
}

TEST(GigaAM, TranscribeToolPrintsTheWordsAsJson) {
    std::string printed;
    host::capture_out([&](std::string_view line) { printed += line; });
    int rc = transcribe_cli({(ref_dir() / "cfg1").string(), (ref_dir() / "wavs" / "speech_2s.wav").string()});
    // One argument short, so only the usage status is wanted. The capture is still on: anything
    // printed to it here would join the JSON and break the parse at the end.
    int usage = transcribe_cli({(ref_dir() / "cfg1").string()});
    // Replaces the capture before `printed` goes out of scope, since the lambda holds it by
    // reference.
    host::capture_out({});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(usage, 2);
    std::ifstream f(ref_dir() / "cfg1" / "cases" / "speech_2s" / "expected.json");
    EXPECT_EQ(nlohmann::json::parse(printed), nlohmann::json::parse(f)["transcribe"]["words"]);
}

// Any thread may recognise, and OpenMP keeps the count per thread: the
// recogniser sets it where the work runs, one thread per processor core.
TEST(GigaAM, RecognisesWithOneThreadPerCoreOnAnyThread) {
    if (os::getenv("OMP_NUM_THREADS")) GTEST_SKIP() << "OMP_NUM_THREADS chooses the count";
    GigaAM& m = model("cfg1");
    // The smaller of the two counts: with 8 cores but 4 processors open to the process, 4 threads
    // are expected.
    const int expected = std::min(device::cores(), omp_get_num_procs());
    int seen = 0;
    std::thread([&] {
        // Starts from a count that cannot equal the expected one, so a recogniser that left the
        // setting alone would be noticed. The count is read back on this same thread, because
        // another thread would show its own.
        omp_set_num_threads(1 + expected);
        m.transcribe(ref_dir() / "wavs" / "speech_2s.wav");
        seen = omp_get_max_threads();
    }).join();
    EXPECT_EQ(seen, expected);
}

TEST(GigaAM, InputsTooShortOrTooLong) {
    GigaAM& m = model("cfg1");
    // Shorter than one spectrum window: nothing to hear, no failure.
    for (size_t n : {size_t(0), size_t(100), size_t(319)}) {
        Transcript t = m.transcribe_samples(std::vector<float>(n, 0.01f), true);
        EXPECT_EQ(t.text, "");
        EXPECT_TRUE(t.words.empty());
    }
    // One sample past the limit: 25 s at 16 kHz is 400000 samples, and 400001 must be refused.
    EXPECT_THROW(m.transcribe_samples(std::vector<float>(LONGFORM_THRESHOLD + 1, 0.0f)), Error);
}

// `format` is the sample encoding alone; the WAV container is added here. The size of
// `interleaved` must be a multiple of `channels`.
void write_wav(const fs::path& p, int rate, int channels, int format, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    audio::detail::SndFile f(p, SFM_WRITE, info);
    // The count is in frames, not samples: 6 values in 2 channels are 3 frames.
    sf_writef_float(f.get(), interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    f.close();
}

// Amplitude of the frequency `hz` in `x` (rate 16 kHz), by correlation.
double amplitude_at(const std::vector<float>& x, double hz, size_t from, size_t to) {
    // Correlating with both cosine and sine makes the result independent of the tone's phase.
    double re = 0, im = 0;
    for (size_t i = from; i < to; ++i) {
        double w = 2 * std::numbers::pi * hz * double(i) / SAMPLE_RATE;
        re += x[i] * std::cos(w);
        im += x[i] * std::sin(w);
    }
    // A sine of amplitude A over N samples correlates to about A * N / 2, hence the factor 2 / N:
    // 0.5 over 20800 samples sums to 5200, and 2 * 5200 / 20800 gives 0.5 back.
    return 2 * std::hypot(re, im) / double(to - from);
}

TEST(Audio, ToneKeepsItsFrequencyAndLevelThroughMixingAndResampling) {
    test::TempDir dir;
    struct C {
        int rate, channels, format;
    } cases[] = {{44100, 2, SF_FORMAT_FLOAT}, {48000, 1, SF_FORMAT_PCM_24}, {8000, 2, SF_FORMAT_PCM_16},
                 {16000, 1, SF_FORMAT_PCM_16}};
    for (const C& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        const double hz = 1000, amp = 0.5, seconds = 1.5;
        const size_t n = static_cast<size_t>(seconds * c.rate);
        std::vector<float> frames(n * c.channels);
        // Each channel carries the same tone, so averaging the channels must leave the amplitude
        // at 0.5.
        for (size_t i = 0; i < n; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                frames[i * c.channels + ch] =
                    static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * double(i) / c.rate));
        fs::path p = dir / ("tone" + std::to_string(c.rate) + ".wav");
        write_wav(p, c.rate, c.channels, c.format, frames);

        std::vector<float> x = read_audio(p);
        // 1.5 s must come out as 24000 samples at any source rate; one sample of slack allows for
        // rounding in the resampled length.
        EXPECT_NEAR(double(x.size()), seconds * SAMPLE_RATE, 1.0);
        // Away from the edges, where the filter settles.
        size_t from = 1600, to = x.size() - 1600;
        EXPECT_NEAR(amplitude_at(x, hz, from, to), amp, 0.005);
        // The neighbours must be almost silent. With 24000 samples the window is 20800 long and
        // holds whole cycles of 900, 1000 and 1100 Hz (1170, 1300 and 1430), so a clean 1000 Hz
        // tone cancels out at the other two.
        EXPECT_LT(amplitude_at(x, 1100, from, to), 0.005);
        EXPECT_LT(amplitude_at(x, 900, from, to), 0.005);
        // On 16-bit steps, as the reference hears its input.
        for (size_t i = 0; i < x.size(); i += 97) EXPECT_EQ(x[i] * 32768.0f, std::nearbyint(x[i] * 32768.0f));
    }
}

TEST(Audio, SamplesAreHeardAsTheirSixteenBitFile) {
    // Every 16-bit step and the halves between steps, values beyond full
    // scale and not numbers at all, and noise.
    std::vector<float> x;
    // All these values are exact in a float: k + 0.5 needs at most 16 significant bits, and
    // dividing by 32768 changes only the exponent. The halves therefore test how true ties are
    // rounded.
    for (int k = -32768; k <= 32767; ++k) {
        x.push_back(float(k) / 32768.0f);
        x.push_back((float(k) + 0.5f) / 32768.0f);
    }
    // 1.0 is step 32768, one above the largest 16-bit value, while -1.0 is step -32768 and still
    // fits.
    for (float v : {1.0f, 1.5f, -1.0f, -1.00001f, -3.0f, 1e-30f, -1e-40f, INFINITY, -INFINITY, NAN})
        x.push_back(v);
    uint32_t r = 1;
    // Unsigned arithmetic wraps modulo 2^32, so the fixed seed gives the same noise on every run,
    // spread over about -1 to 1.
    for (int i = 0; i < 50000; ++i) x.push_back(float(int32_t(r = r * 1664525u + 1013904223u)) / 2147483648.0f);
    test::TempDir dir;
    for (int sr : {16000, 22050, 44100, 48000}) {
        SCOPED_TRACE(sr);
        write_pcm16(dir / "o.wav", x, 1, sr);
        const std::vector<float> want = read_audio(dir / "o.wav"), got = read_audio_as_pcm16(x, sr);
        ASSERT_EQ(got.size(), want.size());
        // Compares bits, not values: 0.0 and -0.0 would differ here though == calls them equal.
        // The size check above must come first, as it bounds the read of `want`.
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
    }
}

TEST(Audio, ChannelsAreAveraged) {
    // Two interleaved frames, (0.5, -0.5) and (0.25, 0.75), average to 0 and 0.5.
    EXPECT_EQ(audio::to_mono({0.5f, -0.5f, 0.25f, 0.75f}, 2), (std::vector<float>{0.0f, 0.5f}));
    EXPECT_THROW(read_audio(test::TempDir().path() / "none.wav"), Error);
}

// copy_file without options fails when the target exists, so a test that copies again must remove
// the old files first.
void copy_model(const fs::path& to, const std::string& cfg) {
    fs::copy_file(ref_dir() / cfg / MODEL_FILE, to / MODEL_FILE);
    fs::copy_file(ref_dir() / cfg / TOKENIZER_FILE, to / TOKENIZER_FILE);
}

// The message of the UserError that f throws. Without an exception the result is empty, so a
// search for text in it fails; an exception of any other type passes through and fails the test.
std::string user_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const UserError& e) {
        return e.what();
    }
    return "";
}

TEST(GigaAM, MissingDamagedOrMismatchedFilesAreRussianUserErrors) {
    test::TempDir dir;
    EXPECT_NE(user_error([&] { GigaAM::load(dir.path()); }).find("Не найден файл модели"), std::string::npos);

    copy_model(dir.path(), "cfg1");
    // Half a checkpoint stands for an interrupted download or copy: the file is present but cannot
    // be read whole.
    fs::resize_file(dir / MODEL_FILE, fs::file_size(dir / MODEL_FILE) / 2);
    EXPECT_NE(user_error([&] { GigaAM::load(dir.path()); }).find("не загружается"), std::string::npos);

    // A tokenizer of another model (96 pieces for 128 classes).
    fs::remove(dir / MODEL_FILE);
    fs::remove(dir / TOKENIZER_FILE);
    fs::copy_file(ref_dir() / "cfg1" / MODEL_FILE, dir / MODEL_FILE);
    fs::copy_file(ref_dir() / "cfg2" / TOKENIZER_FILE, dir / TOKENIZER_FILE);
    EXPECT_NE(user_error([&] { GigaAM::load(dir.path()); }).find("не подходит"), std::string::npos);

    // The checkpoint is whole at this point, so the error can only come from the tokenizer file.
    test::write_text(dir / TOKENIZER_FILE, "not a tokenizer");
    EXPECT_NE(user_error([&] { GigaAM::load(dir.path()); }).find("словаря"), std::string::npos);
}

TEST(GigaAM, CudaIsRefusedInRussianWhereAbsent) {
    if (cuda_available()) GTEST_SKIP() << "this machine has CUDA";
    // When load does not throw, `e` is empty and the check below fails.
    std::string e = user_error([&] { GigaAM::load(ref_dir() / "cfg1", "cuda"); });
    EXPECT_NE(e.find("CUDA недоступна"), std::string::npos) << e;
}

}  // namespace
}  // namespace slv::recognition
