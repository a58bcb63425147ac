#pragma once
// The one place that opens sound files through libsndfile.
#include <sndfile.h>

#include <filesystem>
#include <string>

namespace slv::audio::detail {

namespace fs = std::filesystem;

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

}  // namespace slv::audio::detail
