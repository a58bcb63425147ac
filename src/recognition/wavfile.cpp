#include "recognition/wavfile.h"

#include "audio/sndfile.h"
#include "base/errors.h"
#include "os/os.h"

namespace slv::recognition {

void write_pcm16(const fs::path& path, const std::vector<float>& interleaved, int channels, int sr) {
    SF_INFO info{};
    info.samplerate = sr;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    audio::detail::SndFile f(path, SFM_WRITE, info);
    sf_command(f.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / channels);
    if (sf_writef_float(f.get(), interleaved.data(), frames) != frames)
        throw Error("Не удалось записать звуковой файл «" + os::u8text(path) + "»: " + sf_strerror(f.get()) + ".");
    f.close();
}

}  // namespace slv::recognition
