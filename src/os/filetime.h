#pragma once
// A file's modification time at the resolution the file system keeps.
#include <cstdint>
#include <filesystem>

namespace slv::os {

// The last modification of an existing file, in nanoseconds since 1970.
// Throws std::filesystem::filesystem_error when it cannot be read.
std::int64_t modified_ns(const std::filesystem::path& p);

}  // namespace slv::os
