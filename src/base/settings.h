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
// message names both, so the narrator can mend the file.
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
    // a UserError naming the line.
    static Settings parse(std::string_view text);
    // The file at p; an unreadable file is a UserError.
    static Settings load(const fs::path& p);

    bool has(std::string_view section, std::string_view key) const;
    // An integer or a floating-point value.
    double number(std::string_view section, std::string_view key) const;
    bool flag(std::string_view section, std::string_view key) const;
    std::string text(std::string_view section, std::string_view key) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace slv
