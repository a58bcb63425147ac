#include "recognition/fetch.h"

#include <fcntl.h>
#include <sentencepiece_processor.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/files.h"
#include "base/py.h"
#include "base/zip.h"
#include "host/out.h"
#include "host/winpath.h"
#include "os/files.h"
#include "os/longpath.h"
#include "os/os.h"
#include "recognition/gigaam.h"

#ifndef SLV_MODEL_URL
#define SLV_MODEL_URL "https://cdn.chatwm.opensmodel.sberdevices.ru/GigaAM"
#endif

namespace slv::recognition::fetch {

namespace {

// Megabytes as the narrator reads them: whole from 10 on, else one decimal.
std::string mb(std::uint64_t bytes) {
    const double m = double(bytes) / 1048576.0;
    if (m >= 10) return py::fixed(m, 0) + " МБ";
    std::string s = py::fixed(std::max(m, 0.1), 1);
    std::replace(s.begin(), s.end(), '.', ',');
    return s + " МБ";
}

[[noreturn]] void fail(const fs::path& dest, const std::string& why, bool anew = false) {
    throw UserError("Не удалось скачать модель распознавания «" + dest.filename().string() + "»: " + why +
                    (anew ? ", при следующем запуске Селварин скачает её заново."
                          : ", при следующем запуске Селварин продолжит загрузку."));
}

// A failure after which the next run has nothing to go on with.
[[noreturn]] void fail_here(const fs::path& dest, const std::string& why) {
    throw UserError("Не удалось скачать модель распознавания «" + dest.filename().string() + "»: " + why + ".");
}

fs::path with(fs::path p, const char* suffix) {
    p += suffix;
    return p;
}

// Beside the ".part": what the server called the file it began ("<file>.part.tag"),
// so that a resumed range is taken only from that same file.
fs::path tag_of(const fs::path& part) { return with(part, ".tag"); }

// The validator of an answer that If-Range takes: a strong ETag, else the date.
std::string validator(const Head& h) {
    if (!h.etag.empty() && h.etag.rfind("W/", 0) != 0) return h.etag;
    return h.last_modified;
}

std::string sys_error(int err) { return system_reason(std::error_code(err, std::generic_category())); }

bool is_quota([[maybe_unused]] int err) {
#ifdef EDQUOT
    return err == EDQUOT;
#else
    return false;
#endif
}

// A write to the ".part" that failed, with its errno.
struct WriteFailure {
    int err;
};

// The ".part", open for reading and writing; the calls set errno on failure.
class Fd {
public:
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool valid() const { return fd_ >= 0; }

#ifdef _WIN32
    // Opened with the sharing that lets the finished file be renamed while
    // this run and a waiting one still hold it.
    bool open(const fs::path& p) {
        reset();
        HANDLE h = ::CreateFileW(os::win_name(p).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return set_errno(::GetLastError());
        fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd_ < 0) {
            ::CloseHandle(h);
            return false;
        }
        return true;
    }
    // Windows' locks keep every other handle out of the bytes they cover,
    // our own check reading the file included: one byte far past any model
    // is locked instead.
    bool lock(bool wait) {
        OVERLAPPED at{};
        at.OffsetHigh = 0x7fffffff;
        if (::LockFileEx(handle(), LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, 1, 0, &at))
            return true;
        const DWORD e = ::GetLastError();
        if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
            errno = EWOULDBLOCK;
            return false;
        }
        return set_errno(e);
    }
    // Whether `p` still names the open file.
    bool names(const fs::path& p) const {
        BY_HANDLE_FILE_INFORMATION held{}, named{};
        HANDLE h = ::CreateFileW(os::win_name(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const bool ok = ::GetFileInformationByHandle(h, &named) && ::GetFileInformationByHandle(handle(), &held);
        ::CloseHandle(h);
        return ok && held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
               held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
    }
    std::optional<std::uint64_t> size() const {
        struct _stat64 st {};
        if (::_fstat64(fd_, &st) != 0) return std::nullopt;
        return std::uint64_t(st.st_size);
    }
    void empty() {
        if (::_chsize_s(fd_, 0) != 0) throw WriteFailure{errno};
    }
    void seek(std::uint64_t at) {
        if (::_lseeki64(fd_, std::int64_t(at), SEEK_SET) < 0) throw WriteFailure{errno};
    }
    void sync() {
        if (::_commit(fd_) != 0) throw WriteFailure{errno};
    }
#else
    bool open(const fs::path& p) {
        reset();
        fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        return fd_ >= 0;
    }
    bool lock(bool wait) {
        while (::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0)
            if (errno != EINTR || !wait) return false;
        return true;
    }
    bool names(const fs::path& p) const {
        struct stat held {}, named {};
        return ::fstat(fd_, &held) == 0 && ::stat(p.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
               held.st_ino == named.st_ino;
    }
    std::optional<std::uint64_t> size() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return std::nullopt;
        return std::uint64_t(st.st_size);
    }
    void empty() {
        if (::ftruncate(fd_, 0) != 0) throw WriteFailure{errno};
    }
    void seek(std::uint64_t at) {
        if (::lseek(fd_, off_t(at), SEEK_SET) < 0) throw WriteFailure{errno};
    }
    void sync() {
        if (::fsync(fd_) != 0) throw WriteFailure{errno};
    }
#endif

    void write_all(std::string_view data) {
        while (!data.empty()) {
            // At most 1 GiB a call: Windows' write counts in an int.
            const auto n = ::write(fd_, data.data(), unsigned(std::min<size_t>(data.size(), 1u << 30)));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw WriteFailure{errno};
            }
            data.remove_prefix(size_t(n));
        }
    }

private:
#ifdef _WIN32
    HANDLE handle() const { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)); }
    static bool set_errno(DWORD e) {
        errno = os::errno_of(e, EIO);
        return false;
    }
#endif
    int fd_ = -1;
};

// The first byte and the whole size of a "bytes FIRST-LAST/SIZE" range.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_range(std::string_view r) {
    if (r.rfind("bytes ", 0) != 0) return std::nullopt;
    r.remove_prefix(6);
    std::uint64_t first = 0, last = 0;
    auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), first);
    if (ec != std::errc() || p == r.data() + r.size() || *p != '-') return std::nullopt;
    auto [q, ec2] = std::from_chars(p + 1, r.data() + r.size(), last);
    if (ec2 != std::errc() || q == r.data() + r.size() || *q != '/' || last < first) return std::nullopt;
    std::string_view size(q + 1, size_t(r.data() + r.size() - q - 1));
    if (size == "*") return std::pair{first, std::optional<std::uint64_t>{}};
    std::uint64_t whole = 0;
    auto [z, ec3] = std::from_chars(size.data(), size.data() + size.size(), whole);
    if (ec3 != std::errc() || z != size.data() + size.size() || whole <= last) return std::nullopt;
    return std::pair{first, std::optional<std::uint64_t>{whole}};
}

// Opens `part` and holds its lock, waiting while another run holds it.
// False when `dest` is in place by then (the run waited for brought it).
bool take(const fs::path& part, const fs::path& dest, Fd& fd) {
    bool said = false;
    for (;;) {
        if (!fd.open(part)) fail(dest, "файл «" + part.string() + "» не создаётся (" + sys_error(errno) + ")");
        if (!fd.lock(false)) {
            if (errno != EWOULDBLOCK) fail(dest, "файл «" + part.string() + "» не блокируется (" + sys_error(errno) + ")");
            if (!said)
                host::out("Модель распознавания скачивает другой запуск Селварина: жду, пока он закончит.", true);
            said = true;
            if (!fd.lock(true)) fail(dest, "файл «" + part.string() + "» не блокируется (" + sys_error(errno) + ")");
        }
        const bool same = fd.names(part);
        std::error_code ec;
        if (os::exists(dest, ec)) {
            // The complete file won; a ".part" still under its name is left over.
            if (same) {
                os::remove(part, ec);
                os::remove(tag_of(part), ec);
            }
            return false;
        }
        if (same) return true;
        // The name was renamed or removed while we waited: take it anew.
    }
}

// Whether the fetched bytes are what the loader can read.
bool readable(const fs::path& part, const std::string& name) {
    try {
        if (name == MODEL_FILE) {
            // Every member read through: a resumed file of other bytes passes
            // the directory but not the members' CRCs.
            const zip::Archive a = zip::Archive::open(part);
            if (a.names().empty()) return false;
            a.check();
            return true;
        }
        if (name == TOKENIZER_FILE) {
            sentencepiece::SentencePieceProcessor sp;
            return host::winpath::load(sp, part.string()).ok() && sp.GetPieceSize() > 0;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The bytes of one GET that the server began anew instead of where asked.
struct Restart {};

}  // namespace

Get& transport() {
    static Get g;
    return g;
}

std::string address() {
    std::string a = os::getenv("SLV_MODEL_URL").value_or("");
    if (a.empty()) a = SLV_MODEL_URL;
    while (!a.empty() && a.back() == '/') a.pop_back();
    return a;
}

namespace {

// The body of `url` into the held ".part" (resumed from its size), checked,
// then renamed to `dest`.
void download(const Get& get, const std::string& url, const fs::path& dest, const fs::path& part, Fd& fd) {
    std::error_code ec;
    const auto held = fd.size();
    if (!held) fail(dest, "файл «" + part.string() + "» не читается (" + sys_error(errno) + ")");
    std::uint64_t from = *held, done = from;
    std::optional<std::uint64_t> total;
    // The range is asked only of the file the ".part" began with.
    std::string if_range;
    if (from) {
        try {
            if_range = read_file(tag_of(part));
        } catch (const std::exception&) {
        }
        // A header value of one line, or none.
        if (std::any_of(if_range.begin(), if_range.end(), [](char c) { return (unsigned char)c < 0x20; }))
            if_range.clear();
    }
    bool resumed = false;  // bytes of an earlier GET were kept
    int shown = -1;  // the last whole percent printed
    auto progress = [&] {
        if (!total || *total == 0) return;
        const int q = int(std::min<std::uint64_t>(done, *total) * 100 / *total);
        if (q > shown) host::progress(double(shown = q) / 100.0);
    };
    auto anew = [&] {
        fd.empty();
        from = done = 0;
        if_range.clear();
        resumed = false;
    };
    auto on_head = [&](const Head& h) {
        total.reset();
        if (h.status == 206) {
            auto r = parse_range(h.range);
            if (!r || r->first != from) throw Restart{};
            total = r->second ? r->second : h.length ? std::optional(from + *h.length) : std::nullopt;
            resumed = from > 0;
        } else {
            // The whole body: what the ".part" held is replaced, and the
            // file's validator is kept for a later resume.
            if (from) anew();
            total = h.length;
            const std::string v = validator(h);
            std::error_code ignore;
            if (v.empty())
                os::remove(tag_of(part), ignore);
            else
                write_atomic(tag_of(part), v);
        }
        fd.seek(from);
        const std::string name = dest.filename().string();
        if (from == 0)
            host::out("Скачиваю модель распознавания «" + name + "»" + (total ? ": " + mb(*total) : "") + "...", true);
        else
            host::out("Докачиваю модель распознавания «" + name + "»: осталось " +
                          (total ? mb(*total - from) + " из " + mb(*total) : std::string("немного")) + "...",
                      true);
        progress();
    };
    auto on_data = [&](std::string_view piece) {
        fd.write_all(piece);
        done += piece.size();
        progress();
    };
    auto short_of = [&] { return "передача оборвалась на " + mb(done) + " из " + mb(*total); };

    for (bool retried = false;; retried = true) {
        try {
            for (int tries = 0;; ++tries) {
                try {
                    get(url, from, if_range, on_head, on_data);
                    break;
                } catch (const Restart&) {
                    // A range answered with other bytes than asked: the whole file.
                    if (tries) fail(dest, "сервер прислал не ту часть файла");
                    anew();
                } catch (const StatusError& e) {
                    if (e.code == 404) fail_here(dest, "на сервере нет этого файла (код 404)");
                    // 416: the ".part" is no prefix the server can continue.
                    if (e.code != 416 || from == 0 || tries)
                        fail(dest, "сервер ответил кодом " + std::to_string(e.code));
                    anew();
                } catch (const TooSlow&) {
                    fail(dest, "сервер присылает его слишком медленно (меньше 1 КБ в секунду целую минуту)");
                } catch (const UserError&) {
                    throw;
                } catch (const std::exception& e) {
                    if (total && done < *total) fail(dest, short_of());
                    fail(dest, std::string("нет связи с сервером (") + e.what() + ")");
                }
            }
            if (total && done != *total) fail(dest, short_of());
            fd.sync();
        } catch (const WriteFailure& w) {
            if (w.err == ENOSPC || w.err == EFBIG || is_quota(w.err))
                fail(dest, "на диске не хватает места" +
                               (total && *total > done ? " (нужно ещё " + mb(*total - done) + ")" : std::string()));
            fail(dest, "файл «" + part.string() + "» не записывается (" + sys_error(w.err) + ")");
        }
        if (readable(part, dest.filename().string())) break;
        // Bytes kept from before may be another file's: once, the whole file.
        if (resumed && !retried) {
            try {
                anew();
            } catch (const WriteFailure& w) {
                fail(dest, "файл «" + part.string() + "» не записывается (" + sys_error(w.err) + ")");
            }
            continue;
        }
        fd.empty();
        os::remove(part, ec);
        os::remove(tag_of(part), ec);
        fail(dest, "скачанный файл повреждён", true);
    }
    os::rename(part, dest, ec);
    if (ec) fail(dest, "файл «" + part.string() + "» не переименовывается (" + system_reason(ec) + ")");
    os::remove(tag_of(part), ec);
}

}  // namespace

void file(const std::string& url, const fs::path& dest) {
    fs::path part = dest;
    part += ".part";
    std::error_code ec;
    os::create_directories(dest.parent_path(), ec);
    if (ec) fail(dest, "папка «" + dest.parent_path().string() + "» не создаётся (" + system_reason(ec) + ")");
    Fd fd;
    if (!take(part, dest, fd)) return;
    try {
        download(transport(), url, dest, part, fd);
    } catch (...) {
        // Keep what arrived for the next run; an empty ".part" holds nothing.
        if (fd.size() == std::uint64_t(0)) {
            os::remove(part, ec);
            os::remove(tag_of(part), ec);
        }
        throw;
    }
}

bool again(const fs::path& dir, const std::string& name) {
    if (!transport()) return false;
    const fs::path dest = dir / name, aside = with(dest, ".damaged");
    std::error_code ec;
    os::rename(dest, aside, ec);
    if (ec && os::exists(dest)) fail(dest, "файл «" + dest.string() + "» не переименовывается (" + system_reason(ec) + ")");
    host::out("Файл модели распознавания «" + name + "» повреждён: он отложен как «" + aside.filename().string() +
                  "», Селварин скачает модель заново.",
              true);
    file(address() + "/" + name, dest);
    // The new file passed its checks: the damaged one is of no more use.
    os::remove(aside, ec);
    return true;
}

void missing(const fs::path& dir) {
    if (!transport()) return;
    for (const char* name : {MODEL_FILE, TOKENIZER_FILE}) {
        std::error_code ec;
        if (!os::exists(dir / name, ec)) file(address() + "/" + name, dir / name);
    }
}

}  // namespace slv::recognition::fetch
