// Machine facts on Linux (and other POSIX systems): uname, /proc, lspci or /sys.
#ifndef _WIN32

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "base/files.h"
#include "base/py.h"
#include "os/machine.h"
#include "os/os.h"

namespace slv::os {

namespace {

// Turns a missing or unreadable file into empty text. The parsers then find nothing, and callers
// such as total_memory go on to their next source.
std::string read_or_empty(const fs::path& p) {
    try {
        return read_file(p);
    } catch (const std::exception&) {
        return {};
    }
}

// ProductVersion of the macOS version file, a small property list.
std::string mac_product_version() {
    std::string plist = read_or_empty("/System/Library/CoreServices/SystemVersion.plist");
    auto key = plist.find("<key>ProductVersion</key>");
    if (key == std::string::npos) return {};
    auto open = plist.find("<string>", key);
    // When the opening tag is missing, npos is passed on to `close`, so the one test below covers
    // both tags.
    auto close = open == std::string::npos ? open : plist.find("</string>", open);
    if (close == std::string::npos) return {};
    // 8 is the length of "<string>", so "<string>14.4</string>" gives "14.4".
    return plist.substr(open + 8, close - open - 8);
}

// Files under /sys end their value with a newline, which must not get into the adapter names.
std::string first_line(const fs::path& p) {
    std::string s = read_or_empty(p);
    auto nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}

// Display controllers (PCI class 03) by their vendor and device numbers,
// for systems without lspci.
std::vector<std::string> sys_display_adapters() {
    std::vector<std::string> out;
    std::error_code ec;
    std::vector<fs::path> devices;
    // Uses the error code forms throughout, so a system without this folder gives an empty list
    // instead of an exception.
    for (fs::directory_iterator it("/sys/bus/pci/devices", ec), end; !ec && it != end; it.increment(ec))
        devices.push_back(it->path());
    // Directory order is unspecified; sorting by path keeps the result the same from call to call.
    std::sort(devices.begin(), devices.end());
    for (const auto& d : devices) {
        if (first_line(d / "class").rfind("0x03", 0) != 0) continue;
        std::string vendor = first_line(d / "vendor"), device = first_line(d / "device");
        // Vendor "0x10de" and device "0x2504" become "PCI 10de:2504".
        if (vendor.rfind("0x", 0) == 0) vendor.erase(0, 2);
        if (device.rfind("0x", 0) == 0) device.erase(0, 2);
        out.push_back("PCI " + vendor + ":" + device);
    }
    return out;
}

}  // namespace

Platform platform() {
    Platform p;
    struct utsname u;
    if (::uname(&u) == 0) {
        p.system = u.sysname;
        p.release = u.release;
        p.machine = u.machine;
    }
    // Only Darwin has the version file, so mac_version is left untouched on Linux.
    if (p.system == "Darwin") p.mac_version = mac_product_version();
    return p;
}

// Prefers /proc/meminfo and otherwise multiplies pages by page size: 4194304 pages of 4096 bytes
// are 16 GiB. sysconf reports failure as -1, which the test for positive values catches. Both
// factors are widened first, since long may have 32 bits.
std::optional<std::uint64_t> total_memory() {
    if (auto m = parse::meminfo_total(read_or_empty("/proc/meminfo"))) return m;
    long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) return std::uint64_t(pages) * std::uint64_t(size);
    return std::nullopt;
}

std::string processor_name() { return parse::cpuinfo_model(read_or_empty("/proc/cpuinfo")); }

// The presence of lspci picks the source. Once it is found, a time-out or a failed start gives an
// empty list and /sys is not consulted. The exit status is not looked at; whatever was printed
// gets parsed.
std::vector<std::string> display_adapters() {
    if (which("lspci")) {
        try {
            RunOptions o;
            o.timeout = 15;
            auto r = run({"lspci", "-mm"}, o);
            if (!r.timed_out) return parse::lspci_display(r.out);
        } catch (const std::exception&) {
        }
        return {};
    }
    return sys_display_adapters();
}

// A name with a slash is tested as a path and never searched for. Otherwise the first folder with
// an executable regular file wins. The regular file test is needed because directories commonly
// have the execute bit as well. The default list serves only when PATH is unset; an empty PATH
// finds nothing.
std::optional<fs::path> which(const std::string& name) {
    auto usable = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (usable(name)) return fs::path(name);
        return std::nullopt;
    }
    for (auto& dir : search_dirs(getenv("PATH").value_or("/usr/local/bin:/usr/bin:/bin"))) {
        fs::path cand = fs::path(dir) / name;
        if (usable(cand)) return cand;
    }
    return std::nullopt;
}

// /proc/self/exe links to the running binary, so the answer does not depend on how the program was
// called. Where the link cannot be read, the current folder is returned instead.
fs::path program_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) return exe.parent_path();
    return fs::current_path();
}

}  // namespace slv::os

#endif
