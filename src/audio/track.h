#pragma once
// Sample sources: a sound file read lazily (`Track`) or samples held in
// memory, both read as 32-bit floats by contiguous ranges of sample frames.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace slv::audio {

namespace fs = std::filesystem;

// A range of sample frames as sequence slicing reads it: absent bounds are
// the ends, negative bounds count from the end, both are clamped. A step
// other than absent or 1 is refused ("только куски подряд").
struct Slice {
    std::optional<int64_t> start, stop, step;
};

// What the file's header says.
struct Info {
    int sr = 0;        // sample rate
    int ch = 0;        // channels
    int64_t n = 0;     // sample frames
    int format = 0;    // libsndfile format word (major | subtype)
    bool seekable = false;
};

// The file's information; a file libsndfile cannot open is an Error with
// the library's reason.
Info info(const fs::path& path);
// libsndfile's short name of a major format ("WAV", "FLAC", "MP3", ...).
std::string major_name(int format);

// Receives consecutive chunks: the values and the number of frames.
using Chunks = std::function<void(const float*, int64_t)>;

// A file of the run's own, removed when the last Track reading it goes.
class Scratch {
public:
    explicit Scratch(fs::path path) : path_(std::move(path)) {}
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class Track {
public:
    // Reads the file's information only.
    explicit Track(fs::path path, bool mix = false);
    // A scratch file, kept while any copy of the Track lives.
    explicit Track(std::shared_ptr<const Scratch> file, bool mix = false);

    const fs::path& path() const { return path_; }
    int ch() const { return ch_; }
    int64_t n() const { return n_; }
    bool mix() const { return mix_; }
    int ndim() const { return ch_ == 1 || mix_ ? 1 : 2; }
    std::vector<int64_t> shape() const;
    int64_t size() const { return n_; }

    // Sample frames of the slice: one value per frame when ndim is 1, else
    // `ch` interleaved values per frame.
    std::vector<float> operator[](const Slice& s) const;
    // Frames a .. b − 1 (0 ≤ a ≤ b ≤ n) into `out`, reusing its storage.
    void read(int64_t a, int64_t b, std::vector<float>& out) const;
    // Frames a .. b − 1 in consecutive chunks of at most `chunk` frames,
    // through one open of the file and two reused buffers.
    void stream(int64_t a, int64_t b, int64_t chunk, const Chunks& fn) const;

private:
    fs::path path_;
    int ch_ = 0;
    int64_t n_ = 0;
    bool mix_ = false;
    std::shared_ptr<const Scratch> scratch_;
};

// `full` or `data` of a recording: a Track or an in-memory array of
// interleaved frames. Copies share one store, so a mono recording's `data`
// is the very same source as its `full`.
class Source {
public:
    Source();  // empty, one channel
    explicit Source(Track t);
    Source(std::vector<float> interleaved, int ch);

    int64_t size() const;
    int ndim() const;
    // Values per sample frame: 1 when ndim is 1.
    int width() const;
    std::vector<int64_t> shape() const;
    std::vector<float> operator[](const Slice& s) const;
    void read(int64_t a, int64_t b, std::vector<float>& out) const;
    void stream(int64_t a, int64_t b, int64_t chunk, const Chunks& fn) const;
    // The Track behind the source, or null for an in-memory array.
    const Track* track() const;
    bool same(const Source& other) const { return p_ == other.p_; }

private:
    struct Store;
    std::shared_ptr<const Store> p_;
};

// Mean of each frame's channels (accumulated in double).
std::vector<float> to_mono(const std::vector<float>& interleaved, int channels);
void to_mono(const float* interleaved, int64_t frames, int channels, std::vector<float>& out);

}  // namespace slv::audio
