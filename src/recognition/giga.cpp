/*
 * Turns a recording into timed words by cutting it into pieces, having a model hear them and
 * shifting each piece's word times back to recording time. The log of an ffmpeg run becomes a list
 * of boundaries; _giga walks neighbouring pairs of them, writes the frames between to scratch WAV
 * files in td and collects the words in order. One shared pointer behind giga() holds the model
 * between calls: _giga_model fills it, _giga_cpu replaces it and _giga_forget empties it, while
 * _giga works on the pointer it is handed.
 */
#include "recognition/giga.h"

#include <algorithm>
#include <chrono>

#include "audio/track.h"
#include "base/errors.h"
#include "base/py.h"
#include "host/out.h"
#include "os/os.h"
#include "recognition/device.h"
#include "recognition/wavfile.h"

namespace slv::recognition {

namespace {

constexpr double MAX_CHUNK = 20;  // seconds the recogniser hears at most
constexpr double MIN_CHUNK = 3;   // a silence closer to the last cut is no cut
// Chunks heard together by a model that can: enough for several of its
// stacks (each reads the weights once), few enough that the progress moves.
constexpr size_t CHUNK_GROUP = 16;

std::shared_ptr<AsrModel>& giga() {
    static std::shared_ptr<AsrModel> m;
    return m;
}

// Every number after `label` made of digits and points, in order.
std::vector<double> numbers_after(std::string_view text, std::string_view label) {
    std::vector<double> out;
    for (size_t p = text.find(label); p != std::string_view::npos; p = text.find(label, p)) {
        p += label.size();
        size_t e = p;
        while (e < text.size() && ((text[e] >= '0' && text[e] <= '9') || text[e] == '.')) ++e;
        if (e > p) out.push_back(py::to_float(text.substr(p, e - p)));
    }
    return out;
}

// Frames a .. b of a WAV file written to out at its own rate and channels.
void write_frames(const audio::Track& t, int sr, int64_t a, int64_t b, const fs::path& out) {
    std::vector<float> buf;
    t.read(a, b, buf);
    write_pcm16(out, buf, t.ch(), sr);
}

}  // namespace

std::vector<double> split_cuts(std::string_view report, double dur) {
    const std::vector<double> starts = numbers_after(report, "silence_start: "),
                              ends = numbers_after(report, "silence_end: ");
    std::vector<double> mids;
    for (size_t i = 0; i < std::min(starts.size(), ends.size()); ++i) mids.push_back((starts[i] + ends[i]) / 2);
    std::vector<double> cuts = {0.0};
    // Mids keep the report's order and the last match wins: silences 2-3, 11-13 and 17.5-18.5 give
    // 2.5, 12 and 18, so 30 s is cut at 18 only. With no match the cut is forced, so 65 s without
    // silence splits at 20, 40 and 60. Each pass moves on by more than 3 s, which ends the loop.
    while (dur - cuts.back() > MAX_CHUNK) {
        const double last = cuts.back();
        std::optional<double> pick;
        for (double m : mids)
            if (last + MIN_CHUNK < m && m <= last + MAX_CHUNK) pick = m;
        cuts.push_back(pick.value_or(last + MAX_CHUNK));
    }
    cuts.push_back(dur);
    return cuts;
}

std::vector<double> _split_points(const fs::path& path, double dur) {
    os::RunResult r = os::run({"ffmpeg", "-hide_banner", "-i", os::u8text(path), "-af", "silencedetect=noise=-35dB:d=0.2",
                               "-f", "null", "-"});
    return split_cuts(r.err, dur);
}

std::shared_ptr<AsrModel> _giga_model(const std::optional<fs::path>& sample) {
    if (!giga()) {
        const auto t = std::chrono::steady_clock::now();
        // Assigned only after loading succeeds, so a throw leaves the pointer empty and the next
        // call tries again.
        giga() = device::giga_model(sample);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        host::out("Основная проверка считается на " + device::name_of(giga()->_slv_dev) + " (модель за " +
                      py::fixed(took, 0) + " с)",
                  true);
    }
    return giga();
}

void _giga_forget() { giga().reset(); }

fs::path _sample(const fs::path& wav, const fs::path& td) {
    const audio::Info i = audio::info(wav);
    const int64_t s = i.sr;
    // Above 90 s the excerpt covers seconds 60 to 75; at 90 s or less it starts at 0, and a 10 s
    // file is taken whole.
    const int64_t a = i.n > 90 * s ? 60 * s : 0;
    const fs::path out = td / "sample.wav";
    write_frames(audio::Track(wav), i.sr, a, std::min(i.n, a + 15 * s), out);
    return out;
}

std::shared_ptr<AsrModel> _giga_cpu(const std::exception& e) {
    host::out("Видеокарта не справилась (" + type_name(e) + "), дальше считаю на процессоре", true);
    auto m = device::_load("cpu");
    m->_slv_dev = "cpu";
    giga() = std::move(m);
    return giga();
}

std::vector<Word> _giga(std::shared_ptr<AsrModel> m, const fs::path& wav, const fs::path& td, bool progress,
                        double off) {
    const audio::Info info = audio::info(wav);
    const audio::Track track(wav);
    const int64_t s = info.sr, N = info.n;
    const std::vector<double> cc = _split_points(wav, double(N) / double(s));
    const fs::path x = td / "x.wav";
    std::vector<Word> W;
    const size_t chunks = cc.size() - 1;
    size_t marked = 0;  // progress marks given
    auto mark = [&](size_t i) {
        // Marks only move forward, so chunks heard again after a failed group are not reported
        // twice. With 5 chunks, mark(2) brings the progress to 0.60.
        for (; progress && marked <= i; ++marked) host::progress(double(marked + 1) / double(chunks));
    };
    auto write = [&](size_t i, const fs::path& to) {
        // A chunk's end and the next one's start come from the same product, so no frame is lost
        // or doubled between them. The clamp to N absorbs rounding in the duration.
        const int64_t i0 = std::min(int64_t(cc[i] * double(s)), N), i1 = std::min(int64_t(cc[i + 1] * double(s)), N);
        write_frames(track, info.sr, i0, std::max(i0, i1), to);
    };
    auto place = [&](size_t i, const std::vector<Word>& words) {
        // A word at 1.234 in a chunk starting at 20 lands at 21.23, or at 121.73 with off 100.5.
        const double u = cc[i];
        for (const Word& w : words)
            W.push_back({w.text, py::py_round((off + u) + w.start, 2), py::py_round((off + u) + w.end, 2)});
    };
    for (size_t g = 0; g < chunks; g += CHUNK_GROUP) {
        const size_t e = std::min(g + CHUNK_GROUP, chunks);
        if (e - g > 1 && m->side_by_side()) {
            mark(g);
            std::vector<fs::path> files;
            for (size_t i = g; i < e; ++i) {
                files.push_back(td / ("x" + std::to_string(i - g) + ".wav"));
                write(i, files.back());
            }
            std::optional<std::vector<std::vector<Word>>> each;
            try {
                each = m->transcribe_each(files, true);
            } catch (const std::exception&) {
                each.reset();  // each chunk again below, with its own failure
            }
            // W holds nothing of this group yet if it failed or returned another count, so the
            // loop below can add its words without duplicates.
            if (each && each->size() == files.size()) {
                for (size_t i = g; i < e; ++i) {
                    mark(i);
                    place(i, (*each)[i - g]);
                }
                continue;
            }
        }
        for (size_t i = g; i < e; ++i) {
            mark(i);
            write(i, x);
            std::vector<Word> words;
            try {
                words = m->transcribe(x, true);
            } catch (const std::exception& e) {
                // A processor model has nothing to fall back on. Otherwise m itself is swapped, so
                // x is heard again and later chunks stay on the processor; a second failure goes
                // to the caller.
                if (m->_slv_dev.empty() || m->_slv_dev == "cpu") throw;
                m = _giga_cpu(e);
                words = m->transcribe(x, true);
            }
            place(i, words);
        }
    }
    return W;
}

}  // namespace slv::recognition
