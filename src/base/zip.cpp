#include "base/zip.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace slv::zip {

struct Archive::Handle {
    ::zip_t* z = nullptr;
    std::string bytes;  // backing store for archives read from memory
    std::uint64_t left = UINT64_MAX;  // inflated bytes the reads may still give
    std::string refusal;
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
    std::u8string name = p.u8string();  // libzip takes UTF-8 paths on every platform
    a.h_->z = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &err);
    if (!a.h_->z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        int sys = zip_error_code_system(&ze);
        zip_error_fini(&ze);
        // libzip names a missing file without the system's code.
        if (err == ZIP_ER_NOENT) sys = ENOENT;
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
    zip_source_t* src = zip_source_buffer_create(a.h_->bytes.data(), a.h_->bytes.size(), 0, &e);
    if (!src) {
        zip_error_fini(&e);
        throw BadZipFile("File is not a zip file");
    }
    a.h_->z = zip_open_from_source(src, ZIP_RDONLY, &e);
    if (!a.h_->z) {
        std::string m = zip_error_strerror(&e);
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
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> guard(f, zip_fclose);
    std::string buf(1 << 16, '\0');
    zip_int64_t n;
    while ((n = zip_fread(f, buf.data(), buf.size())) > 0) sink(std::string_view(buf.data(), size_t(n)));
    if (n < 0) member_error(name, zip_file_strerror(f));
}
}  // namespace

std::string Archive::read(std::size_t index, std::uint64_t limit) const {
    if (index >= names_.size()) throw BadZipFile("no such member");
    std::string out;
    stream(h_->z, index, names_[index], [&](std::string_view b) {
        if (out.size() + b.size() > limit) member_error(names_[index], "larger than allowed");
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
    if (index >= names_.size()) throw BadZipFile("no such member");
#ifdef _WIN32
    std::FILE* f = _wfopen(to.c_str(), L"wb");
#else
    std::FILE* f = std::fopen(to.c_str(), "wb");
#endif
    if (!f) throw std::filesystem::filesystem_error("cannot create", to, std::error_code(errno, std::generic_category()));
    std::unique_ptr<std::FILE, decltype(&std::fclose)> guard(f, std::fclose);
    stream(h_->z, index, names_[index], [&](std::string_view b) {
        if (std::fwrite(b.data(), 1, b.size(), f) != b.size())
            throw std::filesystem::filesystem_error("cannot write", to, std::error_code(errno, std::generic_category()));
    });
    std::FILE* raw = guard.release();
    if (std::fclose(raw) != 0)
        throw std::filesystem::filesystem_error("cannot write", to, std::error_code(errno, std::generic_category()));
}

}  // namespace slv::zip
