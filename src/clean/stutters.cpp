/*
 * Finds matched words whose beginning was voiced separately before the whole word was said. A
 * first pass picks long enough words spread over several loud islands and has the last island
 * recognised on its own; if that alone gives the word, its start is stored in the cache as the
 * confirmed time, otherwise null. A second pass builds the result from the cache alone, so new and
 * remembered answers take the same path.
 */
#include "clean/stutters.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/jsonfile.h"
#include "base/utf.h"
#include "os/os.h"
#include "recognition/giga.h"
#include "recognition/hear.h"
#include "text/similarity.h"
#include "text/tokens.h"

namespace slv::clean {

namespace {

// The cache: an object of {"word": text, "at": seconds or null} entries.
// Anything else counts as no cache.
json::Value read_cache(const fs::path& cache) {
    std::optional<json::Value> v = text::load_json(cache);
    // Callers rely on getting an object whose entries have both fields with the right types, since
    // they read them with at() and get() unchecked.
    if (!v || !v->is_object()) return json::Value::object();
    for (const auto& [key, e] : v->items()) {
        if (!e.is_object()) return json::Value::object();
        auto w = e.find("word"), at = e.find("at");
        if (w == e.end() || at == e.end() || !w->is_string() || !(at->is_number() || at->is_null()))
            return json::Value::object();
    }
    return *v;
}

// The entry for token j when it was made for this token: same text and, when
// confirmed, a time inside the token's span.
const json::Value* entry(const json::Value& found, size_t j, const align::Tokens& H, const align::Times& T) {
    // Keys are token indices, which shift when the recognised words change; comparing text and
    // time keeps an old answer from being applied to another token. A null time still counts as an
    // entry, so a rejected word is not recognised again.
    auto it = found.find(std::to_string(j));
    if (it == found.end() || it->at("word").get<std::string>() != to_utf8(H[j])) return nullptr;
    const json::Value& at = it->at("at");
    if (at.is_number() && !(T[j].first < at.get<double>() && at.get<double>() < T[j].second)) return nullptr;
    return &*it;
}

// Indices of the islands overlapping u .. v (both strictly).
std::pair<size_t, size_t> owned(const std::vector<audio::Island>& I, double u, double v) {
    // The search needs island ends in ascending order. With islands 1.0-1.2 and 1.3-1.8, the span
    // 1.2-1.8 gives {1, 2}: the first merely touches it. Equal indices mean no overlap.
    const size_t f = size_t(std::upper_bound(I.begin(), I.end(), u, [](double t, const audio::Island& x) {
                                return t < x.end;
                            }) - I.begin());
    size_t l = f;
    while (l < I.size() && I[l].start < v) ++l;
    return {f, l};
}

}  // namespace

std::vector<Stutter> stutters(const audio::Audio& a, const align::Tokens& H, const align::Times& T,
                              const align::Matches& M, const fs::path& cache) {
    const std::vector<audio::Island> I = audio::islands(a);
    json::Value found = read_cache(cache);
    std::vector<std::pair<size_t, size_t>> todo;  // token, its last island
    for (size_t j = 0; j < H.size(); ++j) {
        if (!M[j] || H[j].size() < 6) continue;
        auto [f, l] = owned(I, T[j].first, T[j].second);
        // The count is tested first because I[l - 1] needs a non-empty range.
        if (l - f >= 2 && I[l - 1].end - I[l - 1].start >= 0.25 && !entry(found, j, H, T)) todo.emplace_back(j, l - 1);
    }
    if (!todo.empty()) {
        recognition::_giga_model();
        os::TempFolder td;
        recognition::Hearing h(a, td.path());
        for (auto [j, n] : todo) {
            std::optional<std::vector<recognition::Word>> words = h.island(I[n].start, I[n].end);
            if (!words) continue;  // heard again next time
            std::string said;
            for (const recognition::Word& w : *words) said += (said.empty() ? "" : " ") + w.text;
            const std::vector<ustr> t = text::tokens(from_utf8_lossy(said));
            json::Value e = json::Value::object();
            e["word"] = to_utf8(H[j]);
            // Extra words beside the right one also reject the island.
            if (t.size() == 1 && text::strong(t[0], H[j]))
                e["at"] = I[n].start;
            else
                e["at"] = nullptr;
            found[std::to_string(j)] = std::move(e);
        }
        text::save_json(cache, found);
        h.report();
    }
    std::vector<Stutter> out;
    for (size_t j = 0; j < H.size(); ++j) {
        if (!M[j]) continue;
        const json::Value* e = entry(found, j, H, T);
        if (!e || !e->at("at").is_number()) continue;
        const double s = e->at("at").get<double>();
        auto [f, l] = owned(I, T[j].first, T[j].second);
        // The reported stretch runs from the first island's start to the confirmed time: islands
        // starting at 1.0 and 1.3, with 1.3 confirmed, give 1.0 to 1.3.
        if (f < l && I[f].start < s) out.push_back({j, I[f].start, s});
    }
    return out;
}

}  // namespace slv::clean
