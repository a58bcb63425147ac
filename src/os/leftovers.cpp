/*
 * Recognises temporary files and folders by name and deletes those whose creating process has
 * ended. The two name parsers work backwards from the end of the name and yield a process id only
 * if every part fits. The cleanup lists one folder, picks a parser by entry type and place, then
 * removes what belongs to a dead process. A parser that accepted too much would delete a user's
 * files, so doubt means no id.
 */
#include "os/leftovers.h"

#include <cctype>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files.h"
#include "os/files.h"
#include "os/process.h"

namespace slv::os {

namespace {

bool all(std::string_view s, int (*is)(int)) {
    for (char c : s)
        if (!is((unsigned char)c)) return false;
    return true;
}

int is_lower_hex(int c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }
int is_lower(int c) { return c >= 'a' && c <= 'z'; }

std::optional<unsigned long> number(std::string_view s) {
    // Ten digits are enough for 4294967295, and the cap keeps stoull from overflowing and
    // throwing.
    if (s.empty() || s.size() > 10 || !all(s, [](int c) { return int(std::isdigit(c)); })) return std::nullopt;
    const unsigned long long v = std::stoull(std::string(s));
    if (v == 0 || v > 0xffffffffULL) return std::nullopt;
    return static_cast<unsigned long>(v);
}

}  // namespace

// Searching from the last ".part" matters when names nest:
// "a.wav.77-0a1b2c3d.part.wav.5678-11112222.part" gives 5678, not 77.
std::optional<unsigned long> temp_owner(std::string_view name) {
    // From the end: an optional extension, ".part", eight hex digits, '-',
    // the process id, '.', and the name of the file it stands for.
    size_t part = name.rfind(".part");
    if (part == std::string_view::npos) return std::nullopt;
    const std::string_view ext = name.substr(part + 5);
    // The size counts the dot, so 2 to 9 means one to eight characters; ".partial" leaves "ial",
    // which has no dot and is refused.
    if (!ext.empty() && (ext.size() < 2 || ext.size() > 9 || ext[0] != '.' ||
                         !all(ext.substr(1), [](int c) { return int(std::isalnum(c)); })))
        return std::nullopt;
    std::string_view head = name.substr(0, part);
    // The length test must come first, since the subtractions below it would wrap around on a
    // shorter head.
    if (head.size() < 9 || !all(head.substr(head.size() - 8), is_lower_hex) || head[head.size() - 9] != '-')
        return std::nullopt;
    head.remove_suffix(9);
    const size_t dot = head.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return number(head.substr(dot + 1));
}

std::optional<unsigned long> folder_owner(std::string_view name) {
    // POSIX folders end in six letters or digits (mkdtemp), Windows ones in
    // eight hex digits.
    const size_t last = name.rfind('-');
    if (last == std::string_view::npos) return std::nullopt;
    const std::string_view rand = name.substr(last + 1);
    const bool posix = rand.size() == 6 && all(rand, [](int c) { return int(std::isalnum(c)); });
    if (!posix && !(rand.size() == 8 && all(rand, is_lower_hex))) return std::nullopt;
    const std::string_view head = name.substr(0, last);
    const size_t dash = head.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = head.substr(0, dash);
    // "slv--1234-aB3xZ9" leaves the prefix "slv-", whose word is empty, so it is refused.
    if (prefix != "slv" && !(prefix.size() > 4 && prefix.substr(0, 4) == "slv-" && all(prefix.substr(4), is_lower)))
        return std::nullopt;
    return number(head.substr(dash + 1));
}

void remove_leftovers(const fs::path& dir, Place place) {
    std::error_code ec;
    const std::vector<Entry> entries = list(dir.empty() ? fs::path(".") : dir, ec);
    if (ec) return;
    const unsigned long self = process_id();
    std::vector<std::pair<fs::path, bool>> gone;  // path, a folder
    for (const Entry& e : entries) {
        const std::string name = u8text(e.path.filename());
        // The type comes from the listing; anything neither a regular file nor a folder gets no id
        // and stays.
        const fs::file_status st(e.type);
        std::optional<unsigned long> pid;
        bool folder = false;
        if (fs::is_regular_file(st)) {
            pid = temp_owner(name);
            // In the shared temporary folder only our decoded recordings.
            if (place == Place::temp && name.rfind("slv-decoded.", 0) != 0) pid.reset();
        } else if (fs::is_directory(st) && place == Place::temp) {
            pid = folder_owner(name);
            folder = true;
        }
        // If a dead run's id has been reused by a live process, the entry stays until a later call
        // finds that id gone.
        if (pid && *pid != self && !process_alive(*pid)) gone.emplace_back(e.path, folder);
    }
    for (const auto& [p, folder] : gone) {
        // A fresh code per entry, never read: one failed removal does not stop the rest.
        std::error_code ignore;
        if (folder)
            os::remove_all(p, ignore);
        else
            os::remove(p, ignore);
    }
}

}  // namespace slv::os
