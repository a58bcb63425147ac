#pragma once
// Facts about the computer the core runs on: the system's own names for
// itself, installed memory, the processor's name and the display adapters.
// On Windows they come from the system calls, the registry and PowerShell;
// on Linux from uname, /proc and lspci or /sys. A fact that cannot be had is
// empty or absent, never an error.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace slv::os {

namespace fs = std::filesystem;

struct Platform {
    std::string system;       // "Windows", "Linux", "Darwin"
    std::string release;      // "10", "11" on Windows; the kernel release elsewhere
    std::string machine;      // "AMD64", "ARM64", "x86_64", "aarch64"
    std::string processor;    // the platform's own processor description; may be empty
    std::string mac_version;  // the macOS product version; empty elsewhere
};
Platform platform();

// Total physical memory in bytes.
std::optional<std::uint64_t> total_memory();

// The processor's name as its maker gives it, stripped; empty when unknown.
std::string processor_name();

// Names of the display adapters in the system's order.
std::vector<std::string> display_adapters();

// The full path of a program found on the search path, as a start without a
// shell finds it.
std::optional<fs::path> which(const std::string& name);

// The folder that holds the running program file.
fs::path program_dir();

// What the probes read, as pure functions over their raw answers.
namespace parse {

// "MemTotal:  16318128 kB" of /proc/meminfo, in bytes.
std::optional<std::uint64_t> meminfo_total(std::string_view text);
// The first "model name" of /proc/cpuinfo, stripped.
std::string cpuinfo_model(std::string_view text);
// Display, VGA and 3D controllers of `lspci -mm`: vendor and device name.
std::vector<std::string> lspci_display(std::string_view text);
// One name per line (PowerShell's list of video controllers): stripped,
// empty lines dropped, order kept.
std::vector<std::string> name_lines(std::string_view text);
// The `total` field (physical memory) of a filled MEMORYSTATUSEX: 64 bytes,
// little-endian, 64-bit value at offset 8.
std::optional<std::uint64_t> memory_status_total(std::string_view bytes);
// A registry text value (REG_SZ = 1, REG_EXPAND_SZ = 2) as UTF-8, cut at
// its first NUL and stripped; empty for any other type.
std::string registry_text(std::string_view utf16le, unsigned long type);
// Windows' release name from its version numbers: "11" from build 22000 of
// version 10.0 on, "10", "8.1", "8", "7", else "major.minor".
std::string windows_release(unsigned major, unsigned minor, unsigned build);
// Windows' name of the processor architecture (PROCESSOR_ARCHITECTURE_*).
std::string windows_machine(unsigned arch);

}  // namespace parse

}  // namespace slv::os
