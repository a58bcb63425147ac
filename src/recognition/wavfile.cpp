/*
 * Converts float samples to 16-bit PCM WAV through libsndfile, either into a file on disk or into
 * a byte buffer that is read straight back. The round trip opens one buffer twice, first for
 * writing and then for reading, with callbacks standing in for file operations. Both routes turn
 * clipping on before writing samples, and a short write throws Error.
 */
#include "recognition/wavfile.h"

#include <algorithm>
#include <cstring>

#include "audio/sndfile.h"
#include "base/errors.h"
#include "os/os.h"

namespace slv::recognition {

namespace {

// A sound file held in memory for libsndfile's virtual input and output.
struct Memory {
    std::vector<unsigned char> bytes;
    sf_count_t at = 0;

    static Memory& of(void* m) { return *static_cast<Memory*>(m); }
    static sf_count_t length(void* m) { return sf_count_t(of(m).bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* m) {
        Memory& f = of(m);
        const sf_count_t from = whence == SEEK_CUR ? f.at : whence == SEEK_END ? length(m) : 0;
        // Only the lower bound is held: past the end, read gives 0 bytes and write fills the gap
        // with zeros.
        f.at = std::max<sf_count_t>(from + offset, 0);
        return f.at;
    }
    static sf_count_t read(void* to, sf_count_t n, void* m) {
        Memory& f = of(m);
        const sf_count_t k = std::clamp<sf_count_t>(length(m) - f.at, 0, n);
        if (k > 0) std::memcpy(to, f.bytes.data() + f.at, size_t(k));
        f.at += k;
        return k;
    }
    static sf_count_t write(const void* from, sf_count_t n, void* m) {
        Memory& f = of(m);
        // Grows only when the write passes the end, so rewriting a header keeps the size: 4 bytes
        // at 40 in a 100-byte buffer leave 100.
        if (f.at + n > length(m)) f.bytes.resize(size_t(f.at + n));
        if (n > 0) std::memcpy(f.bytes.data() + f.at, from, size_t(n));
        f.at += n;
        return n;
    }
    static sf_count_t tell(void* m) { return of(m).at; }
};

// An open virtual sound file, closed when it goes away.
struct Virtual {
    Virtual(Memory& m, int mode, SF_INFO& info) {
        // One table serves all virtual files; the Memory passed as user data tells them apart and
        // must outlive the handle.
        static SF_VIRTUAL_IO io{Memory::length, Memory::seek, Memory::read, Memory::write, Memory::tell};
        f = sf_open_virtual(&io, mode, &info, &m);
        if (!f) throw Error(std::string("Не удалось подготовить звук для распознавания: ") + sf_strerror(nullptr) + ".");
    }
    ~Virtual() { sf_close(f); }
    Virtual(const Virtual&) = delete;
    Virtual& operator=(const Virtual&) = delete;
    SNDFILE* f;
};

}  // namespace

std::vector<float> pcm16_round_trip(const std::vector<float>& mono, int sr) {
    Memory m;
    {
        SF_INFO info{};
        info.samplerate = sr;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        // Closing at the end of this block completes the WAV header, so the reader opens only
        // afterwards.
        Virtual w(m, SFM_WRITE, info);
        sf_command(w.f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        if (sf_writef_float(w.f, mono.data(), sf_count_t(mono.size())) != sf_count_t(mono.size()))
            throw Error(std::string("Не удалось подготовить звук для распознавания: ") + sf_strerror(w.f) + ".");
    }
    // The writer left the position elsewhere; reading has to begin at the header.
    m.at = 0;
    SF_INFO info{};
    Virtual r(m, SFM_READ, info);
    std::vector<float> out(size_t(std::max<sf_count_t>(info.frames, 0)));
    // Shrinks to the frames really read; a negative count gives an empty result.
    out.resize(size_t(std::max<sf_count_t>(sf_readf_float(r.f, out.data(), sf_count_t(out.size())), 0)));
    return out;
}

void write_pcm16(const fs::path& path, const std::vector<float>& interleaved, int channels, int sr) {
    SF_INFO info{};
    info.samplerate = sr;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    audio::detail::SndFile f(path, SFM_WRITE, info);
    sf_command(f.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Whole frames only: 5 samples in 2 channels write 2 frames. channels must not be 0.
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / channels);
    if (sf_writef_float(f.get(), interleaved.data(), frames) != frames)
        throw Error("Не удалось записать звуковой файл «" + os::u8text(path) + "»: " + sf_strerror(f.get()) + ".");
    f.close();
}

}  // namespace slv::recognition
