// What the platform layer does alike on every system.
#include <algorithm>

#include "os/os.h"

namespace slv::os {

unsigned long creation_flags(std::optional<unsigned long> caller) {
    if (!caller || *caller == 0) return CREATE_NO_WINDOW;
    return *caller;
}

// Empty elements are left out: POSIX would search them as the current folder.
std::vector<std::string> search_dirs(std::string_view path) {
    std::vector<std::string> dirs;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = std::min(path.find(PATH_SEP, start), path.size());
        if (end > start) dirs.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return dirs;
}

namespace {
// The folder chosen for this run, when one was chosen.
std::optional<fs::path>& tempdir_slot() {
    static std::optional<fs::path> slot;
    return slot;
}
}  // namespace

std::optional<fs::path> tempdir_setting() { return tempdir_slot(); }
void set_tempdir(std::optional<fs::path> p) { tempdir_slot() = std::move(p); }

}  // namespace slv::os
