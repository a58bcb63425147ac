#pragma once
// Process start-up: runs once, before the dispatcher sees the command line.
#include <filesystem>
#include <string>
#include <vector>

namespace slv::host {

// The tools folder: ~/selvarin-tools.
std::filesystem::path tools_dir();

// The search path with the tools folder and its "whisper" subfolder in front,
// in the form of Windows (`win`) or of POSIX.
std::string tools_path(const std::string& tools, const std::string* old_path, bool win);

// Name of the environment entry that tells child processes of our kind the
// encoding of their standard streams.
inline constexpr const char* STREAM_ENCODING_VAR = "SLV_IO_ENCODING";

// The four start-up steps: search path, stream encoding entry, windowless
// children (enforced by os::run), UTF-8 standard streams.
void startup();

// The process argument list for the dispatcher. The detached relaunch starts
// the program as the installation's launcher does, with "-P LAUNCHER" in
// front of the arguments: that pair is the launcher's and is dropped.
std::vector<std::string> entry_args(std::vector<std::string> args);

}  // namespace slv::host
