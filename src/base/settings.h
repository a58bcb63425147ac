#pragma once
// The settings of a processing run, parsed from settings.toml. Every lookup
// names its section and key; a missing one fails, there are no defaults.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace slv {

namespace fs = std::filesystem;

// A section or key that is not there, or a value of the wrong kind. The
// message names both and the file, so the narrator can mend it.
class SettingError : public UserError {
public:
    using UserError::UserError;
    const char* type_name() const noexcept override { return "KeyError"; }
};

class Settings {
public:
    // No sections at all: every lookup fails.
    Settings();
    // TOML text, a UTF-8 byte-order mark allowed in front. A syntax error is
    // a UserError naming the line and the column. `file` is the name the
    // messages give the narrator.
    static Settings parse(std::string_view text, std::string_view file = "settings.toml");
    // The file at p, named in messages as `p` is written; an unreadable file
    // is a UserError naming it and the reason.
    static Settings load(const fs::path& p);

    // The file's name as the messages give it.
    const std::string& file() const;
    bool has_section(std::string_view section) const;
    bool has(std::string_view section, std::string_view key) const;
    // An integer or a floating-point value.
    double number(std::string_view section, std::string_view key) const;
    bool flag(std::string_view section, std::string_view key) const;
    std::string text(std::string_view section, std::string_view key) const;
    // Fails as a lookup of the missing section would.
    [[noreturn]] void no_section(std::string_view section) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace slv
