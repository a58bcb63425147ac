/*
 * Rebuilds a word list from what was heard in each loud island on its own, with the main check's
 * words filling in. Data runs from the cache file, or the recogniser for islands the cache lacks,
 * into one record per island; short tails are then folded into the island before them, cut-off
 * last words completed, and each island yields words, a sound or nothing. The steps share a memo
 * of tokens and one indexed view of the main check's words. Folding must come before completing,
 * because it moves the ends that completing compares.
 */
#include "clean/islandwords.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/jsonfile.h"
#include "base/utf.h"
#include "clean/consts.h"
#include "clean/window.h"
#include "host/out.h"
#include "os/os.h"
#include "recognition/giga.h"
#include "recognition/hear.h"
#include "recognition/recognize.h"
#include "text/similarity.h"
#include "text/tokens.h"

namespace slv::clean {

namespace {

using Toks = std::vector<ustr>;

// Islands heard together at once: enough to fill the model's stacks (each
// reads the weights once), few enough that the progress moves.
constexpr size_t ISLAND_GROUP = 128;

// Tokens of word texts, made once per text.
class Tokenizer {
public:
    // The reference stays good while the Tokenizer lives: an unordered_map does not move its
    // elements when it grows. MainCheck stores such pointers, and callers hold two results at
    // once.
    const Toks& operator()(const std::string& text) {
        auto it = memo_.find(text);
        if (it == memo_.end()) it = memo_.emplace(text, text::tokens(from_utf8_lossy(text))).first;
        return it->second;
    }

private:
    std::unordered_map<std::string, Toks> memo_;
};

std::vector<double> starts_of(std::span<const Word> W, const std::vector<size_t>& at) {
    std::vector<double> out;
    out.reserve(at.size());
    for (size_t i : at) out.push_back(W[i].start);
    return out;
}
std::vector<double> ends_of(std::span<const Word> W, const std::vector<size_t>& at) {
    std::vector<double> out;
    out.reserve(at.size());
    for (size_t i : at) out.push_back(W[i].end);
    return out;
}

// The main check's words with their tokens, and the windows the searches
// over them start from.
struct MainCheck {
    // tk must outlive this object, since wt points into its memo. W is not copied either.
    MainCheck(std::span<const Word> W_, Tokenizer& tk) : W(W_) {
        std::vector<size_t> all(W.size());
        for (size_t i = 0; i < W.size(); ++i) {
            all[i] = i;
            wt.push_back(&tk(W[i].text));
            if (!wt.back()->empty()) view.push_back(i);
        }
        const std::vector<double> s = starts_of(W, all), e = ends_of(W, all);
        near_start = Window(s, s);
        overlap = Window(e, s);
        view_overlap = Window(ends_of(W, view), starts_of(W, view));
    }
    std::span<const Word> W;
    std::vector<const Toks*> wt;  // per word of W
    // Positions in this list, not in W, are what view_overlap yields, so going through view is
    // needed to reach the word.
    std::vector<size_t> view;     // the words of W that have tokens
    Window near_start{{}, {}}, overlap{{}, {}}, view_overlap{{}, {}};

    // The words of W overlapping u .. v whose tokens pass `keep`, clipped.
    template <class Keep>
    std::vector<Word> within(double u, double v, Keep keep) const {
        std::vector<Word> out;
        // The range only narrows down the candidates; the strict comparisons below decide. A word
        // that merely touches u or v is left out, and so none comes out with zero length from the
        // clipping.
        auto [f, l] = overlap.range(u, v);
        for (size_t i = f; i < l; ++i)
            if (W[i].start < v && W[i].end > u && keep(*wt[i]))
                out.push_back({W[i].text, std::max(W[i].start, u), std::min(W[i].end, v)});
        return out;
    }
};

// Compares each record with the last one already put out, not with its neighbour in got, so
// several tails in a row can fold into the same word: after 2.0 has become 2.3, a tail at 2.35 is
// only 0.05 away.
std::vector<IslandRecord> glue_(const std::vector<IslandRecord>& got, const MainCheck& mc, Tokenizer& tk) {
    std::vector<IslandRecord> out;
    out.reserve(got.size());
    for (const IslandRecord& src : got) {
        IslandRecord g = src;
        if (out.empty() || out.back().words.empty() || !(g.u - out.back().v < GLUE_GAP) || !(g.v - g.u < GLUE_LEN)) {
            out.push_back(std::move(g));
            continue;
        }
        IslandRecord& prev = out.back();
        Word& last = prev.words.back();
        const Toks& lt = tk(last.text);
        std::optional<size_t> k;
        if (!lt.empty()) {
            // Finds the first main check word that overlaps the island's last word, allowing 0.05
            // s after it, and ends in a similar token. Without such a word nothing shows that the
            // speech went on, and g stays separate.
            auto [f, l] = mc.view_overlap.range(last.start, last.end + 0.05);
            for (size_t i = f; i < l && !k; ++i) {
                const Word& e = mc.W[mc.view[i]];
                if (e.start < last.end + 0.05 && e.end > last.start && text::strong(mc.wt[mc.view[i]]->back(), lt.back()))
                    k = i;
            }
        }
        if (!k) {
            out.push_back(std::move(g));
            continue;
        }
        const double y = mc.W[mc.view[*k]].end;
        const bool has_next = *k + 1 < mc.view.size();
        const Word* nx = has_next ? &mc.W[mc.view[*k + 1]] : nullptr;
        // The tail may outlast the main check's word by 0.05 but must end 0.02 before the next
        // word. With y = 2.3 and the next word at 2.31 the limit is 2.29, so a tail ending at 2.3
        // is not folded.
        const double lim = nx ? std::min(y + 0.05, nx->start - 0.02) : y + 0.05;
        bool starts_next = false, repeat = false;
        for (const Word& w : g.words)
            for (const ustr& z : tk(w.text)) {
                if (nx) {
                    const ustr& first = mc.wt[mc.view[*k + 1]]->front();
                    // A single letter is too little to tell that the next word has begun.
                    if (z.size() >= 2 && (first.starts_with(z) || text::strong(z, first))) starts_next = true;
                }
                if (text::strong(z, lt.back())) repeat = true;
            }
        // The main check must have heard the word run on past the island by more than 0.03;
        // otherwise the tail is not this word's.
        if (g.v <= lim && y > prev.v + 0.03 && !starts_next && !repeat) {
            // Only the ends move: the word keeps its text, and words heard in the tail are dropped
            // with it.
            prev.v = g.v;
            last.end = g.v;
        } else {
            out.push_back(std::move(g));
        }
    }
    return out;
}

// Takes over only the text; the times stay those of the island. The first fitting word in list
// order wins, even if a later one starts closer.
void whole_last_(IslandRecord& g, const MainCheck& mc, Tokenizer& tk) {
    if (g.words.empty()) return;
    Word& last = g.words.back();
    const Toks& lt = tk(last.text);
    if (lt.empty()) return;
    const ustr& end = lt.back();
    auto [f, l] = mc.near_start.range(last.start - 0.2, last.start + 0.2);
    for (size_t i = f; i < l; ++i) {
        const Word& w = mc.W[i];
        const Toks& wt = *mc.wt[i];
        // The candidate must be one token, longer than the heard one and similar to it, and must
        // end beyond the island, which is the sign that the island cut it off.
        if (wt.size() == 1 && std::abs(w.start - last.start) < 0.2 && w.end > g.v + 0.05 && wt[0] != end &&
            wt[0].size() > end.size() && text::strong(wt[0], end)) {
            last.text = w.text;
            return;
        }
    }
}

}  // namespace

std::vector<IslandRecord> glue(const std::vector<IslandRecord>& got, std::span<const Word> W) {
    Tokenizer tk;
    return glue_(got, MainCheck(W, tk), tk);
}

void _whole_last(IslandRecord& g, std::span<const Word> W) {
    Tokenizer tk;
    whole_last_(g, MainCheck(W, tk), tk);
}

// An island's own words win. A wordless island takes the main check's words if it was too long to
// be heard or failed, and under 0.35 s it takes those its neighbours did not already hear. In
// between, it was heard and found wordless, so the main check is not consulted.
Recovered rebuild(const std::vector<IslandRecord>& got, std::span<const Word> W) {
    Tokenizer tk;
    const MainCheck mc(W, tk);
    std::vector<IslandRecord> rep = glue_(got, mc, tk);
    for (IslandRecord& g : rep) whole_last_(g, mc, tk);
    Recovered out;
    std::vector<Word>& t = out.words;
    for (size_t i = 0; i < rep.size(); ++i) {
        const IslandRecord& g = rep[i];
        const double u = g.u, v = g.v;
        std::vector<Word> words;
        if (g.words.empty() && (v - u > LONG_ISLAND || g.failed)) {
            words = mc.within(u, v, [](const Toks&) { return true; });
        } else if (g.words.empty() && v - u < 0.35) {
            std::unordered_set<ustr> near;
            // i - 1 would wrap round for the first island, hence the case for 0.
            for (size_t n = i == 0 ? 0 : i - 1; n <= i + 1 && n < rep.size(); ++n)
                for (const Word& w : rep[n].words)
                    for (const ustr& z : tk(w.text)) near.insert(z);
            words = mc.within(u, v, [&](const Toks& wt) {
                return std::none_of(wt.begin(), wt.end(), [&](const ustr& z) { return near.count(z) > 0; });
            });
            // A short island may hold the rest of the word before it. With "пере" ending at 1.6
            // and "перепутал" clipped to 1.7 .. 1.9, the two become one word "перепутал" from the
            // old start to 1.9.
            if (!words.empty() && !t.empty() && u - t.back().end < GLUE_GAP) {
                const Toks& lt = tk(t.back().text);
                const Toks& ft = tk(words.front().text);
                if (!lt.empty() && !ft.empty() && lt.back().size() >= 2 && ft.front() != lt.back() &&
                    ft.front().starts_with(lt.back())) {
                    t.back() = {words.front().text, t.back().start, words.front().end};
                    words.erase(words.begin());
                }
            }
        } else {
            words = g.words;
        }
        // Tested after the joining above, so an island whose only word went to the word before it
        // counts as wordless here. Wordless islands under 0.15 s leave no trace.
        if (!words.empty())
            t.insert(t.end(), words.begin(), words.end());
        else if (v - u >= 0.15)
            out.sounds.push_back({u, v});
    }
    // Stable, so that words with equal starts keep the order of their islands.
    std::stable_sort(t.begin(), t.end(), [](const Word& x, const Word& y) { return x.start < y.start; });
    return out;
}

Recovered recover(const audio::Audio& a, std::span<const Word> W, const fs::path& cache) {
    std::optional<std::vector<IslandRecord>> cached;
    if (std::optional<json::Value> v = text::load_json(cache)) cached = islands_from_json(*v);
    const std::vector<audio::Island> I = audio::islands(a);
    // Islands the cache lacks are those a recogniser failed on before.
    std::map<std::pair<double, double>, size_t> have;
    // Keyed by the exact start and end, so a cached island is found again only if the same bounds
    // come out of the audio.
    if (cached)
        for (size_t n = 0; n < cached->size(); ++n) have.emplace(std::pair((*cached)[n].u, (*cached)[n].v), n);
    std::vector<size_t> todo;
    for (size_t n = 0; n < I.size(); ++n)
        if (!have.count({I[n].start, I[n].end})) todo.push_back(n);
    if (cached && todo.empty()) return rebuild(*cached, W);

    // Asked for before the progress text, so that messages from loading come ahead of it, and only
    // after the cache has turned out not to be enough.
    recognition::_giga_model();
    std::vector<IslandRecord> got(I.size());
    for (size_t n = 0; n < I.size(); ++n) {
        got[n].u = I[n].start;
        got[n].v = I[n].end;
        if (auto it = have.find({I[n].start, I[n].end}); it != have.end()) got[n].words = (*cached)[it->second].words;
    }
    {
        // Declared before h, so the folder is removed only after h, which works in it, is gone.
        os::TempFolder td;
        recognition::Hearing h(a, td.path());
        host::out("Уточняю слова...", true);
        // Heard in groups side by side; the progress marks every fifth
        // island, given once the group before it is done.
        size_t marked = 0;
        // With 12 islands the marks are 0/12, 5/12 and 10/12. The count runs on across groups, so
        // no mark is given twice.
        auto mark_upto = [&](size_t k) {
            for (; marked <= k && marked < todo.size(); marked += 5)
                host::progress(double(marked) / double(todo.size()));
        };
        for (size_t k = 0; k < todo.size(); k += ISLAND_GROUP) {
            mark_upto(k);
            std::vector<size_t> group;
            std::vector<std::pair<double, double>> spans;
            for (size_t j = k; j < std::min(k + ISLAND_GROUP, todo.size()); ++j) {
                const IslandRecord& g = got[todo[j]];
                // Never sent and not marked as failed: it is cached without words, and rebuild
                // recognises it by its length.
                if (g.v - g.u > LONG_ISLAND) continue;
                group.push_back(todo[j]);
                spans.emplace_back(g.u, g.v);
            }
            // Answers match the spans by position; an empty one means a failure, unlike an empty
            // list of words.
            std::vector<std::optional<std::vector<Word>>> heard = h.islands(spans);
            for (size_t j = 0; j < group.size(); ++j) {
                if (heard[j])
                    got[group[j]].words = std::move(*heard[j]);
                else
                    got[group[j]].failed = true;
            }
        }
        if (!todo.empty()) mark_upto(todo.size() - 1);
        h.report();
    }
    // Failed islands are left out of the file, which is what makes the next run hear them again.
    text::save_json(cache, islands_to_json(got));
    return rebuild(got, W);
}

}  // namespace slv::clean
