#include "host/startup.h"

#include "os/os.h"

namespace slv::host {

std::filesystem::path tools_dir() {
    static const std::filesystem::path dir = os::home() / "selvarin-tools";
    return dir;
}

std::string tools_path(const std::string& tools, const std::string* old_path, char sep) {
    std::string whisper = (std::filesystem::path(tools) / "whisper").string();
    return tools + sep + whisper + sep + (old_path ? *old_path : std::string());
}

void startup() {
    auto old = os::getenv("PATH");
    os::setenv("PATH", tools_path(tools_dir().string(), old ? &*old : nullptr, os::PATH_SEP));
    if (!os::getenv(STREAM_ENCODING_VAR)) os::setenv(STREAM_ENCODING_VAR, "utf-8");
    // Child processes: os::run applies os::creation_flags to every start.
    // Standard streams: on POSIX they carry bytes and we write UTF-8 already.
}

}  // namespace slv::host
