#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "base/filecheck.h"
#include "os/files.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include "os/longpath.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace slv {

namespace {
[[noreturn]] void fail(const char* what, const fs::path& p, int err) {
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}
[[noreturn]] void fail(const char* what, const fs::path& p, std::error_code ec) {
    throw fs::filesystem_error(what, p, ec);
}

// Windows' narrow fopen reads names in the ANSI code page: open by the wide
// name. A file read there is shared for deletion too, so that a writer may
// rename its new copy over it meanwhile, as on POSIX.
std::FILE* open_file(const fs::path& p, bool write) {
#ifdef _WIN32
    if (write) return ::_wfopen(os::win_name(p).c_str(), L"wb");
    HANDLE h = CreateFileW(os::win_name(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        errno = os::errno_of(e, EACCES);
        return nullptr;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = ::_fdopen(fd, "rb");
    if (!f) ::_close(fd);
    return f;
#else
    return std::fopen(p.c_str(), write ? "wb" : "rb");
#endif
}

// Moves tmp over p in one step. On Windows the target may be held for a
// moment by a reader or by another writer's move: those are waited out, for
// up to about ten seconds on a busy machine.
void replace_file(const fs::path& tmp, const fs::path& p, std::error_code& ec) {
#ifdef _WIN32
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(os::win_name(tmp).c_str(), os::win_name(p).c_str(), MOVEFILE_REPLACE_EXISTING)) {
            ec.clear();
            return;
        }
        const DWORD e = GetLastError();
        ec = std::error_code(int(e), std::system_category());
        // Windows denies access to a folder at the final name: that is no
        // reader to wait for, and the narrator is told what stands there.
        std::error_code ignore;
        if (e == ERROR_ACCESS_DENIED && os::is_directory(p, ignore)) {
            ec = std::make_error_code(std::errc::is_a_directory);
            return;
        }
        if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || attempt == 1000) return;
        Sleep(attempt < 10 ? 1 : 10);
    }
#else
    os::rename(tmp, p, ec);
#endif
}
}  // namespace

namespace {

// Something a path may name that holds no file's bytes: a device gives
// bytes without end (or waits forever), a socket none. A pipe is kept: it
// ends when its writer closes it, and the control panel's tests feed one.
bool special(const fs::file_status& st) {
    return fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st) && !fs::is_fifo(st);
}

#ifndef _WIN32
bool special(std::FILE* f) {
    struct stat st;
    return ::fstat(::fileno(f), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode);
}
#else
bool special(std::FILE* f) {
    const DWORD t = GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f))));
    return t != FILE_TYPE_DISK && t != FILE_TYPE_PIPE;
}
#endif

}  // namespace

void check_input(const fs::path& p) {
    std::error_code ec;
    if (special(os::status(p, ec))) throw FileFailure(fs::filesystem_error("cannot open", p, not_regular_file()));
}

void check_output(const fs::path& p) {
    if (p.empty()) throw UserError("Не указан файл, в который записать результат.");
    std::error_code ec;
    const fs::file_status st = os::status(p, ec);
    if (!fs::exists(st) || fs::is_regular_file(st)) return;
    throw FileFailure(fs::filesystem_error("cannot write", p,
                                           fs::is_directory(st) ? std::make_error_code(std::errc::is_a_directory)
                                                                : not_regular_file()));
}

std::string read_file(const fs::path& p) {
    std::error_code ec;
    if (special(os::status(p, ec))) fail("cannot open", p, not_regular_file());
    std::FILE* f = open_file(p, false);
    if (!f) fail("cannot open", p, errno);
    if (special(f)) {
        std::fclose(f);
        fail("cannot open", p, not_regular_file());
    }
    std::string out;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int err = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (err) fail("cannot read", p, err);
    return out;
}

void write_atomic(const fs::path& p, std::string_view data, const fs::path& tmp) {
    std::FILE* f = open_file(tmp, true);
    if (!f) fail("cannot create", tmp, errno);
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    int err = ok ? 0 : errno;
    if (std::fflush(f) != 0 && ok) { ok = false; err = errno; }
    if (std::fclose(f) != 0 && ok) { ok = false; err = errno; }
    if (!ok) {
        std::error_code ec;
        os::remove(tmp, ec);
        fail("cannot write", tmp, err ? err : EIO);
    }
    std::error_code ec;
    replace_file(tmp, p, ec);
    if (ec) {
        std::error_code ignore;
        os::remove(tmp, ignore);
        throw fs::filesystem_error("cannot rename", tmp, p, ec);
    }
}

fs::path temp_beside(const fs::path& p, std::string_view ext) {
#ifdef _WIN32
    unsigned long pid = static_cast<unsigned long>(::_getpid());
#else
    unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    char tag[48];
    std::snprintf(tag, sizeof tag, ".%lu-%08llx.part", pid, static_cast<unsigned long long>(gen() & 0xffffffffULL));
    fs::path tmp = p;
    tmp += tag;
    tmp += u8path(ext);
    return tmp;
}

void write_atomic(const fs::path& p, std::string_view data) {
    write_atomic(p, data, temp_beside(p));
}

std::string text_mode(std::string_view lf_text) {
#ifdef _WIN32
    std::string out;
    out.reserve(lf_text.size());
    for (char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
#else
    return std::string(lf_text);
#endif
}

namespace {

struct Known {
    int err;
    const char* said;
};

// The system's failures a narrator meets with files, told in Russian: the
// one table every message of a system failure takes its reason from.
const Known KNOWN[] = {
    {ENOENT, "такой папки или файла нет"},
    {EACCES, "нет прав на доступ к файлу"},
    {EPERM, "нет прав на доступ к файлу"},
    {ENOSPC, "на диске не осталось места"},
#ifdef EDQUOT
    {EDQUOT, "исчерпана дисковая квота"},
#endif
    {EFBIG, "файл превысил наибольший размер, который разрешён"},
    {EROFS, "диск открыт только для чтения"},
    {EISDIR, "это папка, а не файл"},
    {ENOTDIR, "в пути вместо папки стоит файл"},
    {EEXIST, "такой файл уже есть"},
    {ENOTEMPTY, "папка не пуста"},
    {ENAMETOOLONG, "слишком длинное имя"},
    {EINVAL, "такое имя или действие система не принимает"},
    {EIO, "произошла ошибка ввода-вывода на диске"},
    {EMFILE, "открыто слишком много файлов"},
    {ENFILE, "открыто слишком много файлов"},
    {EBUSY, "файл занят другой программой"},
    {ETXTBSY, "файл занят другой программой"},
    {EAGAIN, "файл занят другой программой"},
    {EXDEV, "файл нельзя перенести на другой диск одним шагом"},
    {ELOOP, "в пути слишком много символических ссылок"},
    {ENXIO, "устройство недоступно"},
    {ENODEV, "устройство недоступно"},
    {ENOMEM, "не хватило памяти"},
};

class FilesCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "slv.files"; }
    std::string message(int) const override { return "not a regular file"; }
};

const FilesCategory& files_category() {
    static const FilesCategory c;
    return c;
}

}  // namespace

std::error_code not_regular_file() { return {1, files_category()}; }

std::string system_reason(const std::error_code& ec) {
    if (ec == not_regular_file()) return "это устройство, а не обычный файл";
    // The portable condition: Windows' own codes map onto the same errno values.
    const std::error_condition c = ec.default_error_condition();
    if (c.category() == std::generic_category())
        for (const Known& k : KNOWN)
            if (k.err == c.value()) return k.said;
    return "ошибка системы, код " + std::to_string(ec.value());
}

std::string system_reason_in(const std::string& text) {
    for (const Known& k : KNOWN)
        if (text.find(std::strerror(k.err)) != std::string::npos) return k.said;
    return "ошибка системы";
}

std::string file_failure(const fs::filesystem_error& e) {
    // A failed rename names the temporary file first: the final name is the one to tell.
    const fs::path& p = e.path2().empty() ? e.path1() : e.path2();
    const std::u8string name = p.u8string();
    const std::string where = p.empty() ? "" : " «" + std::string(name.begin(), name.end()) + "»";
    return "Не удалось прочитать или записать файл" + where + ": " + system_reason(e.code()) + ".";
}

}  // namespace slv
