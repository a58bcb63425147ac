#pragma once
// The one place that opens sound files through libsndfile.
#ifdef _WIN32
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/longpath.h"

namespace slv::audio::detail {

namespace fs = std::filesystem;

// libsndfile's open by path: by the wide name on Windows, where its char
// path would be read in the ANSI code page.
inline SNDFILE* open_path(const fs::path& path, int mode, SF_INFO& info) {
#ifdef _WIN32
    return sf_wchar_open(os::win_name(path).c_str(), mode, &info);
#else
    return sf_open(path.c_str(), mode, &info);
#endif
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
