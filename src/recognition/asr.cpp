#include "recognition/asr.h"

namespace slv::recognition {

namespace {

class GigaAsr : public AsrModel {
public:
    explicit GigaAsr(std::unique_ptr<GigaAM> m) : m_(std::move(m)) {}
    std::vector<Word> transcribe(const fs::path& wav, bool word_timestamps) override {
        return m_->transcribe(wav, word_timestamps).words;
    }
    std::optional<std::vector<Word>> transcribe_mono(const std::vector<float>& mono, int sr,
                                                     bool word_timestamps) override {
        return m_->transcribe_samples(read_audio_as_pcm16(mono, sr), word_timestamps).words;
    }

private:
    std::unique_ptr<GigaAM> m_;
};

}  // namespace

std::unique_ptr<AsrModel> load_gigaam(const fs::path& models_dir, const std::string& dev) {
    return std::make_unique<GigaAsr>(GigaAM::load(models_dir, dev));
}

}  // namespace slv::recognition
