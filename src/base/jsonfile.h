#pragma once
// The time format shown to the narrator and the JSON files of the caches.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"

namespace slv::text {

namespace fs = std::filesystem;

// Minutes and seconds with one decimal: "0:05.3", "1:00.0" for 59.96,
// "60:00.0" for 3600, "-1:55.0" for -5. Rounds to one decimal first (half to
// even on the exact value), then floor division and floor modulo by 60.
std::string fmt(double t);
std::string fmt(std::int64_t t);
inline std::string fmt(int t) { return fmt(static_cast<std::int64_t>(t)); }

// Writes obj as one line of JSON (json::dumps) through write_atomic: a
// temporary name of its own, then one move over path. Errors reach the caller; path keeps its previous
// content.
void save_json(const fs::path& path, const json::Value& obj);

// The value stored at path, or nothing when the file cannot be opened or
// read, is not valid UTF-8 or JSON (a byte-order mark included), or holds
// null. Other errors (out of memory) propagate.
std::optional<json::Value> load_json(const fs::path& path);

}  // namespace slv::text
