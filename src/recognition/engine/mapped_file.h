#pragma once
// A whole file mapped read-only into memory (mmap on Linux, a file mapping
// on Windows), so that large records are read where they lie instead of
// being copied.
#include <cstddef>
#include <filesystem>
#include <memory>

namespace slv::recognition {

class MappedFile {
public:
    // Null when the file cannot be mapped (absent, empty, not a plain file);
    // the caller then reads it the ordinary way.
    static std::shared_ptr<const MappedFile> open(const std::filesystem::path& file);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    MappedFile(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    const unsigned char* data_;
    size_t size_;
};

}  // namespace slv::recognition
