#pragma once
// The one form in which our paths reach the Windows file calls. Windows 10
// as installed refuses a path of MAX_PATH (260) characters or more unless it
// is written in the verbatim form "\\?\C:\…" or "\\?\UNC\server\share\…",
// which the calls take as it is: so that form has backslashes only and no
// "." or ".." left. Shorter paths are given unchanged, as before.
// Header-only: base/files, below the platform layer, uses it too.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace slv::os {

// MAX_PATH; folders made by CreateDirectoryW leave room for an 8.3 name.
inline constexpr std::size_t LONG_PATH = 260;
inline constexpr std::size_t LONG_FOLDER = LONG_PATH - 12;

namespace detail {
inline bool sep(char16_t c) { return c == u'\\' || c == u'/'; }
}  // namespace detail

// The verbatim form of an absolute drive or UNC path of `limit` characters
// (UTF-16 units) or more; any other path unchanged.
inline std::u16string long_form(std::u16string_view p, std::size_t limit = LONG_PATH) {
    using detail::sep;
    if (p.size() < limit) return std::u16string(p);
    // "\\?\…", "\\.\…" and "\??\…" are device or verbatim forms already.
    if (p.size() >= 4 && sep(p[0]) && (sep(p[1]) || p[1] == u'?') && (p[2] == u'?' || p[2] == u'.') && sep(p[3]))
        return std::u16string(p);
    std::u16string out;
    std::size_t at = 0;
    const bool letter = !p.empty() && ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'));
    if (letter && p.size() >= 3 && p[1] == u':' && sep(p[2])) {
        out = u"\\\\?\\";
        out += p.substr(0, 2);
        at = 2;
    } else if (p.size() >= 3 && sep(p[0]) && sep(p[1]) && !sep(p[2])) {
        // \\server\share: both names are the root, never climbed above.
        std::size_t server_end = 2;
        while (server_end < p.size() && !sep(p[server_end])) ++server_end;
        std::size_t share = server_end + 1, share_end = share;
        while (share_end < p.size() && !sep(p[share_end])) ++share_end;
        if (server_end >= p.size() || share_end == share) return std::u16string(p);
        out = u"\\\\?\\UNC\\";
        out += p.substr(2, server_end - 2);
        out += u'\\';
        out += p.substr(share, share_end - share);
        at = share_end;
    } else {
        return std::u16string(p);  // relative, or rooted on no drive
    }
    std::vector<std::u16string_view> parts;
    while (at < p.size()) {
        while (at < p.size() && sep(p[at])) ++at;
        std::size_t end = at;
        while (end < p.size() && !sep(p[end])) ++end;
        const std::u16string_view part = p.substr(at, end - at);
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        at = end;
    }
    if (parts.empty()) out += u'\\';
    for (std::u16string_view part : parts) {
        out += u'\\';
        out += part;
    }
    return out;
}

#ifdef _WIN32
// The wide name to give a Win32 call or a library's wide open: a relative
// path is measured as the absolute path it names.
inline std::wstring win_name(const std::filesystem::path& p, std::size_t limit = LONG_PATH) {
    const std::wstring& w = p.native();
    std::wstring full = w;
    if (p.is_relative()) {
        std::error_code ec;
        full = std::filesystem::absolute(p, ec).native();
        if (ec) return w;
    }
    if (full.size() < limit) return w;
    const std::u16string l =
        long_form(std::u16string_view(reinterpret_cast<const char16_t*>(full.data()), full.size()), limit);
    return std::wstring(l.begin(), l.end());
}
#endif

// The same as a path, for a library that opens by path (on Windows mingw's
// standard library hands the wide name on to the system as it is).
inline std::filesystem::path long_path(const std::filesystem::path& p, std::size_t limit = LONG_PATH) {
#ifdef _WIN32
    return std::filesystem::path(win_name(p, limit));
#else
    (void)limit;
    return p;
#endif
}

}  // namespace slv::os
