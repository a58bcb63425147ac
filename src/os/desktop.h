#pragma once
// Where the desktop is: the shell's known folder and the per-user registry.
// On Linux the known folder is the XDG desktop folder and there is no
// registry: every registry read throws Absent.
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"

namespace slv::os {

// A facility this platform does not have (the registry on Linux).
class Absent : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "OSError"; }
};

// The current user's desktop folder as the shell reports it (Windows: the
// Desktop known folder; Linux: XDG_DESKTOP_DIR from user-dirs.dirs, else
// ~/Desktop). The empty string when the shell reports a failure.
std::string known_desktop_folder();

// The later of an entry's last-modification and creation time, from its own
// status (a link is not followed), in seconds since the epoch. Linux gives a
// creation time only where the file system keeps one.
std::optional<double> changed_or_created(const std::string& path);

// HKEY_CURRENT_USER: the data of a value as text. Throws when the key cannot
// be opened or the value cannot be read as text.
std::string reg_read(const std::string& key, const std::string& value);

// HKEY_CURRENT_USER: the names of a key's subkeys in enumeration order (the
// enumeration stops at the first index that fails). Throws when the key
// cannot be opened.
std::vector<std::string> reg_subkeys(const std::string& key);

}  // namespace slv::os
