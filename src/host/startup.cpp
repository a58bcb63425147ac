#include "host/startup.h"

#include "os/os.h"
#include "os/process.h"

namespace slv::host {

std::filesystem::path tools_dir() {
    static const std::filesystem::path dir = os::home() / "selvarin-tools";
    return dir;
}

std::string tools_path(const std::string& tools, const std::string* old_path, bool win) {
    std::string whisper = os::u8text(os::u8path(tools) / "whisper");
    char sep = win ? ';' : ':';
    std::string path = tools + sep + whisper;
    // On POSIX an empty last element would put the current folder on the path.
    if (win || (old_path && !old_path->empty())) path += sep + (old_path ? *old_path : std::string());
    return path;
}

void startup() {
    auto old = os::getenv("PATH");
    os::setenv("PATH", tools_path(os::u8text(tools_dir()), old ? &*old : nullptr, os::WIN));
    if (!os::getenv(STREAM_ENCODING_VAR)) os::setenv(STREAM_ENCODING_VAR, "utf-8");
    // Child processes: os::run applies os::creation_flags to every start.
    // Standard streams: we write UTF-8 bytes; a Windows console is told so.
    os::utf8_streams();
}

std::vector<std::string> entry_args(std::vector<std::string> args) {
    if (args.size() >= 3 && args[1] == "-P") args.erase(args.begin() + 1, args.begin() + 3);
    return args;
}

}  // namespace slv::host
