/*
 * Loads a speech model with its tokenizer and turns audio into text with word times. Loading
 * fetches what is missing, then ties the tokenizer's size to the model's class count before an
 * object is handed out. Audio is mixed to mono, resampled and rounded to 16-bit steps; the engine
 * answers with token ids and frame numbers, which become text and, on request, words. Single clips
 * and groups share that last step and the length limit. Engine failures leave as errors with a
 * message for the user.
 */
#include "recognition/gigaam.h"

#include <omp.h>
#include <sentencepiece_processor.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <span>

#include "audio/sound.h"
#include "audio/track.h"
#include "base/errors.h"
#include "base/json.h"
#include "base/py.h"
#include "base/utf.h"
#include "host/out.h"
#include "host/winpath.h"
#include "os/files.h"
#include "os/os.h"
#include "recognition/checkpoint.h"
#include "recognition/device.h"
#include "recognition/engine/model.h"
#include "recognition/fetch.h"
#include "recognition/wavfile.h"

namespace slv::recognition {

// ---- audio -------------------------------------------------------------------

namespace {

// The reference hears its input as 16-bit samples.
void to_16bit_steps(std::vector<float>& x) {
    for (float& s : x) {
        // 0.3 becomes 9830 / 32768, and 1.0 is held at 32767 / 32768, the highest 16-bit step.
        double v = std::nearbyint(double(s) * 32768.0);
        s = static_cast<float>(std::clamp(v, -32768.0, 32767.0) / 32768.0);
    }
}

}  // namespace

std::vector<float> read_audio(const fs::path& path) {
    audio::Decoded d = audio::decode(path);
    std::vector<float> mono = audio::resample(audio::to_mono(d.samples, d.ch), d.sr, SAMPLE_RATE);
    // Comes last because resampling yields values between the 16-bit steps.
    to_16bit_steps(mono);
    return mono;
}

std::vector<float> read_audio_as_pcm16(const std::vector<float>& mono, int sr) {
    std::vector<float> x = audio::resample(pcm16_round_trip(mono, sr), sr, SAMPLE_RATE);
    to_16bit_steps(x);
    return x;
}

namespace {

// One thread per processor core: two threads sharing a core were slower for
// the encoder's products than one. OMP_NUM_THREADS still decides when set.
int engine_threads() {
    const int usable = omp_get_max_threads();  // the processors this process may use
    if (os::getenv("OMP_NUM_THREADS")) return usable;
    // With 8 cores and 16 usable threads this gives 8, with only 4 usable it gives 4; a core count
    // of 0 still gives 1.
    return std::clamp(device::cores(), 1, usable);
}

}  // namespace

fs::path default_models_dir() { return os::home() / "selvarin-models" / "gigaam"; }

bool cuda_available() { return false; }

std::string torch_version() { return engine::VERSION; }

std::optional<CudaDevice> cuda_device0() { return std::nullopt; }

std::unique_ptr<GigaAM> GigaAM::load(const fs::path& models_dir, const std::string& device) {
    const fs::path ckpt = models_dir / MODEL_FILE, tok = models_dir / TOKENIZER_FILE;
    // Runs before the check below, so files it brings in count as present.
    fetch::missing(models_dir);
    for (const fs::path& p : {ckpt, tok}) {
        std::error_code ec;
        if (!os::is_regular_file(p, ec))
            throw UserError("Не найден файл модели распознавания «" + p.string() + "». Положите файлы " +
                            MODEL_FILE + " и " + TOKENIZER_FILE + " в папку «" + models_dir.string() + "».");
    }
    std::unique_ptr<GigaAM> m(new GigaAM());
    m->device_ = device;
    m->sp_ = std::make_unique<sentencepiece::SentencePieceProcessor>();
    if (!host::winpath::load(*m->sp_, tok.string()).ok())
        throw UserError("Файл словаря модели распознавания «" + tok.string() + "» не читается или повреждён.");
    // A damaged file in place is fetched anew, once.
    bool refetched = false;
    // Only a CheckpointError followed by a successful fetch repeats the loop, and refetched limits
    // that to one repeat; the other paths break or throw.
    for (;;) {
        try {
            m->model_ = engine::Model::load(ckpt, device);
            break;
        } catch (const engine::DeviceError& e) {
            throw UserError(e.what());
        } catch (const CheckpointError& e) {
            if (!refetched && fetch::again(models_dir, MODEL_FILE)) {
                refetched = true;
                continue;
            }
            throw UserError("Модель распознавания «" + ckpt.string() + "» не загружается. " + e.what());
        } catch (const std::bad_alloc&) {
            throw Error("Не хватило памяти для загрузки модели распознавания.");
        } catch (const std::exception& e) {
            throw Error(std::string("Модель распознавания не загрузилась: ") + e.what());
        }
    }
    m->threads_ = engine_threads();
    // The blank is the class after the last piece; a tokenizer of another
    // size belongs to another model.
    int classes = m->model_->num_classes();
    // With 34 classes the tokenizer must hold exactly 33 pieces.
    if (m->sp_->GetPieceSize() != classes - 1)
        throw UserError("Словарь «" + tok.string() + "» не подходит к модели распознавания: в нём " +
                        std::to_string(m->sp_->GetPieceSize()) + " элементов вместо " + std::to_string(classes - 1) +
                        ".");
    return m;
}

GigaAM::~GigaAM() = default;

// Joins pieces into words and scales frame numbers to seconds. A 10 s clip with 250 frames gives a
// shift of 0.04, so a word on frames 5 to 9 runs from 0.20 to 0.40, its last frame counted in
// full. frames must hold an entry for each id.
std::vector<Word> GigaAM::words(const std::vector<int>& ids, const std::vector<int>& frames, size_t num_samples,
                                int64_t t_enc) const {
    std::vector<Word> out;
    // Also keeps a zero t_enc out of the division below.
    if (ids.empty() || t_enc <= 0) return out;
    const double shift = (double(num_samples) / SAMPLE_RATE) / double(t_enc);
    const std::string mark = "\xE2\x96\x81";  // U+2581, the word-start mark
    std::string cur;
    int first = -1, last = -1;
    // Pushes nothing before the first piece has set first, nor for a word that is blank after
    // stripping.
    auto flush = [&] {
        std::string w = to_utf8(py::strip(from_utf8_lossy(cur)));
        if (first >= 0 && !w.empty()) out.push_back({w, first * shift, (last + 1) * shift});
    };
    for (size_t i = 0; i < ids.size(); ++i) {
        std::string piece = sp_->IdToPiece(ids[i]);
        // A mark at the front closes the word so far and opens the next. A bare mark still sets
        // first, so the letters that follow start at the mark's frame.
        if (piece.rfind(mark, 0) == 0) {
            flush();
            cur = piece.substr(mark.size());
            first = frames[i];
        } else {
            if (first < 0) first = frames[i];
            cur += piece;
        }
        last = frames[i];
    }
    // No mark follows the last word, so it is closed here.
    flush();
    return out;
}

namespace {

void check_length(const std::vector<float>& samples) {
    // A clip of exactly LONGFORM_THRESHOLD samples still passes.
    if (static_cast<int64_t>(samples.size()) > LONGFORM_THRESHOLD)
        throw Error("Запись для распознавания длиннее 25 секунд: её нужно разрезать на части.");
}

// f's result, the engine's failures in the narrator's words.
template <class F>
auto computed(F f) {
    // bad_alloc is a std::exception too, so its handler has to come first. Callers check lengths
    // outside this wrapper, which keeps that message as it is.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw Error("Не хватило памяти для распознавания.");
    } catch (const std::exception& e) {
        throw Error(std::string("Распознавание не удалось: ") + e.what());
    }
}

}  // namespace

// num_samples must belong to the same clip as g, since the word times are scaled by it.
Transcript GigaAM::transcript(const engine::Greedy& g, size_t num_samples, bool word_timestamps) const {
    Transcript r;
    sp_->Decode(g.ids, &r.text);
    if (word_timestamps) r.words = words(g.ids, g.frames, num_samples, g.t_enc);
    return r;
}

Transcript GigaAM::transcribe_samples(const std::vector<float>& samples, bool word_timestamps) {
    check_length(samples);
    // OpenMP keeps the count per thread, and any thread may recognise.
    engine::Model::set_threads(threads_);
    const engine::Greedy g = computed([&] { return model_->recognize(samples); });
    return transcript(g, samples.size(), word_timestamps);
}

std::vector<Transcript> GigaAM::transcribe_each(const std::vector<std::vector<float>>& samples, bool word_timestamps) {
    // One clip over the limit rejects the whole group before the engine runs.
    for (const std::vector<float>& s : samples) check_length(s);
    engine::Model::set_threads(threads_);
    const std::vector<engine::Greedy> g = computed([&] {
        // The spans point into samples without copying, and samples outlives the call.
        return model_->recognize_each(std::vector<std::span<const float>>(samples.begin(), samples.end()));
    });
    std::vector<Transcript> out;
    out.reserve(samples.size());
    // Relies on one result per clip, in input order.
    for (size_t i = 0; i < samples.size(); ++i) out.push_back(transcript(g[i], samples[i].size(), word_timestamps));
    return out;
}

Transcript GigaAM::transcribe(const fs::path& wav, bool word_timestamps) {
    return transcribe_samples(read_audio(wav), word_timestamps);
}

// Prints the words as JSON and returns 0; a wrong argument count returns 2 and an Error 1.
int transcribe_cli(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        host::err("Укажите папку модели и звуковой файл: --asr-transcribe ПАПКА ФАЙЛ.wav");
        return 2;
    }
    try {
        Transcript t = GigaAM::load(os::u8path(args[0]), "cpu")->transcribe(os::u8path(args[1]), true);
        json::Value words = json::Value::array();
        for (const Word& w : t.words) words.push_back({{"text", w.text}, {"start", w.start}, {"end", w.end}});
        host::out(json::dumps(words), true);
        return 0;
    } catch (const Error& e) {
        host::err(e.what());
        return 1;
    }
}

}  // namespace slv::recognition
