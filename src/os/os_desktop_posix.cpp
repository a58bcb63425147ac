// Desktop folder and registry on POSIX systems: XDG user dirs, no registry.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "os/desktop.h"
#include "os/os.h"

namespace slv::os {

namespace {

// The value of one "XDG_DESKTOP_DIR=..." line as xdg-user-dirs writes it:
// "$HOME/rest" or "/absolute", backslash escaping the next character.
std::optional<std::string> desktop_line(const std::string& line, const std::string& home) {
    // Leading blanks are allowed, and a comment line fails the comparison because "#" comes first.
    // A longer key with the same beginning fails at the "=" check below.
    size_t i = line.find_first_not_of(" \t");
    const std::string key = "XDG_DESKTOP_DIR";
    if (i == std::string::npos || line.compare(i, key.size(), key) != 0) return std::nullopt;
    i = line.find_first_not_of(" \t", i + key.size());
    if (i == std::string::npos || line[i] != '=') return std::nullopt;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line[i] != '"') return std::nullopt;
    ++i;
    bool relative = false;
    // After $HOME only "/" or the closing quote may follow, so "$HOMEX/a" is refused. The slash is
    // skipped here and put back when the parts are joined.
    if (line.compare(i, 5, "$HOME") == 0) {
        relative = true;
        i += 5;
        if (i < line.size() && line[i] == '/') ++i;
        else if (i < line.size() && line[i] != '"') return std::nullopt;
    } else if (i >= line.size() || line[i] != '/') {
        return std::nullopt;
    }
    std::string rest;
    for (; i < line.size() && line[i] != '"'; ++i) {
        // Steps over the backslash and takes the next character as it is, so an escaped quote does
        // not end the value.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        rest += line[i];
    }
    if (!relative) return rest;
    // With home "/home/u", "$HOME/Desk" gives "/home/u/Desk", and a bare "$HOME" gives the home
    // folder itself.
    return rest.empty() ? home : home + "/" + rest;
}

}  // namespace

std::string known_desktop_folder() {
    const std::string home = os::home().string();
    std::string config = home + "/.config";
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require.
    if (auto c = getenv("XDG_CONFIG_HOME"); c && !c->empty() && (*c)[0] == '/') config = *c;
    std::optional<std::string> found;
    std::ifstream f(config + "/user-dirs.dirs");
    std::string line;
    // A missing file leaves the stream in a failed state, so the loop never runs and the default
    // below applies.
    while (f && std::getline(f, line)) {
        if (auto v = desktop_line(line, home)) found = v;  // the last definition wins
    }
    if (found && !found->empty()) return *found;
    return home + "/Desktop";
}

// The later of modification and creation time, in seconds since 1970. A symbolic link is judged by
// itself, not by its target, and a failed call gives nullopt.
std::optional<double> changed_or_created(const std::string& p) {
    struct statx st;
    if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_BTIME, &st) != 0)
        return std::nullopt;
    auto secs = [](const statx_timestamp& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; };
    double t = secs(st.stx_mtime);
    // Not every file system records a birth time; the mask tells whether the field was filled in.
    if (st.stx_mask & STATX_BTIME) t = std::max(t, secs(st.stx_btime));
    return t;
}

std::string reg_read(const std::string& key, const std::string&) {
    throw Absent("no registry on this system: " + key);
}

std::vector<std::string> reg_subkeys(const std::string& key) {
    throw Absent("no registry on this system: " + key);
}

}  // namespace slv::os

#endif  // !_WIN32
