#pragma once
// The one place that opens sound files through libsndfile.
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#else
#include <unistd.h>
#endif
#include <fcntl.h>
#include <sndfile.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/longpath.h"

namespace slv::audio::detail {

namespace fs = std::filesystem;

// libsndfile keeps the path in a buffer of this many bytes and refuses a
// longer one as "filename too long".
inline constexpr size_t SNDFILE_PATH_MAX = 1024;

// libsndfile's open by path: by the wide name on Windows, where its char
// path would be read in the ANSI code page. A path too long for its buffer
// is opened by us and handed over as a descriptor; when that open fails,
// *sys_err (if given) gets the system's error number.
inline SNDFILE* open_path(const fs::path& path, int mode, SF_INFO& info, int* sys_err = nullptr) {
    if (sys_err) *sys_err = 0;
    const int flags = mode == SFM_READ ? O_RDONLY : mode == SFM_WRITE ? O_WRONLY | O_CREAT | O_TRUNC : O_RDWR | O_CREAT;
#ifdef _WIN32
    const auto wname = os::win_name(path);
    if (path.u8string().size() < SNDFILE_PATH_MAX) return sf_wchar_open(wname.c_str(), mode, &info);
    const int fd = ::_wopen(wname.c_str(), flags | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    if (path.native().size() < SNDFILE_PATH_MAX) return sf_open(path.c_str(), mode, &info);
    const int fd = ::open(path.c_str(), flags, 0666);
#endif
    if (fd < 0) {
        if (sys_err) *sys_err = errno;
        return nullptr;
    }
    SNDFILE* f = sf_open_fd(fd, mode, &info, SF_TRUE);
    return f;
}

// libsndfile's last failure on f (or on opening, for null) told in Russian,
// without a closing period, to end a sentence of ours.
std::string reason(SNDFILE* f);
// The same for an error code and libsndfile's own text of it.
std::string reason(int code, const std::string& text);

// An open libsndfile handle, closed when it goes away. Write handles clip
// what lies beyond full scale and scale floats by the same 2^(bits-1) that
// reading uses, so PCM read and written back is unchanged.
class SndFile {
public:
    // Read: fills info. Write: info names the format. A failure is an Error
    // with the reason, naming `shown` (the path itself when empty).
    SndFile(const fs::path& path, int mode, SF_INFO& info, const fs::path& shown = {});
    ~SndFile();
    SndFile(const SndFile&) = delete;
    SndFile& operator=(const SndFile&) = delete;
    SNDFILE* get() const { return f_; }
    // Closes now, so a failure to finish the file is reported.
    void close();

private:
    SNDFILE* f_ = nullptr;
    fs::path shown_;
};

// A sound file written under a temporary name beside its final one and
// renamed there only when complete; dropped before that, or failing, it
// leaves nothing behind and the final name untouched.
class Output {
public:
    // `what` names the file in messages ("звуковой файл", "чистовую копию").
    Output(const fs::path& path, SF_INFO& info, std::string what = "звуковой файл");
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    SNDFILE* get() const { return f_->get(); }
    const fs::path& temp() const { return temp_; }
    void write(const float* frames, int64_t n);
    // Finishes the file and gives it its final name.
    void commit();

private:
    [[noreturn]] void fail(const std::string& why);
    fs::path path_, temp_;
    std::string what_;
    std::optional<SndFile> f_;
    bool done_ = false;
};

// Every frame left in an open file (files that cannot seek may not know
// their length).
std::vector<float> read_rest(SndFile& f, int channels);

}  // namespace slv::audio::detail
