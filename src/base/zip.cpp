#include "base/zip.h"

#include <zip.h>

#include <cerrno>
#include <system_error>

namespace slv::zip {

struct Archive::Handle {
    ::zip_t* z = nullptr;
    std::string bytes;  // backing store for archives read from memory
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

void list(::zip_t* z, std::vector<std::string>& names) {
    zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        names.emplace_back(name ? name : "");
    }
}

}  // namespace

Archive Archive::open(const std::filesystem::path& p) {
    Archive a;
    a.h_ = std::make_shared<Handle>();
    int err = 0;
    a.h_->z = zip_open(p.c_str(), ZIP_RDONLY, &err);
    if (!a.h_->z) {
        if (err == ZIP_ER_NOENT || err == ZIP_ER_OPEN || err == ZIP_ER_READ)
            throw std::filesystem::filesystem_error("cannot open", p, std::error_code(errno ? errno : EIO,
                                                                                      std::generic_category()));
        throw BadZipFile("File is not a zip file: " + message(err));
    }
    list(a.h_->z, a.names_);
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
        throw BadZipFile("File is not a zip file: " + m);
    }
    zip_error_fini(&e);
    list(a.h_->z, a.names_);
    return a;
}

bool Archive::has(std::string_view name) const {
    for (auto& n : names_)
        if (n == name) return true;
    return false;
}

std::uint64_t Archive::size(std::size_t index) const {
    zip_stat_t st;
    if (zip_stat_index(h_->z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw BadZipFile("cannot read the size of member " + std::to_string(index));
    return st.size;
}

std::string Archive::read(std::size_t index, std::uint64_t limit) const {
    if (index >= names_.size()) throw BadZipFile("no such member");
    zip_file_t* f = zip_fopen_index(h_->z, index, 0);
    if (!f) throw BadZipFile("cannot open member " + names_[index] + ": " + zip_strerror(h_->z));
    std::string out;
    char buf[1 << 16];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) {
        if (out.size() + std::uint64_t(n) > limit) {
            zip_fclose(f);
            throw BadZipFile("member " + names_[index] + " is larger than allowed");
        }
        out.append(buf, size_t(n));
    }
    std::string err = n < 0 ? zip_file_strerror(f) : "";
    zip_fclose(f);
    if (n < 0) throw BadZipFile("cannot read member " + names_[index] + ": " + err);
    return out;
}

std::string Archive::read(std::string_view name, std::uint64_t limit) const {
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return read(i, limit);
    throw BadZipFile("There is no item named '" + std::string(name) + "' in the archive");
}

}  // namespace slv::zip
