#pragma once
// The folder the user sees as the desktop, for outputs that begin with
// "@DESKTOP@": candidates from the shell, the registry, OneDrive and the
// profile, scored by who named them and by how recently they changed.
//
// Paths are UTF-8 strings. The path rules are the platform's own for real
// paths; the Windows rules are used whenever Platform::win is set, so the
// choice is tested on Linux with Windows-shaped data.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace slv::host::desktop {

inline constexpr std::string_view TOKEN = "@DESKTOP@";
inline constexpr double FRESH = 1209600;  // 14 days
inline constexpr double OLD = 7776000;    // 90 days

// Everything the choice asks of the system. Tests replace platform().
struct Platform {
    bool win;  // Windows path rules
    std::function<std::optional<std::string>(const std::string&)> getenv;
    std::function<std::string()> home;
    std::function<bool(const std::string&)> is_dir;
    std::function<bool(const std::string&)> is_file;
    // Entry names of a folder in the file system's order; nothing when it
    // cannot be listed.
    std::function<std::optional<std::vector<std::string>>(const std::string&)> list;
    // The later of an entry's modification and creation time (its own
    // status, links not followed); nothing when it cannot be read.
    std::function<std::optional<double>(const std::string&)> stamp;
    std::function<double()> now;
    // The shell's desktop ("" on a failure status; throws when the shell
    // cannot be asked).
    std::function<std::string()> shell_desktop;
    // HKEY_CURRENT_USER reads; both throw (see os/desktop.h).
    std::function<std::string(const std::string& key, const std::string& value)> reg_read;
    std::function<std::vector<std::string>(const std::string& key)> reg_subkeys;
    // The saved items (_mine() by default).
    std::function<std::set<std::string>()> mine;
};
Platform real_platform();
Platform& platform();

// ---- Path rules (Windows rules when win, else POSIX) ----
std::string normpath(std::string_view p, bool win);
std::string join(std::string_view a, std::string_view b, bool win);
std::string dirname(std::string_view p, bool win);
std::string basename(std::string_view p, bool win);
// %NAME%, $NAME and ${NAME}; a reference to an unset variable stays.
std::string expandvars(std::string_view p,
                       const std::function<std::optional<std::string>(const std::string&)>& getenv);
// The path key: normalised, and lower-cased under the Windows rules; "" for "".
std::string _key(std::string_view p, bool win);
std::string _key(std::string_view p);  // platform().win

// ---- Sources ----
std::string known_folder();
std::string registry();
std::vector<std::string> onedrive_accounts();

// ---- Activity and the save log ----
// ~/.cache/selvarin/сохранено на стол.txt, fixed on first use.
const std::string& MINE();
void remember(const std::string& path);
void remember(const std::string& path, const std::string& log);
std::set<std::string> _mine();
std::set<std::string> _mine(const std::string& log);

struct Liveness {
    int score;                    // -40, 10, 20 or 40
    long items;                   // counted entries
    std::optional<long> days;     // age in whole days; none when nothing counted
    double newest;                // newest stamp; 0 when nothing counted
    bool operator==(const Liveness&) const = default;
};
Liveness _liveness(const std::string& p, double now, const std::set<std::string>& mine = {});

// ---- The choice ----
struct Row {
    long total;
    std::string path;
    std::vector<std::string> tags;  // sorted by code point
    long items;
    std::optional<long> days;
};
std::pair<std::string, std::vector<Row>> choose(const std::string& home, const std::string& known = "",
                                                const std::string& reg = "",
                                                const std::vector<std::string>& onedrive = {},
                                                std::optional<double> now = std::nullopt,
                                                const std::optional<std::set<std::string>>& mine = std::nullopt);
std::string explain(const std::vector<Row>& rows);
std::string where(bool nt = true, const std::string& home = "", const std::string& log = "");
std::string resolve(const std::string& path, const std::string& log = "");

// The module as a program of its own: writes where() into the file named by
// a[0], without a line end. The hidden command "--desktop-folder OUT".
int main(const std::vector<std::string>& a);

}  // namespace slv::host::desktop
