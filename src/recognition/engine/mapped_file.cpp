/*
 * Maps a whole file read-only and hands it out as a shared object that owns the view. On either
 * platform, open gives null when the file cannot be opened, sized or mapped, so the destructor has
 * a real view to unmap once the last owner lets go.
 */
#include "recognition/engine/mapped_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace slv::recognition {

#ifdef _WIN32

std::shared_ptr<const MappedFile> MappedFile::open(const std::filesystem::path& file) {
    // Shared for reading and deleting as an ordinary read is; the view
    // keeps the mapping alive once the handles are closed.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER len;
    const void* view = nullptr;
    // An empty file cannot be mapped, so it ends as null. The upper bound matters where size_t has
    // 32 bits: the cast below would cut 5 GiB to 1 GiB.
    if (GetFileSizeEx(h, &len) && len.QuadPart > 0 && uint64_t(len.QuadPart) <= SIZE_MAX) {
        HANDLE m = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (m) {
            view = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
            CloseHandle(m);
        }
    }
    CloseHandle(h);
    if (!view) return nullptr;
    return std::shared_ptr<const MappedFile>(
        new MappedFile(static_cast<const unsigned char*>(view), size_t(len.QuadPart)));
}

MappedFile::~MappedFile() { UnmapViewOfFile(data_); }

#else

std::shared_ptr<const MappedFile> MappedFile::open(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    void* p = MAP_FAILED;
    // O_RDONLY also opens directories, hence the check for a regular file.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && uint64_t(st.st_size) <= SIZE_MAX)
        p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    // MAP_FAILED, not null, marks failure; as the starting value it also covers files refused
    // above.
    if (p == MAP_FAILED) return nullptr;
    // Every byte is read once for its check, in order.
    madvise(p, size_t(st.st_size), MADV_WILLNEED);
    return std::shared_ptr<const MappedFile>(new MappedFile(static_cast<const unsigned char*>(p), size_t(st.st_size)));
}

MappedFile::~MappedFile() { munmap(const_cast<unsigned char*>(data_), size_); }

#endif

}  // namespace slv::recognition
