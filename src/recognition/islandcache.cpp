/*
 * Turns island records into JSON for the cache and back. Reading is all or nothing: one malformed
 * record rejects the whole list. Writing leaves out failed records, so the list read back can be
 * shorter than the one written.
 */
#include "recognition/islandcache.h"

#include "recognition/recognize.h"

namespace slv::recognition {

std::optional<std::vector<IslandRecord>> islands_from_json(const json::Value& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<IslandRecord> out;
    out.reserve(v.size());
    for (const json::Value& r : v) {
        if (!r.is_object()) return std::nullopt;
        auto u = r.find("u"), e = r.find("v"), w = r.find("words");
        // The tests for a missing key come first, since an end iterator must not be dereferenced.
        if (u == r.end() || e == r.end() || w == r.end() || !u->is_number() || !e->is_number()) return std::nullopt;
        std::optional<std::vector<Word>> words = words_from_json(*w);
        if (!words) return std::nullopt;
        out.push_back({u->get<double>(), e->get<double>(), std::move(*words)});
    }
    return out;
}

json::Value islands_to_json(const std::vector<IslandRecord>& got) {
    json::Value out = json::Value::array();
    for (const IslandRecord& g : got) {
        // Written out, it would read back as an island heard without words.
        if (g.failed) continue;
        json::Value r = json::Value::object();
        r["u"] = g.u;
        r["v"] = g.v;
        r["words"] = words_to_json(g.words);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace slv::recognition
