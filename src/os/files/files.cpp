/*
 * Carries out the program's file operations, in one of two builds. Off Windows each function hands
 * over to its std::filesystem counterpart, and only the folder listing adds a loop. On Windows the
 * error-code forms do the work with wide Win32 calls on the name win_name gives, and turn Windows'
 * codes into errno values where there is one. There a single lookup, query, feeds status, size and
 * write time, and the larger operations (remove_all, create_directories, copy_file) are built from
 * the smaller ones. The throwing forms call the error-code forms and throw when an error is left
 * in the code.
 */
#include "os/files.h"

#include <cerrno>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>

#include "os/longpath.h"
#endif

namespace slv::os {

#ifndef _WIN32

fs::file_status status(const fs::path& p, std::error_code& ec) noexcept { return fs::status(p, ec); }
fs::file_status status(const fs::path& p) { return fs::status(p); }
fs::file_status symlink_status(const fs::path& p, std::error_code& ec) noexcept { return fs::symlink_status(p, ec); }
bool exists(const fs::path& p) { return fs::exists(p); }
bool exists(const fs::path& p, std::error_code& ec) noexcept { return fs::exists(p, ec); }
bool is_directory(const fs::path& p) { return fs::is_directory(p); }
bool is_directory(const fs::path& p, std::error_code& ec) noexcept { return fs::is_directory(p, ec); }
bool is_regular_file(const fs::path& p) { return fs::is_regular_file(p); }
bool is_regular_file(const fs::path& p, std::error_code& ec) noexcept { return fs::is_regular_file(p, ec); }
std::uintmax_t file_size(const fs::path& p) { return fs::file_size(p); }
std::uintmax_t file_size(const fs::path& p, std::error_code& ec) noexcept { return fs::file_size(p, ec); }
fs::file_time_type last_write_time(const fs::path& p) { return fs::last_write_time(p); }
fs::file_time_type last_write_time(const fs::path& p, std::error_code& ec) noexcept {
    return fs::last_write_time(p, ec);
}
bool remove(const fs::path& p) { return fs::remove(p); }
bool remove(const fs::path& p, std::error_code& ec) noexcept { return fs::remove(p, ec); }
std::uintmax_t remove_all(const fs::path& p) { return fs::remove_all(p); }
std::uintmax_t remove_all(const fs::path& p, std::error_code& ec) noexcept { return fs::remove_all(p, ec); }
bool create_directory(const fs::path& p) { return fs::create_directory(p); }
bool create_directory(const fs::path& p, std::error_code& ec) noexcept { return fs::create_directory(p, ec); }
bool create_directories(const fs::path& p) { return fs::create_directories(p); }
bool create_directories(const fs::path& p, std::error_code& ec) noexcept { return fs::create_directories(p, ec); }
void rename(const fs::path& from, const fs::path& to) { fs::rename(from, to); }
void rename(const fs::path& from, const fs::path& to, std::error_code& ec) noexcept { fs::rename(from, to, ec); }
bool copy_file(const fs::path& from, const fs::path& to, fs::copy_options opt) { return fs::copy_file(from, to, opt); }
bool copy_file(const fs::path& from, const fs::path& to, fs::copy_options opt, std::error_code& ec) noexcept {
    return fs::copy_file(from, to, opt, ec);
}

// A failure to open gives an empty list, a failure on the way the entries found so far; in both
// cases ec tells of it, and the loop tests it before each entry.
std::vector<Entry> list(const fs::path& dir, std::error_code& ec) {
    std::vector<Entry> out;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // An entry that vanishes or cannot be read after it was listed must not fail the whole
        // listing, so its own error is dropped and it is kept with whatever type the status gives.
        std::error_code ignore;
        out.push_back({it->path(), it->symlink_status(ignore).type()});
    }
    return out;
}

std::vector<Entry> list(const fs::path& dir) {
    std::vector<Entry> out;
    // Both opening the folder and stepping to the next entry throw here, so no partial list
    // reaches the caller.
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        std::error_code ignore;
        out.push_back({e.path(), e.symlink_status(ignore).type()});
    }
    return out;
}

#else

namespace {

// The throwing form of an operation that reports into an error code.
template <class F>
auto checked(const char* what, const fs::path& p, F op) {
    // Starts clear, so an operation that leaves the code alone on success counts as a success. The
    // value is handed on only then; markers such as uintmax_t(-1) never get out of a throwing
    // form.
    std::error_code ec;
    auto value = op(ec);
    if (ec) throw fs::filesystem_error(what, p, ec);
    return value;
}

}  // namespace

int errno_of(unsigned long e, int otherwise) {
    // From a write-protected disk to a file another program holds (sharing
    // and lock violations): the runtime's "permission denied", which the
    // updater takes for a file in use.
    if (e >= ERROR_WRITE_PROTECT && e <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
    // Codes 19 to 36 have been dealt with by the range above, for example 32, the sharing
    // violation. The rest are picked out singly, and several Windows codes may share one errno
    // value: a missing file and a missing folder on the way to it both give ENOENT.
    switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_NO_MORE_FILES:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_DRIVE_LOCKED: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER: return EINVAL;
        default: return otherwise;
    }
}

namespace {

// Windows' code as the errno value the C runtime gives for it, so that
// callers compare and tell it as on Linux; an unknown code stays Windows'.
std::error_code win_error(DWORD e) {
    // No error has the errno value 0, so it can stand for "no counterpart".
    // ERROR_SHARING_VIOLATION (32) becomes EACCES in the generic category and so compares equal to
    // std::errc::permission_denied.
    if (const int err = errno_of(e, 0)) return {err, std::generic_category()};
    return {int(e), std::system_category()};
}

// Has to be called straight after the failing call, since a later Win32 call may overwrite the
// thread's last error.
std::error_code last_error() { return win_error(GetLastError()); }

// Both ways a path can lead nowhere: the name is missing, or something on the way to it is not a
// folder.
bool not_found(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// What one look at a path tells.
struct Info {
    // Raw Windows attribute bits; the file type and permissions are worked out from them in
    // status_of.
    DWORD attrs = 0;
    std::uintmax_t size = 0;
    FILETIME written{};
};

// A link of the kind std::filesystem follows: a symbolic link or a junction.
// Other reparse points (OneDrive's placeholders) are the files they stand for.
bool is_link(DWORD attrs, DWORD tag) {
    return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// The attributes tell only that there is a reparse point, not which kind. The kind is in
// dwReserved0 of the find data, which costs a second lookup, made only when the bit is set. If
// that lookup fails, the path is taken for no link.
bool link_tag(const std::wstring& w, DWORD attrs) {
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileExW(w.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return is_link(attrs, d.dwReserved0);
}

// Why a path could not be looked at. A name Windows cannot hold ("a?b")
// names no file, as the runtime's stat says.
std::error_code lookup_error() {
    const DWORD e = GetLastError();
    return e == ERROR_INVALID_NAME ? std::error_code(ENOENT, std::generic_category()) : win_error(e);
}

// The path's own attributes, or with `follow` those of what a link names.
bool query(const fs::path& p, bool follow, Info& info, bool& link, std::error_code& ec) {
    const std::wstring w = win_name(p);
    WIN32_FILE_ATTRIBUTE_DATA a;
    // This call describes a link itself and not its target, which is what symlink_status wants;
    // following is a separate step below.
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &a)) {
        ec = lookup_error();
        return false;
    }
    info.attrs = a.dwFileAttributes;
    // The size comes in two 32-bit halves. The cast comes before the shift, which would otherwise
    // be done in 32 bits: high 1 and low 5 give 4294967301.
    info.size = (std::uintmax_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    info.written = a.ftLastWriteTime;
    link = link_tag(w, a.dwFileAttributes);
    if (link && follow) {
        // Opening without FILE_FLAG_OPEN_REPARSE_POINT makes Windows follow the link. The backup
        // flag is needed to open a folder at all, and full sharing keeps this short look from
        // blocking other programs. A link whose target is gone fails here and is reported with
        // that error.
        HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION b;
        const bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &b);
        // Read before CloseHandle, which could replace the last error.
        if (!ok) ec = last_error();
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (!ok) return false;
        info.attrs = b.dwFileAttributes;
        info.size = (std::uintmax_t(b.nFileSizeHigh) << 32) | b.nFileSizeLow;
        info.written = b.ftLastWriteTime;
        // The data now describes the target, so the caller must not report a symbolic link any
        // more.
        link = false;
    }
    ec.clear();
    return true;
}

// Windows' read-only bit is all that shapes the permissions: 0444 with it, 0666 without. The link
// is tested first because a link to a folder carries the directory bit as well.
fs::file_status status_of(DWORD attrs, bool link) {
    const fs::perms perms = (attrs & FILE_ATTRIBUTE_READONLY) ? fs::perms(0444) : fs::perms(0666);
    if (link) return fs::file_status(fs::file_type::symlink, perms);
    return fs::file_status((attrs & FILE_ATTRIBUTE_DIRECTORY) ? fs::file_type::directory : fs::file_type::regular, perms);
}

fs::file_status status_at(const fs::path& p, bool follow, std::error_code& ec) {
    Info info;
    bool link = false;
    // A missing path gives not_found and leaves ec set; other failures give none. Callers that
    // don't regard a missing path as an error have to clear ec themselves.
    if (!query(p, follow, info, link, ec))
        return fs::file_status(not_found(ec) ? fs::file_type::not_found : fs::file_type::none);
    return status_of(info.attrs, link);
}

}  // namespace

fs::file_status status(const fs::path& p, std::error_code& ec) noexcept { return status_at(p, true, ec); }
fs::file_status symlink_status(const fs::path& p, std::error_code& ec) noexcept { return status_at(p, false, ec); }

std::uintmax_t file_size(const fs::path& p, std::error_code& ec) noexcept {
    Info info;
    bool link = false;
    if (!query(p, true, info, link, ec)) return std::uintmax_t(-1);
    // A folder has no size to report, so it is refused with an error and not passed off as a size
    // of 0.
    if (info.attrs & FILE_ATTRIBUTE_DIRECTORY) {
        ec = std::make_error_code(std::errc::is_a_directory);
        return std::uintmax_t(-1);
    }
    return info.size;
}

fs::file_time_type last_write_time(const fs::path& p, std::error_code& ec) noexcept {
    Info info;
    bool link = false;
    if (!query(p, true, info, link, ec)) return fs::file_time_type::min();
    const std::int64_t ticks = std::int64_t((ULONGLONG(info.written.dwHighDateTime) << 32) | info.written.dwLowDateTime);
    // 100 ns steps since 1601; the C runtime's whole seconds since 1970.
    std::int64_t since = ticks - 116444736000000000LL;
    // Rounds down on both sides of 1970. Plain division would round towards zero: one step before
    // the epoch (-1) would give second 0, while this gives -((1 + 9999999) / 10000000) = -1.
    const std::int64_t seconds = since >= 0 ? since / 10000000 : -((-since + 9999999) / 10000000);
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
}

bool remove(const fs::path& p, std::error_code& ec) noexcept {
    const std::wstring w = win_name(p);
    // Looks at the link itself, so a link is removed and its target stays.
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        ec = lookup_error();
        // Nothing to remove is a result, not an error: false with a clear code.
        if (not_found(ec)) ec.clear();
        return false;
    }
    // A link to a folder, like a folder, goes with RemoveDirectoryW.
    const bool ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str());
    if (!ok) {
        ec = last_error();
        return false;
    }
    ec.clear();
    return true;
}

std::uintmax_t remove_all(const fs::path& p, std::error_code& ec) noexcept {
    // The os:: in front is needed. fs::path belongs to std::filesystem, so an unqualified call
    // would also find the library's function of the same name and be ambiguous. The link's own
    // status is asked for so that a link counts as a single entry and is not entered.
    const fs::file_status st = os::symlink_status(p, ec);
    if (st.type() == fs::file_type::not_found) {
        ec.clear();
        return 0;
    }
    if (ec) return std::uintmax_t(-1);
    std::uintmax_t count = 0;
    if (st.type() == fs::file_type::directory) {
        std::vector<Entry> entries;
        // Listing allocates memory, and an exception leaving a noexcept function would end the
        // program, so a failed allocation becomes an error code.
        try {
            entries = os::list(p, ec);
        } catch (const std::bad_alloc&) {
            ec = std::make_error_code(std::errc::not_enough_memory);
        }
        if (ec) return std::uintmax_t(-1);
        for (const Entry& e : entries) {
            // Depth first, as Windows removes only empty folders. The first failure ends the work,
            // and what was removed before it stays removed.
            const std::uintmax_t n = os::remove_all(e.path, ec);
            if (ec) return std::uintmax_t(-1);
            count += n;
        }
    }
    // The path itself counts too: a folder with two files gives 3. If it vanished in the meantime,
    // remove returns false without an error and it is not counted.
    if (os::remove(p, ec)) ++count;
    return ec ? std::uintmax_t(-1) : count;
}

bool create_directory(const fs::path& p, std::error_code& ec) noexcept {
    if (CreateDirectoryW(win_name(p, LONG_FOLDER).c_str(), nullptr)) {
        ec.clear();
        return true;
    }
    ec = last_error();
    std::error_code ignore;
    // An existing folder, or a link to one, is no error and gives false. Anything else of that
    // name keeps file_exists. The comparison works because win_error turns ERROR_ALREADY_EXISTS
    // into EEXIST.
    if (ec == std::errc::file_exists && os::status(p, ignore).type() == fs::file_type::directory) ec.clear();
    return false;
}

bool create_directories(const fs::path& p, std::error_code& ec) noexcept {
    if (p.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    try {
        // Windows resolves "." and ".." by name alone, so the missing
        // folders may be found the same way, from the deepest up.
        fs::path cur = p.lexically_normal();
        // "a\b\" ends in an empty file name after normalising; its parent is "a\b", the folder
        // meant. A bare root such as "C:\" has no relative part and is left as it is.
        if (cur.has_relative_path() && !cur.has_filename()) cur = cur.parent_path();
        std::vector<fs::path> missing;
        // Climbs until an existing folder turns up. For "a\b\c" with only "a" there, missing holds
        // "a\b\c" and then "a\b". A relative path may also run out, which ends the loop.
        while (!cur.empty()) {
            const fs::file_status st = os::status(cur, ec);
            if (st.type() == fs::file_type::directory) break;
            if (st.type() != fs::file_type::not_found) {
                // A file in the way is found without an error, so one is set here; a failed lookup
                // keeps its own.
                if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
                return false;
            }
            missing.push_back(cur);
            // The parent of a root is the root itself, so without this stop a missing drive would
            // keep the loop going forever.
            if (!cur.has_relative_path()) break;
            cur = cur.parent_path();
        }
        // The lookups of the missing folders left their not-found error behind.
        ec.clear();
        bool made = false;
        // From the outermost folder inwards, as each needs its parent. A folder that someone else
        // has made since the lookup gives false without an error and the loop goes on.
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (os::create_directory(*it, ec)) made = true;
            if (ec) return false;
        }
        return made;
    } catch (const std::bad_alloc&) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return false;
    }
}

void rename(const fs::path& from, const fs::path& to, std::error_code& ec) noexcept {
    // MOVEFILE_COPY_ALLOWED lets a file move to another volume by copying and deleting; without it
    // such a move fails.
    if (MoveFileExW(win_name(from).c_str(), win_name(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        ec.clear();
    else
        ec = last_error();
}

bool copy_file(const fs::path& from, const fs::path& to, fs::copy_options opt, std::error_code& ec) noexcept {
    const fs::file_status src = os::status(from, ec);
    if (ec) return false;
    if (src.type() != fs::file_type::regular) {
        ec = std::make_error_code(std::errc::not_supported);
        return false;
    }
    std::error_code ignore;
    // A missing target is the normal case, so its error goes to a separate code and ec keeps only
    // what concerns the copy.
    const fs::file_status dst = os::status(to, ignore);
    if (dst.type() != fs::file_type::not_found) {
        if (dst.type() != fs::file_type::regular) {
            ec = std::make_error_code(std::errc::not_supported);
            return false;
        }
        // False with a clear ec, which the successful lookup of the source left behind, tells the
        // caller that the copy was skipped.
        if ((opt & fs::copy_options::skip_existing) != fs::copy_options::none) return false;
        if ((opt & fs::copy_options::update_existing) != fs::copy_options::none) {
            // Both times are in whole seconds, so a source newer by a fraction within the same
            // second counts as equally old and is not copied.
            if (os::last_write_time(from, ignore) <= os::last_write_time(to, ignore)) return false;
        } else if ((opt & fs::copy_options::overwrite_existing) == fs::copy_options::none) {
            ec = std::make_error_code(std::errc::file_exists);
            return false;
        }
    }
    // FALSE allows overwriting; whether that is wanted has been settled by the options above.
    if (!CopyFileW(win_name(from).c_str(), win_name(to).c_str(), FALSE)) {
        ec = last_error();
        return false;
    }
    return true;
}

std::vector<Entry> list(const fs::path& dir, std::error_code& ec) {
    std::vector<Entry> out;
    // The pattern is measured with the folder: a folder just under the limit
    // passes it with "\*".
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileExW(win_name(dir / L"*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        // A drive's empty root has not even "." to list.
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            ec.clear();
        else
            ec = last_error();
        return out;
    }
    ec.clear();
    // The first find call has already filled d, so the entry is used before the next is fetched.
    // The continue below still runs the loop's condition and so moves on.
    do {
        const std::wstring_view name(d.cFileName);
        if (name == L"." || name == L"..") continue;
        const bool link = is_link(d.dwFileAttributes, d.dwReserved0);
        // The type comes from the find data itself, without another lookup for each entry.
        out.push_back({dir / std::wstring(name), status_of(d.dwFileAttributes, link).type()});
    } while (FindNextFileW(h, &d));
    // FindNextFileW returns false both at the end and on a failure; only the last error tells them
    // apart, and it must be read before FindClose. After a failure the entries found so far are
    // returned with ec set.
    if (GetLastError() != ERROR_NO_MORE_FILES) ec = last_error();
    FindClose(h);
    return out;
}

fs::file_status status(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = os::status(p, ec);
    // Not done through checked, which would throw for a missing path as well: ec is set for that
    // too, but here it is a valid answer, not_found.
    if (st.type() == fs::file_type::none) throw fs::filesystem_error("status", p, ec);
    return st;
}

bool exists(const fs::path& p, std::error_code& ec) noexcept {
    const fs::file_status st = os::status(p, ec);
    // A failed lookup answers false but keeps its error, so a caller can tell "not there" from
    // "could not look"; for a missing path the code is cleared.
    if (st.type() == fs::file_type::none) return false;
    ec.clear();
    return st.type() != fs::file_type::not_found;
}

// The fs:: functions used here take a finished status and only compare its type; the path does not
// go to the library.
bool exists(const fs::path& p) { return fs::exists(os::status(p)); }
bool is_directory(const fs::path& p) { return fs::is_directory(os::status(p)); }
// Unlike exists, a missing path leaves its error in ec beside the false answer.
bool is_directory(const fs::path& p, std::error_code& ec) noexcept { return fs::is_directory(os::status(p, ec)); }
bool is_regular_file(const fs::path& p) { return fs::is_regular_file(os::status(p)); }
bool is_regular_file(const fs::path& p, std::error_code& ec) noexcept { return fs::is_regular_file(os::status(p, ec)); }

std::uintmax_t file_size(const fs::path& p) {
    return checked("cannot get file size", p, [&](auto& ec) { return os::file_size(p, ec); });
}
fs::file_time_type last_write_time(const fs::path& p) {
    return checked("cannot get file time", p, [&](auto& ec) { return os::last_write_time(p, ec); });
}
bool remove(const fs::path& p) {
    return checked("cannot remove", p, [&](auto& ec) { return os::remove(p, ec); });
}
std::uintmax_t remove_all(const fs::path& p) {
    return checked("cannot remove all", p, [&](auto& ec) { return os::remove_all(p, ec); });
}
bool create_directory(const fs::path& p) {
    return checked("cannot create directory", p, [&](auto& ec) { return os::create_directory(p, ec); });
}
bool create_directories(const fs::path& p) {
    return checked("cannot create directories", p, [&](auto& ec) { return os::create_directories(p, ec); });
}
std::vector<Entry> list(const fs::path& dir) {
    return checked("directory iterator cannot open directory", dir, [&](auto& ec) { return os::list(dir, ec); });
}

// Written out instead of going through checked, which expects a value and one path; the exception
// here names both.
void rename(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    os::rename(from, to, ec);
    if (ec) throw fs::filesystem_error("cannot rename", from, to, ec);
}

bool copy_file(const fs::path& from, const fs::path& to, fs::copy_options opt) {
    std::error_code ec;
    const bool done = os::copy_file(from, to, opt, ec);
    if (ec) throw fs::filesystem_error("cannot copy file", from, to, ec);
    // False here means that the options had the copy skipped; a failed copy has thrown already.
    return done;
}

#endif

}  // namespace slv::os
