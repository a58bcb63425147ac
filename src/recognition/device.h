#pragma once
// Where each recogniser runs: the main check's device and model loading,
// the second check's device and arguments, and the hardware summary.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "recognition/asr.h"

namespace slv::recognition::device {

namespace fs = std::filesystem;

inline constexpr int64_t GB = 1073741824;

// Device kind to the word that follows "на" in messages.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> NAMES = {{
    {"cuda", "видеокарте"},
    {"mps", "видеоядре"},
    {"cpu", "процессоре"},
    {"gpu", "видеокарте"},
}};
// The word of a device kind; an empty kind is the processor.
std::string name_of(std::string_view kind);

fs::path HOME();
fs::path CACHE();     // HOME/.cache/selvarin/devices.json
fs::path MODELS();    // HOME/selvarin-models, computed once
fs::path MARKER();    // HOME/selvarin-tools/whisper/gpu.txt

// What the device choice asks of PyTorch.
class Torch {
public:
    virtual ~Torch() = default;
    virtual bool cuda_available() = 0;
    virtual int64_t cuda_total_memory() = 0;  // device 0; throws when it cannot tell
    virtual std::string cuda_name() = 0;      // device 0; throws when it cannot tell
    virtual bool has_mps() = 0;               // whether the library has an "mps" backend at all
    virtual bool mps_available() = 0;
    virtual std::string version() = 0;
};

// The outside components, replaceable in tests.
struct Platform {
    std::function<Torch&()> torch;  // loads PyTorch; throws when it cannot
    Loader load;                    // the model "v3_e2e_rnnt" from MODELS/gigaam on a device
    std::string sysctl = "/usr/sbin/sysctl";
};
Platform real_platform();
Platform& platform();

// Whether a graphics device that took g seconds beats a processor that took c.
inline bool faster(double g, double c) { return g < 0.85 * c; }

// "auto", "gpu" or "cpu" from the environment variable.
std::string pref(const std::string& name);
// The remembered decision under key (a string value), or with val: stores it.
std::optional<std::string> _remember(const std::string& key, const std::optional<std::string>& val = std::nullopt);
std::string _key(Torch& torch, const std::string& dev);
double _bench(const std::string& dev, const fs::path& wav);
std::unique_ptr<AsrModel> _load(const std::string& dev);
std::string giga_device(const std::optional<fs::path>& sample = std::nullopt);
std::unique_ptr<AsrModel> giga_model(const std::optional<fs::path>& sample = std::nullopt);

// ---- the second check

// Physical cores from the records of a processor-topology query (each record
// gives its own size in bytes 4 to 7, little-endian). Nothing for a buffer
// whose records do not fit it.
std::optional<int> count_core_records(std::string_view buf);
// Physical cores from a /sys/devices/system/cpu folder: distinct
// (package, core) pairs; nothing when none can be read.
std::optional<int> sys_cores(const fs::path& cpu_dir);
// The thread count when the physical cores are unknown.
int cores_fallback(int logical);
int cores();

int64_t nvidia_vram();
bool whisper_gpu_built();
std::string _whisper_tag();
double _whisper_bench(bool gpu, const fs::path& wav);
std::string _vulkan_choice(const std::optional<fs::path>& sample);
std::pair<std::string, std::string> whisper_mode(const std::optional<fs::path>& sample = std::nullopt);

struct WhisperArgs {
    std::vector<std::string> extra;  // empty, or "-ng", "-t", cores
    std::string mode, why;
};
WhisperArgs whisper_args(const std::optional<fs::path>& sample = std::nullopt, bool force_cpu = false);

// The model path of the second recogniser.
fs::path whisper_model();

json::Value info();

}  // namespace slv::recognition::device
