/*
 * Finds the folder that the user really sees as the desktop. Candidates come from the shell, the
 * registry, OneDrive accounts and folders, and the profile; choose merges duplicates, scores each
 * by who named it and how recently its contents changed, and takes the best. System access goes
 * through the shared, replaceable platform() table, and path functions work on plain strings with
 * a win flag, so Windows rules do not depend on the host system. Files saved by the program are
 * logged by remember and left out of the scoring, so its own output cannot make a folder look
 * used. where runs the search, and resolve and main use its answer.
 */
#include "host/desktop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <tuple>

#include "base/filecheck.h"
#include "base/files.h"
#include "base/py.h"
#include "base/utf.h"
#include "host/out.h"
#include "os/desktop.h"
#include "os/files.h"
#include "os/os.h"

namespace slv::host::desktop {

namespace fs = std::filesystem;

namespace {

const char* const SHELL_FOLDERS = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// Each subkey is one account, and onedrive_accounts reads its folder from the value UserFolder.
const char* const ACCOUNTS = "Software\\Microsoft\\OneDrive\\Accounts";

// A backslash separates only under Windows rules; elsewhere it is an ordinary character of a name.
bool is_sep(char c, bool win) { return c == '/' || (win && c == '\\'); }

// ntpath.splitdrive: "C:" or "\\server\share".
std::pair<std::string, std::string> splitdrive(std::string_view p, bool win) {
    if (!win || p.size() < 2) return {"", std::string(p)};
    std::string n(p);
    std::replace(n.begin(), n.end(), '/', '\\');
    // Network path: the drive is everything up to the separator after the share.
    // "\\server\share\x" has its separators at 8 and 14, giving "\\server\share" and "\x". A path
    // that stops after the server name, or has an empty share, has no drive. The search runs on
    // the copy n with unified slashes, but the pieces are cut from p, so the original spelling
    // survives.
    if (n.compare(0, 2, "\\\\") == 0 && (n.size() < 3 || n[2] != '\\')) {
        size_t i = n.find('\\', 2);
        if (i == std::string::npos) return {"", std::string(p)};
        size_t j = n.find('\\', i + 1);
        if (j == i + 1) return {"", std::string(p)};
        // Nothing follows the share, so the whole path is the drive.
        if (j == std::string::npos) j = p.size();
        return {std::string(p.substr(0, j)), std::string(p.substr(j))};
    }
    if (n[1] == ':') return {std::string(p.substr(0, 2)), std::string(p.substr(2))};
    return {"", std::string(p)};
}

// Cuts after the last separator, then strips trailing separators from the head unless it consists
// of nothing else. "C:\a\b" gives "C:\a" and "b"; "C:\x" gives "C:\" and "x", so the root is not
// lost.
std::pair<std::string, std::string> split(std::string_view p, bool win) {
    auto [d, rest] = splitdrive(p, win);
    size_t i = rest.size();
    while (i && !is_sep(rest[i - 1], win)) --i;
    std::string head = rest.substr(0, i), tail = rest.substr(i);
    size_t h = head.size();
    while (h && is_sep(head[h - 1], win)) --h;
    if (h) head.resize(h);
    return {d + head, tail};
}

// Goes through decoded text so that letters longer than one byte, such as Cyrillic ones, are
// handled as letters.
std::string lower(std::string_view s) { return to_utf8(py::lower(from_utf8_lossy(s))); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Platform real_platform() {
    // The entries are matched to the fields of Platform by position, so their order must follow
    // its declaration.
    return Platform{
        os::WIN,
        [](const std::string& n) { return os::getenv(n); },
        [] { return os::u8text(os::home()); },
        [](const std::string& p) {
            std::error_code ec;
            // With an error code a failed query gives false instead of throwing, so an unreachable
            // path is simply not a folder.
            return os::is_directory(os::u8path(p), ec);
        },
        [](const std::string& p) {
            std::error_code ec;
            return os::is_regular_file(os::u8path(p), ec);
        },
        [](const std::string& p) -> std::optional<std::vector<std::string>> {
            std::error_code ec;
            const std::vector<os::Entry> entries = os::list(os::u8path(p), ec);
            // An empty optional means the folder could not be listed, as opposed to a list with no
            // names.
            if (ec) return std::nullopt;
            std::vector<std::string> names;
            for (const os::Entry& e : entries) names.push_back(os::u8text(e.path.filename()));
            return names;
        },
        [](const std::string& p) { return os::changed_or_created(p); },
        [] {
            // Seconds since the epoch as a fraction; _liveness subtracts file stamps from this, so
            // both must use the same scale.
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        },
        [] { return os::known_desktop_folder(); },
        [](const std::string& k, const std::string& v) { return os::reg_read(k, v); },
        [](const std::string& k) { return os::reg_subkeys(k); },
        [] { return _mine(); },
    };
}

Platform& platform() {
    // Built at the first call and handed out by reference, so a caller can replace entries for the
    // whole process.
    static Platform p = real_platform();
    return p;
}

std::string normpath(std::string_view path, bool win) {
    if (!win) {
        if (path.empty()) return ".";
        int initial = path[0] == '/' ? 1 : 0;
        // Exactly two leading slashes are kept, as POSIX gives them a meaning of their own; three
        // or more shrink to one. "//a" stays "//a", "///a" becomes "/a".
        if (initial && path.substr(0, 2) == "//" && path.substr(0, 3) != "///") initial = 2;
        std::vector<std::string> comps;
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            std::string c(path.substr(start, end - start));
            start = end + 1;
            if (c.empty() || c == ".") continue;
            // A ".." is kept only where there is nothing to cancel: at the start of a relative
            // path or after another "..". "a/../../b" becomes "../b", while in "/../a" it is
            // dropped because the root has no parent.
            if (c != ".." || (!initial && comps.empty()) || (!comps.empty() && comps.back() == ".."))
                comps.push_back(c);
            else if (!comps.empty())
                comps.pop_back();
        }
        std::string out(size_t(initial), '/');
        for (size_t i = 0; i < comps.size(); ++i) out += (i ? "/" : "") + comps[i];
        return out.empty() ? "." : out;
    }
    // Device and extended-length paths are returned untouched, since Windows takes the text after
    // such a prefix literally.
    if (starts_with(path, "\\\\.\\") || starts_with(path, "\\\\?\\")) return std::string(path);
    std::string p(path);
    std::replace(p.begin(), p.end(), '/', '\\');
    auto [prefix, rest] = splitdrive(p, true);
    // Moves the root separator into the prefix and drops repeats, so "C:\\\a" splits into "C:\"
    // and "a". The min covers a rest made only of separators, where the search finds nothing and
    // the whole rest is erased.
    if (!rest.empty() && rest[0] == '\\') {
        prefix += '\\';
        rest.erase(0, std::min(rest.find_first_not_of('\\'), rest.size()));
    }
    std::vector<std::string> comps;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string::npos) end = rest.size();
        std::string c = rest.substr(start, end - start);
        start = end + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!comps.empty() && comps.back() != "..") {
                comps.pop_back();
                continue;
            }
            // At a root ".." has nowhere to go and is dropped: "C:\..\a" becomes "C:\a". "C:..\a"
            // is relative to the current folder of the drive, so there it stays.
            if (comps.empty() && !prefix.empty() && prefix.back() == '\\') continue;
        }
        comps.push_back(c);
    }
    // A bare drive such as "C:" is returned as it is; only a path with nothing left at all becomes
    // ".".
    if (prefix.empty() && comps.empty()) return ".";
    std::string out = prefix;
    for (size_t i = 0; i < comps.size(); ++i) out += (i ? "\\" : "") + comps[i];
    return out;
}

std::string join(std::string_view a, std::string_view b, bool win) {
    if (!win) {
        // An absolute second path replaces the first.
        if (!b.empty() && b[0] == '/') return std::string(b);
        std::string out(a);
        if (!out.empty() && out.back() != '/') out += '/';
        return out + std::string(b);
    }
    auto [rd, rp] = splitdrive(a, true);
    auto [pd, pp] = splitdrive(b, true);
    // The second path starts at a root, so the folders of the first are dropped, but its drive is
    // kept if the second names none: "C:\a" and "\x" give "C:\x".
    if (!pp.empty() && is_sep(pp[0], true)) {
        if (!pd.empty() || rd.empty()) rd = pd;
        rp = pp;
    } else if (!pd.empty() && pd != rd && lower(pd) != lower(rd)) {
        rd = pd;  // another drive: the second path stands alone
        rp = pp;
    } else {
        // Same drive, perhaps in another case: the spelling of the second path wins, so "C:\a" and
        // "c:b" give "c:\a\b".
        if (!pd.empty()) rd = pd;
        if (!rp.empty() && !is_sep(rp.back(), true)) rp += '\\';
        rp += pp;
    }
    // A network share needs a separator before a relative rest, giving "\\server\share\x". After a
    // colon none is added, because "C:x" and "C:\x" are different places.
    if (!rp.empty() && !is_sep(rp[0], true) && !rd.empty() && rd.back() != ':') return rd + "\\" + rp;
    return rd + rp;
}

std::string dirname(std::string_view p, bool win) {
    if (win) return split(p, true).first;
    size_t i = p.rfind('/');
    std::string head(i == std::string_view::npos ? std::string_view() : p.substr(0, i + 1));
    // Trailing slashes are removed unless the head is nothing but slashes, so the parent of "/a"
    // is "/" and not an empty string.
    if (!head.empty() && head.find_first_not_of('/') != std::string::npos)
        head.erase(head.find_last_not_of('/') + 1);
    return head;
}

std::string basename(std::string_view p, bool win) {
    if (win) return split(p, true).second;
    size_t i = p.rfind('/');
    return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

// Replaces %NAME%, ${NAME} and $NAME in one pass from left to right. Values go straight to the
// output and are not scanned again. An unknown name stays as written: with USERPROFILE set to
// "C:\Users\Ann", "%USERPROFILE%\Desktop" becomes "C:\Users\Ann\Desktop", while "%NOPE%\Desktop"
// is unchanged.
std::string expandvars(std::string_view p,
                       const std::function<std::optional<std::string>(const std::string&)>& getenv) {
    auto namechar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    };
    std::string out;
    size_t i = 0;
    // A reference between `open` and `close` starting at i; false when it is never closed.
    auto enclosed = [&](std::string_view open, char close) {
        size_t end = p.find(close, i + open.size());
        if (end == std::string_view::npos) return false;
        std::string name(p.substr(i + open.size(), end - i - open.size()));
        // An empty name is not looked up, so "%%" comes out as "%%".
        auto v = name.empty() ? std::nullopt : getenv(name);
        out += v ? *v : std::string(p.substr(i, end + 1 - i));
        i = end + 1;
        return true;
    };
    while (i < p.size()) {
        const bool braced = p.substr(i, 2) == "${";
        if (p[i] == '%' || braced) {
            // An opening mark without its closing one ends the scan; the rest, mark included, is
            // copied as plain text.
            if (!enclosed(braced ? "${" : "%", braced ? '}' : '%')) {
                out += p.substr(i);
                break;
            }
        } else if (p[i] == '$') {
            // The bare form has no closing mark and ends at the first character that namechar
            // rejects. A lone "$" yields an empty name and is copied.
            size_t j = i + 1;
            while (j < p.size() && namechar(p[j])) ++j;
            std::string name(p.substr(i + 1, j - i - 1));
            auto v = name.empty() ? std::nullopt : getenv(name);
            out += v ? *v : "$" + name;
            i = j;
        } else {
            out += p[i++];
        }
    }
    return out;
}

// The form in which paths are compared: normalised, and lower-cased under Windows rules. Empty
// input stays empty, as normpath would turn it into "." and make it look like a real folder.
std::string _key(std::string_view p, bool win) {
    if (p.empty()) return "";
    std::string n = normpath(p, win);
    return win ? lower(n) : n;
}

std::string _key(std::string_view p) { return _key(p, platform().win); }

std::string known_folder() { return platform().shell_desktop(); }

std::string registry() {
    auto& P = platform();
    // Values under this key are usually stored with unexpanded references such as %USERPROFILE%,
    // so the raw text is not yet a path.
    return expandvars(P.reg_read(SHELL_FOLDERS, "Desktop"), P.getenv);
}

std::vector<std::string> onedrive_accounts() {
    auto& P = platform();
    std::vector<std::string> out;
    for (const auto& name : P.reg_subkeys(ACCOUNTS)) {
        // The try sits inside the loop, so one unreadable account does not lose the others. A
        // failure to list the accounts is not caught here but in where.
        try {
            std::string v = P.reg_read(std::string(ACCOUNTS) + "\\" + name, "UserFolder");
            if (!v.empty()) out.push_back(v);
        } catch (const std::exception&) {
            // An account without a folder is skipped.
        }
    }
    return out;
}

const std::string& MINE() {
    static const std::string mine = os::u8text(os::home() / ".cache" / "selvarin" / os::u8path("сохранено на стол.txt"));
    return mine;
}

void remember(const std::string& path) { remember(path, MINE()); }

// Appends one path per line for _mine to read back. Failures are silent, since the log only
// refines the scoring and must not spoil a save that has already worked.
void remember(const std::string& path, const std::string& log) {
    std::error_code ec;
    os::create_directories(os::u8path(log).parent_path(), ec);
    if (ec) return;
    std::ofstream f(os::u8path(log), std::ios::binary | std::ios::app);  // by the wide name on Windows
    if (f) f << path << '\n';
}

std::set<std::string> _mine() { return _mine(MINE()); }

// Returns comparison keys, not the logged text, so they can be matched against _key of a folder
// entry. A log that cannot be read gives an empty set, and then every file counts as the user's
// own.
std::set<std::string> _mine(const std::string& log) {
    std::set<std::string> keys;
    std::string data;
    try {
        data = read_file(os::u8path(log));
    } catch (const std::exception&) {
        return keys;
    }
    size_t start = 0;
    while (start < data.size()) {
        // Accepts "\n", "\r" and "\r\n" as line ends.
        size_t end = data.find_first_of("\r\n", start);
        if (end == std::string::npos) end = data.size();
        std::string_view raw = std::string_view(data).substr(start, end - start);
        start = end + 1;
        // Steps over the second half of "\r\n": in "a\r\nb" end is 1 and start moves from 2 to 3.
        if (end < data.size() && data[end] == '\r' && start < data.size() && data[start] == '\n') ++start;
        ustr line;
        try {
            line = py::strip(from_utf8(raw));
        } catch (const UnicodeError&) {
            continue;  // an undecodable line names nothing we saved
        }
        if (!line.empty()) keys.insert(_key(to_utf8(line)));
    }
    return keys;
}

// Rates how much a folder looks used, from the newest entry in it that is neither desktop.ini nor
// the program's own.
Liveness _liveness(const std::string& p, double now, const std::set<std::string>& mine) {
    auto& P = platform();
    auto names = P.list(p);
    std::vector<std::string> counted;
    if (names) {
        for (const auto& n : *names) {
            // Windows puts desktop.ini there by itself, so it says nothing about use; names with
            // the program's prefix are skipped even when the log does not list them.
            if (lower(n) == "desktop.ini" || starts_with(n, "Селварин")) continue;
            std::string full = join(p, n, P.win);
            if (mine.count(_key(full, P.win))) continue;
            counted.push_back(full);
        }
    }
    // A folder that is empty, unreadable or holds only skipped entries is marked down, and has no
    // age to report.
    if (counted.empty()) return {-40, 0, std::nullopt, 0};
    // If no entry gives a stamp this stays 0 and the age becomes the whole of now, so the contents
    // count as very old.
    double newest = 0.0;
    for (const auto& full : counted)
        if (auto t = P.stamp(full)) newest = std::max(newest, *t);
    double age = now - newest;
    // The limits are inclusive. A stamp in the future gives a negative age and counts as fresh.
    int score = age <= FRESH ? 40 : age <= OLD ? 20 : 10;
    // Whole days, rounded down: an age of 200000 seconds is 2 days.
    return {score, long(counted.size()), long(py::floordiv(age, 86400.0)), newest};
}

// Returns the chosen path and all rows, best first. Empty now and mine are filled from the
// platform, so a caller can fix both for a repeatable result.
std::pair<std::string, std::vector<Row>> choose(const std::string& home, const std::string& known,
                                                const std::string& reg, const std::vector<std::string>& onedrive,
                                                std::optional<double> now,
                                                const std::optional<std::set<std::string>>& mine) {
    auto& P = platform();
    const bool win = P.win;
    const double t = now ? *now : P.now();
    // The folder that holds all profiles, taken as the parent of home: "C:\Users" for
    // "C:\Users\Ann".
    const std::string users = dirname(normpath(home, win), win);
    const std::string home_key = _key(home, win), users_key = _key(users, win);

    struct Candidate {
        std::string path;
        std::set<std::string> tags;
    };
    std::vector<Candidate> table;
    // Maps a comparison key to a position in table, so table keeps the order in which folders were
    // first named.
    std::map<std::string, size_t> index;

    // Filters one suggestion and merges it with earlier ones. Empty text is ignored, which lets
    // callers pass on a failed lookup as "".
    auto add = [&](const std::string& raw, const std::string& tag) {
        if (raw.empty()) return;
        std::string expanded = expandvars(raw, P.getenv);
        if (expanded.empty()) return;
        std::string p = normpath(expanded, win);
        std::string parent = dirname(p, win), grand = dirname(parent, win);
        std::string key = _key(p, win);
        bool under_users = _key(grand, win) == users_key;
        // With home "C:\Users\Ann", "C:\Users\Bob\Desktop" lies two levels below "C:\Users" but
        // its parent is not home, so it is refused. The last test lets home itself through when it
        // sits directly under the root, where the parent of the root is the root again.
        if (under_users && _key(parent, win) != home_key && key != home_key) return;  // another user's
        if (under_users && lower(basename(parent, win)) == "public") return;        // the shared profile
        if (!P.is_dir(p)) return;
        // emplace leaves an existing key alone, so a folder named twice stays one candidate and
        // only gains a tag. Its first spelling is the one returned.
        auto [it, fresh] = index.emplace(key, table.size());
        if (fresh) table.push_back({p, {}});
        table[it->second].tags.insert(tag);
    };

    add(known, "windows");
    add(reg, "реестр");

    std::vector<std::string> roots(onedrive.begin(), onedrive.end());
    // Roots confirmed by an account. A folder found again by name in home is looked up here, so it
    // still gets the stronger tag.
    std::set<std::string> synced;
    for (const auto& r : onedrive)
        if (!r.empty()) synced.insert(_key(r, win));
    if (auto names = P.list(home)) {
        std::vector<std::string> od;
        for (const auto& n : *names)
            if (starts_with(n, "OneDrive")) od.push_back(n);
        // Sorted because the listing order is not fixed, and the order of adding decides full
        // ties.
        std::sort(od.begin(), od.end());
        for (const auto& n : od) roots.push_back(join(home, n, win));
    }
    for (const auto& r : roots) {
        if (r.empty()) continue;
        // Only "onedrive" earns source points below; a folder merely named like OneDrive has to
        // win by its contents.
        const char* tag = synced.count(_key(r, win)) ? "onedrive" : "папка OneDrive";
        // The desktop inside a OneDrive root may carry the English or the Russian name, so both
        // are tried; add drops whichever does not exist.
        for (const char* name : {"Desktop", "Рабочий стол"}) add(join(r, name, win), tag);
    }
    add(join(home, "Desktop", win), "профиль");

    const std::set<std::string> saved = mine ? *mine : P.mine();
    struct Scored {
        Row row;
        double newest;
    };
    std::vector<Scored> scored;
    for (const auto& c : table) {
        // Tags add up, so agreement between sources counts. A folder named by shell and registry
        // with a desktop.ini has 50 + 40 + 10 = 100; if empty it falls to 60, and an account's
        // OneDrive desktop with desktop.ini and fresh files wins with 40 + 10 + 40 = 90.
        long source = 0;
        if (c.tags.count("windows")) source += 50;
        if (c.tags.count("реестр")) source += 40;
        if (c.tags.count("onedrive")) source += 40;
        if (P.is_file(join(c.path, "desktop.ini", win))) source += 10;
        Liveness l = _liveness(c.path, t, saved);
        scored.push_back({Row{source + l.score, c.path, {c.tags.begin(), c.tags.end()}, l.items, l.days}, l.newest});
    }
    auto order = [](const Scored& s) {
        auto has = [&](const char* tag) {
            return std::find(s.row.tags.begin(), s.row.tags.end(), tag) != s.row.tags.end() ? 0 : 1;
        };
        // Smaller sorts first, hence the negated total and stamp, and 0 for a tag that is present.
        // Equal totals go to the newer contents, then to the shell, the registry and the profile
        // in turn.
        return std::make_tuple(-s.row.total, -s.newest, has("windows"), has("реестр"), has("профиль"));
    };
    // Stable, so candidates equal in every part keep the order in which they were added.
    std::stable_sort(scored.begin(), scored.end(),
                     [&](const Scored& a, const Scored& b) { return order(a) < order(b); });
    std::vector<Row> rows;
    for (auto& s : scored) rows.push_back(std::move(s.row));
    // With no candidate left the profile desktop is returned even though it was not found to
    // exist.
    std::string chosen = rows.empty() ? join(home, "Desktop", win) : rows.front().path;
    return {chosen, rows};
}

std::string explain(const std::vector<Row>& rows) {
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        std::string total = std::to_string(r.total);
        // Pads to four characters so that the paths line up; longer numbers are left whole.
        if (total.size() < 4) total.insert(0, 4 - total.size(), ' ');
        std::string tags;
        for (size_t k = 0; k < r.tags.size(); ++k) tags += (k ? ", " : "") + r.tags[k];
        if (i) out += "\n";
        out += total + "  " + r.path + "  [" + tags + "]  вещей: " + std::to_string(r.items);
        // An empty folder has no age, so this part is left out for it.
        if (r.days) out += ", правка " + std::to_string(*r.days) + " дн. назад";
    }
    return out;
}

std::string where(bool nt, const std::string& home_in, const std::string& log) {
    auto& P = platform();
    const std::string home = home_in.empty() ? P.home() : home_in;
    // Without nt there is no search and no log, just the Desktop folder under home.
    if (!nt) return join(home, "Desktop", P.win);
    std::vector<std::string> od;
    try {
        od = onedrive_accounts();
    } catch (const std::exception&) {
    }
    // Turns a failed lookup into an empty string, which choose ignores, so one broken source does
    // not stop the others.
    auto ask = [](const std::function<std::string()>& f) -> std::string {
        try {
            return f();
        } catch (const std::exception&) {
            return "";
        }
    };
    std::string known = ask(known_folder), reg = ask(registry);
    auto [chosen, rows] = choose(home, known, reg, od);
    if (!log.empty()) {
        std::string text = "Выбран: " + chosen + "\n\nКандидаты (очки, папка, кто указал):\n" + explain(rows) + "\n";
        try {
            write_atomic(os::u8path(log), text);
        } catch (const std::exception&) {
            // The choice stands without its log.
        }
    }
    return chosen;
}

std::string resolve(const std::string& path, const std::string& log) {
    // Only a path that begins with TOKEN starts the search; others come back unchanged at no cost.
    if (path.empty() || !starts_with(path, TOKEN)) return path;
    std::string rest = path.substr(TOKEN.size());
    // Leading separators must go, or join would read the rest as rooted and drop the desktop
    // folder in front of it.
    rest.erase(0, std::min(rest.find_first_not_of("/\\"), rest.size()));
    return join(where(true, "", log), rest, platform().win);
}

// Writes the folder to the file named by the first argument. Returns 2 when that is missing, and 0
// on success.
int main(const std::vector<std::string>& a) {
    if (a.empty()) {
        err("Укажите файл, в который записать папку рабочего стола.");
        return 2;
    }
    const fs::path out = os::u8path(a[0]);
    // Checked before the search, so an unsuitable output path is reported without running it.
    check_output(out);
    try {
        write_atomic(out, where());
    } catch (const fs::filesystem_error& e) {
        // Rewraps only file system errors; other exceptions go on to the caller as they are.
        throw FileFailure(e);
    }
    return 0;
}

}  // namespace slv::host::desktop
