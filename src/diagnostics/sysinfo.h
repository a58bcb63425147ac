#pragma once
// Machine facts for the control panel, one line of JSON each: free space on
// the volumes that hold some paths (`--free PATH...`) and the hardware the
// core sees, with the adapter the second check computes on (`--hw`).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "os/machine.h"

namespace slv::diagnostics::sysinfo {

namespace fs = std::filesystem;
using json::Value;

// What the probes ask the system. `real_context()` is the program's; tests
// give Windows-shaped answers on Linux.
struct Context {
    bool win = false;
    fs::path home;
    std::function<fs::path()> cwd;
    // Another user's home ("~name"); none when there is no such user.
    std::function<std::optional<fs::path>(const std::string&)> user_home;
    // Free bytes on the volume holding an existing path; throws
    // std::filesystem::filesystem_error or std::system_error.
    std::function<std::uint64_t(const fs::path&)> space;
    // The file-status device number (systems without drive letters).
    std::function<std::uint64_t(const fs::path&)> device;
    std::function<std::string()> os_description;
    std::function<std::optional<std::string>(const std::string&)> getenv;
    // HKEY_LOCAL_MACHINE: a subkey's name by index and a value's text; both
    // throw when the registry has no answer.
    std::function<std::string(const std::string& key, unsigned index)> reg_subkey;
    std::function<std::string(const std::string& key, const std::string& value)> reg_read;
    // GlobalMemoryStatusEx's total, none when the call fails.
    std::function<std::optional<std::uint64_t>()> total_memory;
    // A tool's trimmed standard output, "" on any failure (5 s time-out).
    std::function<std::string(const std::vector<std::string>&)> run;
    // The main recogniser's device facts; may throw.
    std::function<Value()> device_info;
};
Context real_context();

// The system's one-line description: name, release, machine.
std::string os_description(const os::Platform& p);

inline constexpr const char* DISPLAY_CLASS =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
inline constexpr unsigned MAX_ADAPTER_KEYS = 64;

// The drive part of a Windows path: "C:" or "\\server\share" ("" when none).
std::string _drive(const std::string& p);

std::string _run(const std::vector<std::string>& argv, double t = 5);
std::optional<std::string> pick(const std::vector<std::string>& gpus, const std::string& mode);
std::string line(const Value& report);

class SysInfo {
public:
    explicit SysInfo(Context c = real_context());
    fs::path _existing(const std::string& p) const;
    std::optional<fs::path> _expand(const std::string& p) const;
    std::string _mount(const fs::path& p) const;
    Value free(const std::vector<std::string>& paths) const;
    std::vector<std::string> _win_gpus() const;
    std::string _win_mode() const;
    Value hw() const;
    int cli(const std::vector<std::string>& argv) const;

private:
    Context c_;
};

// The `--free` / `--hw` side command: every argument after the program name.
int cli(const std::vector<std::string>& argv);

}  // namespace slv::diagnostics::sysinfo
