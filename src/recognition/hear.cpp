/*
 * Has the main model hear the loud islands of a recording and gives their words back in recording
 * time. Several islands go to the model in one call first; when that throws or gives no full
 * answer, each is heard alone. There a wrapper round the model keeps the exception, which tells a
 * failure from an island without words and decides whether to try again on the processor. The
 * counts gathered on the way feed the closing report.
 */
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
    // Takes over the device mark, so code that reads it from the wrapper sees the real model's.
    // Only a reference is held: the model must outlive the wrapper.
    explicit Watch(AsrModel& m) : m_(m) { _slv_dev = m._slv_dev; }
    // f's result; a failure is kept, then passed on.
    template <class F>
    auto watched(F f) {
        try {
            return f();
        } catch (const std::exception&) {
            // An exception_ptr keeps the original type, so island can rethrow the very same
            // failure later.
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

// Words of the snippet of u .. v in recording time, clipped to the island.
std::vector<Word> placed(const std::vector<Word>& said, double u, double v) {
    // Where the snippet's time zero lies in the recording: 0.05 s before the island, but not
    // before the start. For u = 12 and v = 13.5 it is 11.95, so a word at 0.02 .. 0.60 lands at
    // 11.97 .. 12.55 and is clipped to 12.00 .. 12.55.
    const double s0 = std::max(u - 0.05, 0.0);
    std::vector<Word> out;
    out.reserve(said.size());
    for (const Word& x : said)
        out.push_back({x.text, py::py_round(std::max(u, s0 + x.start), 2), py::py_round(std::min(v, s0 + x.end), 2)});
    return out;
}

}  // namespace

std::optional<std::vector<Word>> Hearing::island(double u, double v) {
    ++asked_;
    for (;;) {
        // Fetched on each turn, because after _giga_cpu another model may be current. The shared
        // pointer keeps this one alive while w refers to it.
        const std::shared_ptr<AsrModel> m = _giga_model();
        Watch w(*m);
        const std::vector<Word> said = _say(w, a_, u, v, td_);
        if (!w.error) return placed(said, u, v);
        // No other device is left to try, so the loop ends here. asked_ was raised once before the
        // loop, however many turns it took.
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

std::vector<std::optional<std::vector<Word>>> Hearing::islands(const std::vector<std::pair<double, double>>& spans) {
    std::vector<std::optional<std::vector<Word>>> out(spans.size());
    if (spans.empty()) return out;
    std::optional<std::vector<std::vector<Word>>> said;
    {
        std::vector<std::vector<float>> snippets;
        snippets.reserve(spans.size());
        for (auto [u, v] : spans) snippets.push_back(_snippet(a_, u, v));
        try {
            said = _giga_model()->transcribe_mono_each(snippets, a_.sr, true);
        } catch (const std::exception&) {
            said.reset();  // each alone below, with its own failure
        }
    }
    // A count that differs from the spans could not be matched to them, so it is treated like no
    // answer. asked_ is raised only on this path, since island counts for itself.
    if (said && said->size() == spans.size()) {
        asked_ += int(spans.size());
        for (size_t k = 0; k < spans.size(); ++k) out[k] = placed((*said)[k], spans[k].first, spans[k].second);
        return out;
    }
    for (size_t k = 0; k < spans.size(); ++k) out[k] = island(spans[k].first, spans[k].second);
    return out;
}

void Hearing::report() const {
    if (failed_ > 0)
        host::out("Не удалось распознать " + std::to_string(failed_) + " из " + std::to_string(asked_) +
                      " участков записи: при следующем запуске они будут распознаны заново.",
                  true);
}

}  // namespace slv::recognition
