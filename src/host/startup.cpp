#include "host/startup.h"

#include "os/os.h"

namespace slv::host {

std::filesystem::path tools_dir() {
    static const std::filesystem::path dir = os::home() / "selvarin-tools";
    return dir;
}

std::string tools_path(const std::string& tools, const std::string* old_path, bool win) {
    std::string whisper = (std::filesystem::path(tools) / "whisper").string();
    char sep = win ? ';' : ':';
    std::string path = tools + sep + whisper;
    // On POSIX an empty last element would put the current folder on the path.
    if (win || (old_path && !old_path->empty())) path += sep + (old_path ? *old_path : std::string());
    return path;
}

void startup() {
    auto old = os::getenv("PATH");
    os::setenv("PATH", tools_path(tools_dir().string(), old ? &*old : nullptr, os::WIN));
    if (!os::getenv(STREAM_ENCODING_VAR)) os::setenv(STREAM_ENCODING_VAR, "utf-8");
    // Child processes: os::run applies os::creation_flags to every start.
    // Standard streams: on POSIX they carry bytes and we write UTF-8 already.
}

}  // namespace slv::host
