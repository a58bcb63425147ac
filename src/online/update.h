#pragma once
// Updates: the signed manifest, the check, the download, the installation
// with a backup of every replaced file, and the rollback. Every operation
// tells the control panel what it does through the status file and returns
// one short Russian line.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/json.h"

namespace slv::online::update {

namespace fs = std::filesystem;
using json::Value;

// ---- Paths, limits, settings, status ----

fs::path ROOT();       // the folder of the program file
fs::path DIR();        // ~/.cache/selvarin/update
fs::path STATUS();     // DIR / "status.json"
fs::path BACKUP();     // DIR / "backup"
fs::path COMP_FILE();  // ~/selvarin-env/slv-components.txt
std::string URL();     // the built-in manifest address (build setting)
std::string PUBLIC();  // the built-in signing key, 64 hex digits (build setting), or ""
inline constexpr std::int64_t MAX_SIZE = 52428800;
inline constexpr std::size_t MANIFEST_LIMIT = 262144;
std::string plat();

using Fields = std::vector<std::pair<std::string, Value>>;

// Writes the status record: the fields in order, then "t"; replaces the file in one step.
void status(const Fields& fields);
// The manifest address: settings.toml's update.url when not empty, else URL().
std::string _url();

// ---- Installed version ----

using Vnum = std::vector<std::int64_t>;
std::string version(const std::string& reaper_dir = "");
Vnum vnum(const std::string& v);
std::int64_t installed_components();

// ---- Manifest and check ----

// The build has no signing key: nothing can be verified.
class NoKey : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "ValueError"; }
};

// The verified inner document; `raw` replaces the fetch when given.
Value manifest(const std::optional<std::string>& raw = std::nullopt);
std::string check(const std::string& cur = "");
std::optional<std::string> _guard();
Fields _message(const Value& m);

// ---- Download and package files ----

// A package that must not be used: too big, wrong digest, foreign member, damaged archive.
class PackageError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "ValueError"; }
};

void _download(const Value& pkg, const fs::path& dst, const std::string& ver);

struct PlanEntry {
    std::string n, rest;
    fs::path dst;
    std::string top;
};
std::vector<PlanEntry> _targets(const std::vector<std::string>& names, const std::string& reaper_dir);
void _copy_tree_files(const std::vector<std::pair<fs::path, fs::path>>& pairs);
void _drop_old_sources();
// The platform's file-name pattern match for patterns with "*": a "*" stands
// for any run of characters but does not match a leading dot; letter case is
// ignored on Windows (`win`).
bool _name_matches(std::string_view name, std::string_view pattern, bool win);
void _restore(const fs::path& bk, const std::string& reaper_dir, const Value& files);

// ---- Installation, rollback, command line ----

std::string install(const std::string& reaper_dir);
std::string backup_version();
std::string rollback(const std::string& reaper_dir);
int cli(const std::vector<std::string>& argv);

#ifdef SLV_TEST_SEAMS
namespace testing {
void set_root(const fs::path& root);
void set_public(const std::string& hex);
// The one-step replacing rename and the file deletion of the file
// replacement; empty functions restore the real ones.
void set_rename(std::function<void(const fs::path&, const fs::path&)> f);
void set_remove(std::function<bool(const fs::path&)> f);
}  // namespace testing
#endif

}  // namespace slv::online::update
