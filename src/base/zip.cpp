/*
 * Reads and writes ZIP archives through libzip. An Archive opens its source, lists the member
 * names once, and afterwards streams members by index into a string, a file or nothing; copies
 * share one handle and with it the read budget. A Writer collects members and produces the file in
 * close, so source files given to it must last until then. write_atomic runs a Writer on a
 * temporary file and renames it into place once the writing has succeeded.
 */
#include "base/zip.h"

#include "base/files.h"
#include "os/files.h"
#include "os/longpath.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace slv::zip {

struct Archive::Handle {
    ::zip_t* z = nullptr;
    std::string bytes;  // backing store for archives read from memory
    std::uint64_t left = UINT64_MAX;  // inflated bytes the reads may still give
    std::string refusal;
    // Runs before the members are destroyed, so libzip lets go of the archive while `bytes` is
    // still alive.
    ~Handle() {
        if (z) zip_discard(z);
    }
};

namespace {

std::string message(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string m = zip_error_strerror(&e);
    zip_error_fini(&e);
    return m;
}

// Positions in `names` double as libzip's member indexes, so a name that cannot be read throws;
// skipping it would shift the members after it.
void list(::zip_t* z, std::vector<std::string>& names, Names mode) {
    zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(z, zip_uint64_t(i), mode == Names::strict ? ZIP_FL_ENC_STRICT : ZIP_FL_ENC_GUESS);
        if (!name) throw BadZipFile(std::string("damaged archive: ") + zip_strerror(z), "", zip_strerror(z));
        names.emplace_back(name);
    }
}

[[noreturn]] void member_error(const std::string& name, const std::string& reason) {
    throw BadZipFile("cannot read member " + name + ": " + reason, name, reason);
}

}  // namespace

Archive Archive::open(const std::filesystem::path& p, Names names) {
    Archive a;
    a.h_ = std::make_shared<Handle>();
    int err = 0;
    std::u8string name = os::long_path(p).u8string();  // libzip takes UTF-8 paths on every platform
    a.h_->z = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &err);
    if (!a.h_->z) {
        zip_error_t ze;
        // For error kinds that carry a system error this saves the current errno, so nothing that
        // may change errno should come between zip_open and here.
        zip_error_init_with_code(&ze, err);
        int sys = zip_error_code_system(&ze);
        zip_error_fini(&ze);
        // libzip names a missing file without the system's code.
        if (err == ZIP_ER_NOENT) sys = ENOENT;
        // Trouble with the file itself becomes a filesystem_error, with EIO standing in when there
        // is no system code; other codes are reported as a file that is not a ZIP.
        if (err == ZIP_ER_NOENT || err == ZIP_ER_OPEN || err == ZIP_ER_READ)
            throw std::filesystem::filesystem_error("cannot open", p,
                                                    std::error_code(sys ? sys : EIO, std::generic_category()));
        throw BadZipFile("File is not a zip file: " + message(err), "", message(err), true);
    }
    list(a.h_->z, a.names_, names);
    return a;
}

Archive Archive::from_bytes(std::string_view bytes) {
    Archive a;
    a.h_ = std::make_shared<Handle>();
    a.h_->bytes.assign(bytes);
    zip_error_t e;
    zip_error_init(&e);
    // The 0 keeps ownership of the buffer here: libzip reads from `bytes` and does not free it.
    zip_source_t* src = zip_source_buffer_create(a.h_->bytes.data(), a.h_->bytes.size(), 0, &e);
    if (!src) {
        zip_error_fini(&e);
        throw BadZipFile("File is not a zip file");
    }
    a.h_->z = zip_open_from_source(src, ZIP_RDONLY, &e);
    if (!a.h_->z) {
        std::string m = zip_error_strerror(&e);
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it.
        zip_source_free(src);
        zip_error_fini(&e);
        throw BadZipFile("File is not a zip file: " + m, "", m, true);
    }
    zip_error_fini(&e);
    list(a.h_->z, a.names_, Names::guess);
    return a;
}

bool Archive::has(std::string_view name) const { return index_of(name).has_value(); }

std::optional<std::size_t> Archive::index_of(std::string_view name) const {
    // Backwards, so the last of repeated names wins; testing before the decrement lets the
    // unsigned index stop at 0.
    for (size_t i = names_.size(); i-- > 0;)
        if (names_[i] == name) return i;
    return std::nullopt;
}

std::uint64_t Archive::size(std::size_t index) const {
    zip_stat_t st;
    if (zip_stat_index(h_->z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw BadZipFile("cannot read the size of member " + std::to_string(index));
    return st.size;
}

namespace {
// Feeds the member's bytes to `sink` in blocks.
template <class Sink>
void stream(::zip_t* z, std::size_t index, const std::string& name, Sink&& sink) {
    zip_file_t* f = zip_fopen_index(z, index, 0);
    if (!f) member_error(name, zip_strerror(z));
    // Closes the member even when `sink` throws, as it does in read when a limit is passed.
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> guard(f, zip_fclose);
    std::string buf(1 << 16, '\0');
    zip_int64_t n;
    while ((n = zip_fread(f, buf.data(), buf.size())) > 0) sink(std::string_view(buf.data(), size_t(n)));
    // Zero is the end of the member and a negative count a failure, a CRC mismatch among them, so
    // a sink may have taken blocks before the error appears.
    if (n < 0) member_error(name, zip_file_strerror(f));
}
}  // namespace

std::string Archive::read(std::size_t index, std::uint64_t limit) const {
    if (index >= names_.size()) throw BadZipFile("no such member");
    std::string out;
    stream(h_->z, index, names_[index], [&](std::string_view b) {
        // Checked before appending, so `out` never grows past `limit`. With a limit of 100000 a
        // first block of 65536 is taken and a second full one throws.
        if (out.size() + b.size() > limit) member_error(names_[index], "larger than allowed");
        // Compared before subtracting, as `left` is unsigned and would wrap. It lives in the
        // shared handle, so reads through copies draw on it too, and a read that fails later does
        // not give its bytes back.
        if (b.size() > h_->left) throw UserError(h_->refusal);
        h_->left -= b.size();
        out.append(b);
    });
    return out;
}

void Archive::limit_total(std::uint64_t bytes, std::string refusal) {
    h_->left = bytes;
    h_->refusal = std::move(refusal);
}

std::string Archive::read(std::string_view name, std::uint64_t limit) const {
    if (auto i = index_of(name)) return read(*i, limit);
    throw BadZipFile("There is no item named '" + std::string(name) + "' in the archive", std::string(name),
                     "no such member");
}

void Archive::extract(std::size_t index, const std::filesystem::path& to) const {
    // Ahead of the file's creation, so a bad index does not touch `to`.
    if (index >= names_.size()) throw BadZipFile("no such member");
#ifdef _WIN32
    std::FILE* f = _wfopen(os::win_name(to).c_str(), L"wb");
#else
    std::FILE* f = std::fopen(to.c_str(), "wb");
#endif
    if (!f) throw std::filesystem::filesystem_error("cannot create", to, std::error_code(errno, std::generic_category()));
    std::unique_ptr<std::FILE, decltype(&std::fclose)> guard(f, std::fclose);
    stream(h_->z, index, names_[index], [&](std::string_view b) {
        if (std::fwrite(b.data(), 1, b.size(), f) != b.size())
            throw std::filesystem::filesystem_error("cannot write", to, std::error_code(errno, std::generic_category()));
    });
    // Closed by hand because buffered bytes may be written only now, and the guard would drop the
    // error. Releasing first prevents a second close.
    std::FILE* raw = guard.release();
    if (std::fclose(raw) != 0)
        throw std::filesystem::filesystem_error("cannot write", to, std::error_code(errno, std::generic_category()));
}

void Archive::check() const {
    for (std::size_t i = 0; i < names_.size(); ++i) stream(h_->z, i, names_[i], [](std::string_view) {});
}

}  // namespace slv::zip

namespace slv::zip {

namespace {
// 1980-01-02 00:00 UTC: the first day the format holds in any time zone.
constexpr std::int64_t FIRST_DOS_TIME = 315619200;

[[noreturn]] void write_error(const std::filesystem::path& p, const std::string& what, const std::string& reason) {
    throw BadZipFile("cannot write " + p.string() + ": " + what + ": " + reason, "", reason);
}
}  // namespace

Writer::Writer(const std::filesystem::path& p) : path_(p) {
    int err = 0;
    std::u8string name = os::long_path(p).u8string();
    z_ = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z_) write_error(p, "open", message(err));
}

Writer::~Writer() {
    if (z_) zip_discard(static_cast<::zip_t*>(z_));
}

void Writer::finish_member(std::int64_t index, const std::string& name, Method m,
                           std::optional<std::int64_t> mtime) {
    auto* z = static_cast<::zip_t*>(z_);
    if (index < 0) write_error(path_, name, zip_strerror(z));
    empty_ = false;
    if (zip_set_file_compression(z, zip_uint64_t(index), m == Method::store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
        write_error(path_, name, zip_strerror(z));
    if (mtime) {
        std::int64_t t = *mtime < FIRST_DOS_TIME ? FIRST_DOS_TIME : *mtime;
        if (zip_file_set_mtime(z, zip_uint64_t(index), time_t(t), 0) != 0) write_error(path_, name, zip_strerror(z));
    }
}

void Writer::add(const std::string& name, std::string bytes, Method m, std::optional<std::int64_t> mtime) {
    auto* z = static_cast<::zip_t*>(z_);
    // Stored first because libzip reads the buffer only in close. A deque does not move its
    // elements on push_back, so earlier pointers hold; a vector could relocate short strings along
    // with their text.
    data_.push_back(std::move(bytes));
    zip_source_t* s = zip_source_buffer(z, data_.back().data(), data_.back().size(), 0);
    if (!s) write_error(path_, name, zip_strerror(z));
    zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    // Ownership passes to libzip only when the add succeeds.
    if (i < 0) zip_source_free(s);
    finish_member(i, name, m, mtime);
}

void Writer::add_file(const std::string& name, const std::filesystem::path& src, Method m,
                      std::optional<std::int64_t> mtime) {
    auto* z = static_cast<::zip_t*>(z_);
    std::u8string from = os::long_path(src).u8string();
    // 0 and -1 take the file from its start to its end.
    zip_source_t* s = zip_source_file(z, reinterpret_cast<const char*>(from.c_str()), 0, -1);
    if (!s) write_error(path_, name, zip_strerror(z));
    zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (i < 0) zip_source_free(s);
    finish_member(i, name, m, mtime);
}

void Writer::close() {
    auto* z = static_cast<::zip_t*>(z_);
    if (empty_) {
        // libzip writes no file for an archive without members: the end
        // record alone is the empty archive.
        zip_discard(z);
        z_ = nullptr;
        std::string eocd("PK\x05\x06", 4);
        // Entry counts, directory size and offset, and comment length are all zero: 4 + 18 = 22
        // bytes in total.
        eocd.append(18, '\0');
#ifdef _WIN32
        std::FILE* f = _wfopen(os::win_name(path_).c_str(), L"wb");
#else
        std::FILE* f = std::fopen(path_.c_str(), "wb");
#endif
        if (!f) write_error(path_, "close", std::strerror(errno));
        bool ok = std::fwrite(eocd.data(), 1, eocd.size(), f) == eocd.size();
        if (std::fclose(f) != 0 || !ok) write_error(path_, "close", std::strerror(errno));
        return;
    }
    if (zip_close(z) != 0) {
        // `z_` stays set, so the destructor discards the archive after the throw.
        std::string reason = zip_strerror(z);
        write_error(path_, "close", reason);
    }
    z_ = nullptr;
    data_.clear();
}

void write_atomic(const std::filesystem::path& p, const std::function<void(Writer&)>& fill) {
    const std::filesystem::path part = temp_beside(p);
    try {
        {
            // The inner block ends the Writer before the rename, and on failure before the
            // removal. `fill` is to add members and leave closing to this function.
            Writer w(part);
            fill(w);
            w.close();
        }
        os::rename(part, p);
    } catch (...) {
        std::error_code ec;
        // The removal's own error is ignored, so the failure that led here is the one rethrown.
        os::remove(part, ec);
        throw;
    }
}

}  // namespace slv::zip
