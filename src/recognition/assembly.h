#pragma once
// The assembly map: the panel's tab-separated list of the pieces a spliced
// recording is made of.
#include <filesystem>

#include "align/segs.h"

namespace slv::recognition {

// The rows of the map file in file order: one per line of three or more
// tab-separated fields (fields after the third are ignored, shorter lines
// skipped). Throws UserError when the file cannot be read or is not UTF-8,
// and when one of a row's first three fields is not a number.
align::Segs read_map(const std::filesystem::path& path);

}  // namespace slv::recognition
