#include "recognition/fetch.h"

#include <fcntl.h>
#include <sentencepiece_processor.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/py.h"
#include "base/zip.h"
#include "host/out.h"
#include "host/winpath.h"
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

std::string sys_error(int err) { return std::strerror(err); }

class Fd {
public:
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// A write to the ".part" that failed, with its errno.
struct WriteFailure {
    int err;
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
        fd.reset(::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (fd.get() < 0) fail(dest, "файл «" + part.string() + "» не создаётся (" + sys_error(errno) + ")");
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) fail(dest, "файл «" + part.string() + "» не блокируется (" + sys_error(errno) + ")");
            if (!said)
                host::out("Модель распознавания скачивает другой запуск Селварина: жду, пока он закончит.", true);
            said = true;
            while (::flock(fd.get(), LOCK_EX) != 0)
                if (errno != EINTR) fail(dest, "файл «" + part.string() + "» не блокируется (" + sys_error(errno) + ")");
        }
        struct stat held {}, named {};
        const bool same = ::fstat(fd.get(), &held) == 0 && ::stat(part.c_str(), &named) == 0 &&
                          held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        std::error_code ec;
        if (fs::exists(dest, ec)) {
            // The complete file won; a ".part" still under its name is left over.
            if (same) fs::remove(part, ec);
            return false;
        }
        if (same) return true;
        // The name was renamed or removed while we waited: take it anew.
    }
}

// Whether the fetched bytes are what the loader can read.
bool readable(const fs::path& part, const std::string& name) {
    try {
        if (name == MODEL_FILE) return !zip::Archive::open(part).names().empty();
        if (name == TOKENIZER_FILE) {
            sentencepiece::SentencePieceProcessor sp;
            return host::winpath::load(sp, part.string()).ok() && sp.GetPieceSize() > 0;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw WriteFailure{errno};
        }
        data.remove_prefix(size_t(n));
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
void download(const Get& get, const std::string& url, const fs::path& dest, const fs::path& part, const Fd& fd) {
    std::error_code ec;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(dest, "файл «" + part.string() + "» не читается (" + sys_error(errno) + ")");
    std::uint64_t from = std::uint64_t(st.st_size), done = from;
    std::optional<std::uint64_t> total;
    int shown = -1;  // the last whole percent printed
    auto progress = [&] {
        if (!total || *total == 0) return;
        const int q = int(std::min<std::uint64_t>(done, *total) * 100 / *total);
        if (q > shown) host::progress(double(shown = q) / 100.0);
    };
    auto anew = [&] {
        if (::ftruncate(fd.get(), 0) != 0) throw WriteFailure{errno};
        from = done = 0;
    };
    auto on_head = [&](const Head& h) {
        total.reset();
        if (h.status == 206) {
            auto r = parse_range(h.range);
            if (!r || r->first != from) throw Restart{};
            total = r->second ? r->second : h.length ? std::optional(from + *h.length) : std::nullopt;
        } else {
            // The whole body: what the ".part" held is replaced.
            if (from) anew();
            total = h.length;
        }
        if (::lseek(fd.get(), off_t(from), SEEK_SET) < 0) throw WriteFailure{errno};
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
        write_all(fd.get(), piece);
        done += piece.size();
        progress();
    };
    auto short_of = [&] { return "передача оборвалась на " + mb(done) + " из " + mb(*total); };

    try {
        for (int tries = 0;; ++tries) {
            try {
                get(url, from, on_head, on_data);
                break;
            } catch (const Restart&) {
                // A range answered with other bytes than asked: the whole file.
                if (tries) fail(dest, "сервер прислал не ту часть файла");
                anew();
            } catch (const StatusError& e) {
                // 416: the ".part" is no prefix the server can continue.
                if (e.code != 416 || from == 0 || tries) fail(dest, "сервер ответил кодом " + std::to_string(e.code));
                anew();
            } catch (const UserError&) {
                throw;
            } catch (const std::exception& e) {
                if (total && done < *total) fail(dest, short_of());
                fail(dest, std::string("нет связи с сервером (") + e.what() + ")");
            }
        }
        if (total && done != *total) fail(dest, short_of());
        if (::fsync(fd.get()) != 0) throw WriteFailure{errno};
    } catch (const WriteFailure& w) {
        if (w.err == ENOSPC || w.err == EFBIG || w.err == EDQUOT)
            fail(dest, "на диске не хватает места" +
                           (total && *total > done ? " (нужно ещё " + mb(*total - done) + ")" : std::string()));
        fail(dest, "файл «" + part.string() + "» не записывается (" + sys_error(w.err) + ")");
    }
    if (!readable(part, dest.filename().string())) {
        fs::remove(part, ec);
        fail(dest, "скачанный файл повреждён", true);
    }
    fs::rename(part, dest, ec);
    if (ec) fail(dest, "файл «" + part.string() + "» не переименовывается (" + ec.message() + ")");
}

}  // namespace

void file(const std::string& url, const fs::path& dest) {
    const fs::path part = dest.string() + ".part";
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) fail(dest, "папка «" + dest.parent_path().string() + "» не создаётся (" + ec.message() + ")");
    Fd fd;
    if (!take(part, dest, fd)) return;
    try {
        download(transport(), url, dest, part, fd);
    } catch (...) {
        // Keep what arrived for the next run; an empty ".part" holds nothing.
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && st.st_size == 0) fs::remove(part, ec);
        throw;
    }
}

void missing(const fs::path& dir) {
    if (!transport()) return;
    for (const char* name : {MODEL_FILE, TOKENIZER_FILE}) {
        std::error_code ec;
        if (!fs::exists(dir / name, ec)) file(address() + "/" + name, dir / name);
    }
}

}  // namespace slv::recognition::fetch
