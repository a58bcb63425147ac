#pragma once
// The processing run's command line, its settings file and the two settings
// the command line may override.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/settings.h"

namespace slv::pipeline {

namespace fs = std::filesystem;

// The parsed command line. Paths are UTF-8 as given; a value option that was
// not given is nullopt (a list option: empty).
struct Options {
    std::string audio, book;
    std::optional<std::string> out;
    std::string settings;  // ROOT/settings.toml unless given
    bool plan_only = false;
    std::string format = "wav";
    std::optional<std::string> chapters;
    std::string chapter_names = "yes";
    std::optional<std::string> redo;
    std::vector<std::string> slovnik;
    std::optional<std::string> second;
    std::optional<std::string> gpu;
    std::string giga_dev = "auto";
    std::optional<std::string> reuse;
    std::optional<std::string> map;
    std::string channels = "same";
    std::vector<std::string> source;
    std::optional<std::string> svc;
};

// A command line the run cannot take; the text is a Russian sentence.
class UsageError : public UserError {
public:
    using UserError::UserError;
    const char* type_name() const noexcept override { return "UsageError"; }
};

// The installation folder: the folder of the program file, where
// "settings.toml" lies by default.
fs::path ROOT();

// The arguments after the program name. A usage error throws UsageError;
// the help switches print the help on standard output and throw
// ExitRequest(0).
Options parse_options(const std::vector<std::string>& args);
// The usage line the parser prints before an error.
std::string usage_line();
// parse_options as the run needs it: a usage error goes to standard error
// after the usage line and ends the process with status 2.
Options command_line(const std::vector<std::string>& args);

// The settings of a run with the command line's two overrides. Only the run
// reads "output" and "report"; the services read the file's own values of
// the other sections through `cfg`.
struct Config {
    Settings cfg;
    std::optional<bool> by_sections_given;  // --chapters
    std::optional<bool> second_given;       // --second

    // The file at p, named in messages as written; a missing, unreadable or
    // broken file is a UserError.
    static Config load(const fs::path& p);
    static Config parse(std::string_view toml, std::string_view file = "settings.toml");

    // Every key the run over `x` will read, each present (unless it has a
    // default) and of its kind: a SettingError now, before the output is
    // placed and the book read, rather than after hours of recognition.
    void check(const Options& x) const;

    bool by_sections() const;       // true when absent
    bool keep_whole() const;        // false when absent
    bool report_in_folder() const;  // false when absent
    bool second_opinion() const;    // must be in the file unless overridden
    std::string mode() const;       // "v4" when absent; the section must exist
};

// --chapters and --second, each only when given.
void apply_overrides(Config& c, const Options& x);
// The recognisers' device choices, inherited by every child process.
void set_device_env(const Options& x);

}  // namespace slv::pipeline
