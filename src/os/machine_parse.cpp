// Reading the answers of the machine probes. Pure, so that the Windows
// answers are tested on any system with captured bytes.
#include <cstring>

#include "base/py.h"
#include "base/utf.h"
#include "os/machine.h"

namespace slv::os::parse {

namespace {

// Decodes before trimming, so py::strip works on characters rather than on single bytes; the lossy
// decoding lets odd bytes through without failing the probe.
std::string stripped(std::string_view s) { return to_utf8(py::strip(from_utf8_lossy(s))); }

// The views point into `text`, so they are valid only as long as it is. Blank lines stay as empty
// views, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b". A "\r" before the
// newline is kept.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// Refuses the empty string and signs too, which std::stoull would not turn down cleanly: it throws
// on the first and wraps "-1" round.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// The first MemTotal line decides, even when its number is unreadable. "MemTotal: 16318128 kB"
// gives 16318128 * 1024 = 16709763072 bytes; without the kB unit the number is returned unscaled.
std::optional<std::uint64_t> meminfo_total(std::string_view text) {
    for (auto line : lines_of(text)) {
        if (line.rfind("MemTotal:", 0) != 0) continue;
        auto words = py::split(from_utf8_lossy(line.substr(9)));
        if (words.empty()) return std::nullopt;
        std::string n = to_utf8(words[0]);
        // Fifteen digits at most keep both std::stoull and the multiplication by 1024 within 64
        // bits: 999999999999999 * 1024 is about 1.02e18.
        if (!all_digits(n) || n.size() > 15) return std::nullopt;
        std::uint64_t v = std::stoull(n);
        if (words.size() > 1 && to_utf8(words[1]) == "kB") v *= 1024;
        return v;
    }
    return std::nullopt;
}

std::string cpuinfo_model(std::string_view text) {
    for (auto line : lines_of(text)) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // The whole key must match, so "model" is passed over. Only the first colon divides, so
        // later ones stay in the value, and the first processor listed answers for all.
        if (stripped(line.substr(0, colon)) == "model name") return stripped(line.substr(colon + 1));
    }
    return {};
}

std::vector<std::string> lspci_display(std::string_view text) {
    std::vector<std::string> out;
    for (auto line : lines_of(text)) {
        // slot "class" "vendor" "device" -rXX -pXX "subvendor" "subdevice"
        std::vector<std::string> quoted;
        size_t i = 0;
        while ((i = line.find('"', i)) != std::string_view::npos) {
            size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos) break;
            quoted.emplace_back(line.substr(i + 1, end - i - 1));
            // Going on behind the closing quote keeps the pairs in step and skips unquoted fields
            // such as -r07. A quote without a partner ends the line's scan.
            i = end + 1;
        }
        if (quoted.size() < 3) continue;
        const std::string& cls = quoted[0];
        if (cls.find("VGA") == std::string::npos && cls.find("3D controller") == std::string::npos &&
            cls.find("Display controller") == std::string::npos)
            continue;
        std::string name = stripped(quoted[1] + " " + quoted[2]);
        if (!name.empty()) out.push_back(name);
    }
    return out;
}

std::vector<std::string> name_lines(std::string_view text) {
    std::vector<std::string> out;
    for (const ustr& line : py::splitlines(from_utf8_lossy(text))) {
        ustr s = py::strip(line);
        if (!s.empty()) out.push_back(to_utf8(s));
    }
    return out;
}

std::string registry_text(std::string_view utf16le, unsigned long type) {
    if (type != 1 && type != 2) return {};
    std::u16string units;
    for (size_t i = 0; i + 1 < utf16le.size(); i += 2) {
        // The casts to unsigned char matter where char is signed: a low byte of 0x80 or more would
        // otherwise be sign-extended and overwrite the high byte. Bytes 0x1F 0x04 make 0x041F.
        char16_t u = char16_t(static_cast<unsigned char>(utf16le[i]) | (static_cast<unsigned char>(utf16le[i + 1]) << 8));
        if (u == 0) break;
        units.push_back(u);
    }
    return to_utf8(py::strip(from_utf16(units)));
}

}  // namespace slv::os::parse
