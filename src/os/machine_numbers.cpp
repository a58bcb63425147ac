// The Windows probes' readings that need no text library, apart from the
// rest so that the Windows build, which has none, keeps them.
#include "os/machine.h"

namespace slv::os::parse {

std::optional<std::uint64_t> memory_status_total(std::string_view bytes) {
    if (bytes.size() < 64) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[8 + i]);
    return v;
}

std::string windows_release(unsigned major, unsigned minor, unsigned build) {
    if (major == 10 && minor == 0) return build >= 22000 ? "11" : "10";
    if (major == 6 && minor == 3) return "8.1";
    if (major == 6 && minor == 2) return "8";
    if (major == 6 && minor == 1) return "7";
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string windows_machine(unsigned arch) {
    switch (arch) {
        case 0: return "x86";
        case 5: return "ARM";
        case 6: return "IA64";
        case 9: return "AMD64";
        case 12: return "ARM64";
        default: return {};
    }
}

}  // namespace slv::os::parse
