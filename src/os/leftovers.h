#pragma once
// What runs of this program that were killed left behind: their temporary
// files and folders carry the process id, so once that process is gone they
// belong to nobody and are removed.
#include <filesystem>
#include <optional>
#include <string_view>

namespace slv::os {

namespace fs = std::filesystem;

// The process id in a name temp_beside makes ("NAME.PID-XXXXXXXX.part" and
// an extension of up to 8 letters or digits), of the file it stands for; none
// for any other name.
std::optional<unsigned long> temp_owner(std::string_view name);

// The process id in a name TempFolder makes ("slv-PID-RANDOM" or
// "slv-WORD-PID-RANDOM"); none for any other name.
std::optional<unsigned long> folder_owner(std::string_view name);

enum class Place {
    output,  // a folder the run writes into: temporary files of any name
    temp,    // the temporary folder: decoded recordings and temporary folders
};

// Removes from `dir` (not below it) the entries that match exactly one of
// the names above for the place and whose process is gone. An entry of a
// running process, of an id that cannot be asked about, of another kind
// (a folder named like a file, a link) is left alone, as is anything that
// cannot be removed. Never throws.
void remove_leftovers(const fs::path& dir, Place place);

}  // namespace slv::os
