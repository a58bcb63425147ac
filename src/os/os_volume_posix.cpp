/*
 * Tells which device holds a path by its stat device number; a failed stat throws errno with the
 * path.
 */
#ifndef _WIN32

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "os/volume.h"

namespace slv::os {

std::uint64_t device_number(const std::filesystem::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), p.string());
    return std::uint64_t(st.st_dev);
}

}  // namespace slv::os

#endif  // !_WIN32
