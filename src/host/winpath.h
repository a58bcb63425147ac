#pragma once
// ASCII-safe paths for programs and libraries that cannot open non-ASCII ones.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sentencepiece_processor.h>

namespace slv::host::winpath {

namespace fs = std::filesystem;

// The Windows facts the rules use. The real ones come from the platform
// layer; tests inject Windows-shaped ones.
struct Platform {
    bool win;
    char sep;  // path separator of joins made here
    std::function<std::optional<std::string>(const std::string&)> getenv;
    std::function<void(const std::string&, const std::string&)> setenv;
    std::function<std::optional<std::string>(const std::string&)> short_path;  // GetShortPathNameW
    std::function<fs::path()> tempdir;                                         // current temp folder
    std::function<void(const fs::path&)> set_tempdir;
};
Platform real_platform();
// The facts in force for this process (tests replace them).
Platform& platform();

bool _ascii(std::string_view p);
std::string safe_root();
std::optional<std::string> short_(const std::string& p);  // "short" is a C++ keyword
std::string native(const std::string& p);
void ascii_tmp();

// Every tokenizer load goes through here: a model at a non-ASCII path is read
// as bytes and loaded from them, any other path by the library's own loader.
sentencepiece::util::Status load(sentencepiece::SentencePieceProcessor& sp, const std::string& filename);

// Python's os.path.splitext extension of the last component ("" when none).
std::string extension(const std::string& p);

}  // namespace slv::host::winpath
