#pragma once
// The one place that opens sound files through libsndfile.
#ifdef _WIN32
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

namespace slv::audio::detail {

namespace fs = std::filesystem;

// libsndfile's reason for the last failure on f (or on opening, for null),
// without its closing period, to end a sentence of ours.
std::string reason(SNDFILE* f);

// An open libsndfile handle, closed when it goes away.
class SndFile {
public:
    // Read: fills info. Write: info names the format. A failure is an Error
    // with libsndfile's reason.
    SndFile(const fs::path& path, int mode, SF_INFO& info);
    ~SndFile();
    SndFile(const SndFile&) = delete;
    SndFile& operator=(const SndFile&) = delete;
    SNDFILE* get() const { return f_; }
    // Closes now, so a failure to finish the file is reported.
    void close();

private:
    SNDFILE* f_ = nullptr;
    fs::path path_;
};

// Every frame left in an open file (files that cannot seek may not know
// their length).
std::vector<float> read_rest(SndFile& f, int channels);

}  // namespace slv::audio::detail
