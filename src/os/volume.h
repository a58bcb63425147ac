#pragma once
// The device a path lies on, for naming its volume by mount point on
// systems without drive letters.
#include <cstdint>
#include <filesystem>

namespace slv::os {

#ifndef _WIN32
// The device number of the file-status query. Throws std::system_error.
std::uint64_t device_number(const std::filesystem::path& p);
#endif

}  // namespace slv::os
