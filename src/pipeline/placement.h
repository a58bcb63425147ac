#pragma once
// Where a run's results go: the clean copy's path, the service-file prefix,
// the desktop placement, and the guard that keeps every audio file the run
// writes off the recordings it was given.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/options.h"

namespace slv::pipeline {

namespace fs = std::filesystem;

inline constexpr const char* OVERWRITE =
    "Нельзя перезаписать исходную запись: дайте готовому файлу другое имя или сохраните в другую папку.";

// The file name without its extension (the last "." on, unless only dots
// stand before it).
std::string drop_extension(std::string_view file_name);

// The guard's key of a path: absolute from `cwd`, normalised, extension
// dropped, lower-cased, "/" as "\". Windows path rules when `win`.
std::string same(std::string_view path, std::string_view cwd, bool win);
std::string same(const fs::path& p);  // the current folder, the platform's rules

// The recordings a run must not write over: the recording and every --source.
class Guard {
public:
    explicit Guard(const Options& x);
    // Ends the run (standard error, status 1) when `target` has the key of a
    // source. Called before any audio file is written or moved to `target`.
    void check(const fs::path& target) const;
    bool refuses(const fs::path& target) const;

private:
    std::vector<std::string> keys_;
};

// The desktop service as the placement uses it; tests replace it.
struct Desk {
    std::function<std::string(const std::string& log)> where;  // log "" = none
    std::function<void(const std::string& path)> remember;
};
Desk real_desk();

struct Placement {
    std::string name;  // the recording's file name without extension
    fs::path out;      // the clean copy, ending in ".wav"
    fs::path base;     // out without ".wav"
    fs::path svc;      // prefix of the service files
};

// Decides out, base and svc, places a desktop output, makes the folders and
// applies the guard to out.
Placement place(const Options& x, const Guard& guard, const Desk& desk = real_desk());

// `prefix` + own name, for the service files (own names begin with a space).
fs::path named(const fs::path& prefix, std::string_view own);

}  // namespace slv::pipeline
