#include "recognition/hear.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "base/py.h"
#include "host/out.h"
#include "recognition/giga.h"
#include "recognition/say.h"

namespace slv::recognition {

namespace {

// Passes transcriptions through and keeps the failure that the snippet
// recognition would swallow.
class Watch : public AsrModel {
public:
    explicit Watch(AsrModel& m) : m_(m) { _slv_dev = m._slv_dev; }
    // f's result; a failure is kept, then passed on.
    template <class F>
    auto watched(F f) {
        try {
            return f();
        } catch (const std::exception&) {
            error = std::current_exception();
            throw;
        }
    }
    std::vector<Word> transcribe(const fs::path& wav, bool word_timestamps) override {
        return watched([&] { return m_.transcribe(wav, word_timestamps); });
    }
    std::optional<std::vector<Word>> transcribe_mono(const std::vector<float>& mono, int sr,
                                                     bool word_timestamps) override {
        return watched([&] { return m_.transcribe_mono(mono, sr, word_timestamps); });
    }
    std::exception_ptr error;

private:
    AsrModel& m_;
};

}  // namespace

std::optional<std::vector<Word>> Hearing::island(double u, double v) {
    ++asked_;
    for (;;) {
        const std::shared_ptr<AsrModel> m = _giga_model();
        Watch w(*m);
        const std::vector<Word> said = _say(w, a_, u, v, td_);
        if (!w.error) {
            const double s0 = std::max(u - 0.05, 0.0);
            std::vector<Word> out;
            out.reserve(said.size());
            for (const Word& x : said)
                out.push_back({x.text, py::py_round(std::max(u, s0 + x.start), 2),
                               py::py_round(std::min(v, s0 + x.end), 2)});
            return out;
        }
        if (m->_slv_dev.empty() || m->_slv_dev == "cpu") {
            ++failed_;
            return std::nullopt;
        }
        try {
            std::rethrow_exception(w.error);
        } catch (const std::exception& e) {
            _giga_cpu(e);
        }
    }
}

void Hearing::report() const {
    if (failed_ > 0)
        host::out("Не удалось распознать " + std::to_string(failed_) + " из " + std::to_string(asked_) +
                      " участков записи: при следующем запуске они будут распознаны заново.",
                  true);
}

}  // namespace slv::recognition
