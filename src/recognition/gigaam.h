#pragma once
// The main recogniser: GigaAM "v3_e2e_rnnt" run natively from the model's
// own checkpoint. The computation (engine/) gives token ids with their
// frames; the text and the words come from the SentencePiece tokenizer here.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sentencepiece {
class SentencePieceProcessor;
}
namespace slv::recognition::engine {
class Model;
struct Greedy;
}

namespace slv::recognition {

namespace fs = std::filesystem;

inline constexpr const char* MODEL_NAME = "v3_e2e_rnnt";
inline constexpr const char* MODEL_FILE = "v3_e2e_rnnt.ckpt";
inline constexpr const char* TOKENIZER_FILE = "v3_e2e_rnnt_tokenizer.model";
inline constexpr int SAMPLE_RATE = 16000;
// The reference refuses longer inputs in `transcribe` (its long-form path
// is a separate method); callers cut recordings into chunks of 20 s.
inline constexpr int64_t LONGFORM_THRESHOLD = 25 * SAMPLE_RATE;

// ~/selvarin-models/gigaam
fs::path default_models_dir();

// The engine runs on the processor: no CUDA device is ever available.
bool cuda_available();
// The engine's version string.
std::string torch_version();
struct CudaDevice {
    int64_t total_memory;  // bytes
    std::string name;
};
// CUDA device 0, or nothing when there is none or it cannot be asked.
std::optional<CudaDevice> cuda_device0();

// A sound file (any rate, any number of channels) as 16 kHz mono samples in
// [-1, 1), on 16-bit steps as the reference's audio reader gives them.
std::vector<float> read_audio(const fs::path& path);
// Mono samples at rate sr as read_audio gives them back once they are
// written to a 16-bit WAV file: the same values, without the file.
std::vector<float> read_audio_as_pcm16(const std::vector<float>& mono, int sr);

struct Word {
    std::string text;
    double start = 0, end = 0;  // seconds from the start of the file
};

struct Transcript {
    std::string text;
    std::vector<Word> words;  // filled when word timestamps were asked for
};

class GigaAM {
public:
    // Loads MODEL_FILE and TOKENIZER_FILE from `models_dir` onto "cpu" or
    // "cuda". Missing or damaged files and an absent graphics card are
    // slv::UserError with a Russian sentence.
    static std::unique_ptr<GigaAM> load(const fs::path& models_dir, const std::string& device = "cpu");
    ~GigaAM();
    GigaAM(const GigaAM&) = delete;
    GigaAM& operator=(const GigaAM&) = delete;

    // "cpu" or "cuda": where the model runs.
    const std::string& device() const { return device_; }

    // Any WAV file; words (when asked for) carry times from its start.
    Transcript transcribe(const fs::path& wav, bool word_timestamps = false);
    Transcript transcribe_samples(const std::vector<float>& samples, bool word_timestamps = false);
    // Several inputs heard together: each one's transcript is what it gets
    // alone, on any thread count.
    std::vector<Transcript> transcribe_each(const std::vector<std::vector<float>>& samples,
                                            bool word_timestamps = false);

    // Words from token ids and their encoder frames: a piece starting with
    // the word mark begins a word, any other piece continues it.
    std::vector<Word> words(const std::vector<int>& ids, const std::vector<int>& frames, size_t num_samples,
                            int64_t t_enc) const;

private:
    GigaAM() = default;
    Transcript transcript(const engine::Greedy& g, size_t num_samples, bool word_timestamps) const;
    std::unique_ptr<engine::Model> model_;
    std::unique_ptr<sentencepiece::SentencePieceProcessor> sp_;
    std::string device_;
    int threads_ = 1;  // the engine's threads, set on the recognising thread
};

// Support tool: `--asr-transcribe MODELS_DIR WAV` prints the words of WAV
// as one line of JSON, [{"text": ..., "start": ..., "end": ...}, ...].
int transcribe_cli(const std::vector<std::string>& args);

}  // namespace slv::recognition
