/*
 * Rebuilds the caches of a recording from what a check run stored, so that sound already
 * recognised is not sent to the recogniser again. reuse_check first decides whether the check run
 * fits and splits the map into kept and new pieces; _move carries words from the old time line to
 * the new one, and new pieces are cut out and recognised. The islands of the new audio are then
 * looked up among the checked ones, and only those without a match are heard. All files are named
 * by the fingerprint of the new recording, which is where a later recognition looks for them.
 * Refusals come before the first write.
 */
#include "recognition/reuse.h"

#include <algorithm>
#include <cmath>

#include "base/jsonfile.h"
#include "base/py.h"
#include "host/out.h"
#include "os/files.h"
#include "os/os.h"
#include "recognition/giga.h"
#include "recognition/hear.h"
#include "recognition/islandcache.h"
#include "recognition/recognize.h"

namespace slv::recognition {

namespace {

constexpr double LONG_ISLAND = 22;  // seconds; longer islands are never sent

// The words under key of the check run, which must be a list of records.
std::vector<Word> words_at(const json::Value& prev, const char* key) {
    // at() needs the key to exist, which callers make sure of beforehand. A value that is no list
    // of word records gives nothing and ends in the error below.
    std::optional<std::vector<Word>> w = words_from_json(prev.at(key));
    if (!w) throw TypeError(std::string("В файле проверки «") + key + "» — не список слов.");
    return *w;
}

// Stable, so words with equal starts keep the order they had.
void by_start(std::vector<Word>& W) {
    std::stable_sort(W.begin(), W.end(), [](const Word& x, const Word& y) { return x.start < y.start; });
}

// The stretch b .. b + d of the recording as 16 kHz mono 16-bit PCM.
void cut_piece(const fs::path& path, double b, double d, const fs::path& out) {
    os::RunOptions o;
    o.on_stderr_line = [](std::string_view l) { host::err(l); };
    o.on_stdout_line = [](std::string_view l) { host::out(l); };
    // The -y lets each piece overwrite the previous one under the same name. Position and length
    // are passed with three decimals, that is to the millisecond.
    const os::RunResult r = os::run({"ffmpeg", "-loglevel", "error", "-y", "-ss", py::fixed(b, 3), "-t",
                                     py::fixed(d, 3), "-i", os::u8text(path), "-ar", "16000", "-ac", "1", "-c:a",
                                     "pcm_s16le", os::u8text(out)},
                                    o);
    if (r.status != 0)
        throw ConvertFailed("Не удалось вырезать новый кусок записи «" + os::u8text(path) + "» (код " +
                            std::to_string(r.status) + ").");
}

// A key holding null counts as absent, unlike with the plain contains() used for G and dur.
bool has(const json::Value& prev, const char* key) {
    auto it = prev.find(key);
    return it != prev.end() && !it->is_null();
}

}  // namespace

std::vector<Word> _move(const std::vector<Word>& W, const align::Segs& segs) {
    std::vector<Word> s = W;
    by_start(s);
    std::vector<Word> out;
    for (const align::Seg& g : segs) {
        // A negative c marks newly recorded material, which has no counterpart in the checked
        // recording.
        if (g.c < 0) continue;
        for (const Word& w : s) {
            // The midpoint decides, over a half-open stretch: a word centred exactly on a cut
            // belongs to the piece that begins there, so two adjoining pieces do not both take it.
            // With b = 10, d = 2, c = 2.5, a word at 2.0 .. 3.0 has its midpoint at 2.5 and is
            // taken; its start is clipped to 0 and it lands at 10.00 .. 10.50.
            const double mid = (w.start + w.end) / 2;
            if (mid >= g.c + g.d) break;
            if (mid >= g.c)
                out.push_back({w.text, py::py_round(std::max(w.start - g.c, 0.0) + g.b, 2),
                               py::py_round(std::min(w.end - g.c, g.d) + g.b, 2)});
        }
    }
    return out;
}

bool reuse_check(const fs::path& path, const audio::Audio& a, const std::optional<json::Value>& prev,
                 const std::optional<align::Segs>& segs, const fs::path& cache, bool whisper) {
    if (!prev || !prev->is_object() || prev->empty() || !prev->contains("G") || !prev->contains("dur")) return false;
    const json::Value& P = *prev;
    if (!P["dur"].is_number()) throw TypeError("В файле проверки длительность записи — не число.");
    const double dur = P["dur"].get<double>();
    // Without a map the recording must be the checked one, for which lengths within 0.05 s of each
    // other are accepted. It is then treated as a single kept piece from 0 to its end, so the rest
    // needs no second path.
    const bool same = !segs;
    if (same && std::abs(a.dur - dur) > 0.05) return false;
    const align::Segs rows = same ? align::Segs{{0.0, a.dur, 0.0}} : *segs;
    align::Segs old, fresh;
    for (const align::Seg& g : rows) (g.c >= 0 ? old : fresh).push_back(g);
    // A kept piece that reaches beyond the checked recording shows that map and check run do not
    // belong together.
    for (const align::Seg& g : old)
        if (g.c + g.d > dur + 0.05) return false;

    const std::string h = fingerprint(path);
    os::create_directories(cache);
    // G and the islands are both parsed before any cache is saved, so a malformed one of these
    // raises its error with nothing written.
    std::vector<Word> G = _move(words_at(P, "G"), old);
    std::optional<std::vector<IslandRecord>> checked;
    if (has(P, "islands")) {
        checked = islands_from_json(P["islands"]);
        if (!checked) throw TypeError("В файле проверки «islands» — не список островков.");
    }
    os::TempFolder tmp;
    const fs::path td = tmp.path();
    if (!fresh.empty()) {
        // Reached only when there is new material; with everything kept, no model is needed for
        // this step.
        _giga_model();
        for (const align::Seg& g : fresh) {
            const fs::path piece = td / "d.wav";
            cut_piece(path, g.b, g.d, piece);
            // The model may have moved to the processor on an earlier piece.
            std::vector<Word> w = _giga(_giga_model(), piece, td, false, g.b);
            G.insert(G.end(), w.begin(), w.end());
        }
        // The new words were appended after all the kept ones, so the list has to be put back in
        // time order.
        by_start(G);
    }
    text::save_json(cache / (h + ".gigaam.json"), words_to_json(G));
    if (whisper && has(P, "W")) {
        const std::vector<Word> W = words_at(P, "W");
        // An empty list is not saved: as a file it would count as a finished second check and keep
        // it from running. Only words of kept pieces are carried; new pieces get none here.
        if (!W.empty()) text::save_json(cache / (h + ".whisper.json"), words_to_json(_move(W, old)));
    }
    // Saved as it stands, without moving any times, hence only for the unchanged recording.
    if (same && has(P, "stutters")) text::save_json(cache / (h + ".stutters.json"), P["stutters"]);
    if (checked) {
        // The binary search below needs the records and us in ascending order of u, with matching
        // indexes.
        std::stable_sort(checked->begin(), checked->end(),
                         [](const IslandRecord& x, const IslandRecord& y) { return x.u < y.u; });
        std::vector<double> us;
        for (const IslandRecord& r : *checked) us.push_back(r.u);
        Hearing hear(a, td);
        std::vector<IslandRecord> out;
        for (const audio::Island& I : audio::islands(a)) {
            const double u = I.start, v = I.end;
            IslandRecord rec{u, v, {}};
            const align::Seg* seg = nullptr;
            // The island must lie wholly inside one kept piece, give or take 0.005 s. One that
            // crosses a joint has no counterpart and is heard anew.
            for (const align::Seg& g : old)
                if (g.b - 0.005 <= u && v <= g.b + g.d + 0.005) {
                    seg = &g;
                    break;
                }
            const IslandRecord* hit = nullptr;
            if (seg) {
                // Back to checked time: with b = 6 and c = 4 an island starting at 7.0 is looked
                // for at 5.0. The search starts at the first record not more than 0.03 s earlier
                // and tries at most four, both ends having to agree within 0.03 s.
                const double cu = u - seg->b + seg->c, cv = v - seg->b + seg->c;
                const size_t k = size_t(std::lower_bound(us.begin(), us.end(), cu - 0.03) - us.begin());
                for (size_t n = k; n < std::min(k + 4, checked->size()) && !hit; ++n) {
                    const IslandRecord& r = (*checked)[n];
                    if (std::abs(r.u - cu) < 0.03 && std::abs(r.v - cv) < 0.03) hit = &r;
                }
            }
            if (hit) {
                // The opposite shift, here +2, brings the words forward again; they are clamped to
                // the island, whose ends may differ slightly from the checked ones.
                const double sh = seg->b - seg->c;
                for (const Word& w : hit->words)
                    rec.words.push_back({w.text, py::py_round(std::min(std::max(w.start + sh, u), v), 2),
                                         py::py_round(std::min(std::max(w.end + sh, u), v), 2)});
            } else if (v - u <= LONG_ISLAND) {
                // An empty result is an answer, no result is a failure and is marked as such. An
                // island over the length limit gets neither: it is stored without words and not as
                // failed.
                if (std::optional<std::vector<Word>> w = hear.island(u, v))
                    rec.words = std::move(*w);
                else
                    rec.failed = true;
            }
            out.push_back(std::move(rec));
        }
        text::save_json(cache / (h + ".orphans.json"), islands_to_json(out));
        hear.report();
    }
    return true;
}

}  // namespace slv::recognition
