/*
 * Wraps a GigaAM model as an AsrModel and keeps only the words of its transcripts. Sound in memory
 * goes through read_audio_as_pcm16 and a list of files through read_audio, and both then meet in
 * the model's transcribe_each. A single file is handed to the model by its path.
 */
#include "recognition/asr.h"

namespace slv::recognition {

namespace {

class GigaAsr : public AsrModel {
public:
    explicit GigaAsr(std::unique_ptr<GigaAM> m) : m_(std::move(m)) {}
    std::vector<Word> transcribe(const fs::path& wav, bool word_timestamps) override {
        return m_->transcribe(wav, word_timestamps).words;
    }
    // A snippet's words depend on the snippet alone, not on the processor
    // count or on the snippets heard with it.
    std::optional<std::vector<Word>> transcribe_mono(const std::vector<float>& mono, int sr,
                                                     bool word_timestamps) override {
        // One snippet goes in, so one list of words comes back, and it can be moved out of the
        // temporary result.
        return std::move(heard({mono}, sr, word_timestamps)[0]);
    }
    std::optional<std::vector<std::vector<Word>>> transcribe_mono_each(const std::vector<std::vector<float>>& monos,
                                                                       int sr, bool word_timestamps) override {
        return heard(monos, sr, word_timestamps);
    }

    bool side_by_side() const override { return true; }
    std::vector<std::vector<Word>> transcribe_each(const std::vector<fs::path>& wavs, bool word_timestamps) override {
        std::vector<std::vector<float>> x;
        x.reserve(wavs.size());
        // Every file is read into memory before the single call to the model, so memory use grows
        // with the list.
        for (const fs::path& w : wavs) x.push_back(read_audio(w));
        return words_of(m_->transcribe_each(x, word_timestamps));
    }

private:
    // Takes the transcripts by value so that their words can be moved out; order and count stay
    // the same.
    static std::vector<std::vector<Word>> words_of(std::vector<Transcript> t) {
        std::vector<std::vector<Word>> out;
        out.reserve(t.size());
        for (Transcript& one : t) out.push_back(std::move(one.words));
        return out;
    }

    std::vector<std::vector<Word>> heard(const std::vector<std::vector<float>>& monos, int sr, bool word_timestamps) {
        std::vector<std::vector<float>> x;
        x.reserve(monos.size());
        for (const std::vector<float>& m : monos) x.push_back(read_audio_as_pcm16(m, sr));
        return words_of(m_->transcribe_each(x, word_timestamps));
    }

    std::unique_ptr<GigaAM> m_;
};

}  // namespace

std::unique_ptr<AsrModel> load_gigaam(const fs::path& models_dir, const std::string& dev) {
    return std::make_unique<GigaAsr>(GigaAM::load(models_dir, dev));
}

}  // namespace slv::recognition
