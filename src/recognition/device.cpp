/*
 * Chooses a processor or a graphics device for each of the two recognisers, loads the main model
 * there and builds the arguments of the second. giga_model asks giga_device, which weighs the
 * user's preference, the hardware facts, a remembered decision and last a timed trial;
 * whisper_args takes a similar path through whisper_mode. Both trials store their winner through
 * _remember in one JSON file, so a later call with the same key skips the trial. Hardware
 * questions and model loading of the main check go through the shared platform(), so a replacement
 * has to be in place before a choice is asked for.
 */
#include "recognition/device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

#include "base/errors.h"
#include "base/files.h"
#include "base/py.h"
#include "base/utf.h"
#include "host/out.h"
#include "host/winpath.h"
#include "os/files.h"
#include "os/machine.h"
#include "os/os.h"
#include "text/consts.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace slv::recognition::device {

namespace {

using Clock = std::chrono::steady_clock;
// The steady clock keeps a measurement right when the system time is changed while it runs.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The facts the engine gives: the processor only, no graphics card.
class EngineTorch : public Torch {
public:
    // The version is asked once, here. If that throws, the static in real_platform stays unbuilt
    // and the next call tries again.
    EngineTorch() : version_(torch_version()) {}
    bool cuda_available() override { return recognition::cuda_available(); }
    int64_t cuda_total_memory() override { return device0().total_memory; }
    std::string cuda_name() override { return device0().name; }
    // Only the macOS builds have the "mps" backend.
    bool has_mps() override { return false; }
    bool mps_available() override { return false; }
    std::string version() override { return version_; }

private:
    // Turns a missing device into an exception, which the callers catch: giga_device then counts
    // the memory as 0, and _key leaves the name empty.
    static CudaDevice device0() {
        auto d = cuda_device0();
        if (!d) throw Error("CUDA device 0 cannot be asked");
        return *d;
    }
    std::string version_;
};

void say(const std::string& line) { host::out(line, true); }

}  // namespace

// Throws for a kind missing from NAMES. giga_model calls this while handling a failed load, so a
// new device kind needs its entry there, or the exception would replace the fall-back to the
// processor.
std::string name_of(std::string_view kind) {
    if (kind.empty()) kind = "cpu";
    for (auto [k, w] : NAMES)
        if (k == kind) return std::string(w);
    throw std::out_of_range("unknown device kind: " + std::string(kind));
}

fs::path HOME() { return os::home(); }
fs::path CACHE() { return HOME() / ".cache" / "selvarin" / "devices.json"; }
// The static fixes the folder at the first call, while HOME, CACHE and MARKER ask for the home
// folder each time. A later change of home therefore moves the cache and the marker but not the
// models.
fs::path MODELS() {
    static const fs::path m = os::u8path(text::MODELS(os::u8text(os::home())));
    return m;
}
fs::path MARKER() { return HOME() / "selvarin-tools" / "whisper" / "gpu.txt"; }
fs::path whisper_model() { return MODELS() / "ggml-large-v3-turbo.bin"; }

Platform real_platform() {
    Platform p;
    // The engine is built at the first call rather than with the Platform, so creating a Platform
    // costs nothing and a failure to start surfaces where giga_device and info catch it.
    p.torch = []() -> Torch& {
        static EngineTorch t;
        return t;
    };
    p.load = [](const std::string& dev) { return load_gigaam(MODELS() / "gigaam", dev); };
    return p;
}

// Returned by reference: what a caller assigns to its members holds for later calls in the
// process.
Platform& platform() {
    static Platform p = real_platform();
    return p;
}

std::string pref(const std::string& name) {
    // Case is ignored but spaces are not trimmed: "CPU" gives "cpu", while " cpu" matches no word
    // and ends as "auto".
    std::string v = to_utf8(py::lower(from_utf8_lossy(os::getenv(name).value_or("auto"))));
    return v == "auto" || v == "gpu" || v == "cpu" ? v : "auto";
}

// One function for reading and writing. Writing first loads the whole file, so decisions stored
// under other keys survive; an unreadable or damaged file, or one that is not an object, counts as
// empty and is replaced.
std::optional<std::string> _remember(const std::string& key, const std::optional<std::string>& val) {
    json::Value m = json::Value::object();
    try {
        json::Value got = json::parse(read_file(CACHE()));
        if (got.is_object()) m = std::move(got);
    } catch (const std::exception&) {
    }
    if (!val) {
        auto it = m.find(key);
        // A member of another type counts as not remembered, so a number under the key cannot pass
        // for a device.
        if (it == m.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }
    m[key] = *val;
    // Laid out by hand: one member to a line, indented by one space, with no comma after the last
    // and no newline at the end.
    std::string text = "{\n";
    size_t i = 0;
    for (auto it = m.begin(); it != m.end(); ++it, ++i)
        text += " " + json::dumps(it.key()) + ": " + json::dumps(it.value()) + (i + 1 < m.size() ? ",\n" : "\n");
    text += "}";
    // Failing to save is not an error. The decision still goes back to the caller and is merely
    // measured again next time.
    try {
        std::error_code ec;
        os::create_directories(CACHE().parent_path(), ec);
        std::ofstream f(CACHE(), std::ios::binary | std::ios::trunc);
        f << text;
    } catch (const std::exception&) {
    }
    // Handing back what was given lets giga_device and _vulkan_choice dereference the result of a
    // store without a check.
    return val;
}

// The key ties a decision to the chip and the torch version, for instance "mps|Apple M1|torch
// 2.1.0", so a change of either leads to a new measurement. When the name cannot be learned its
// place stays empty and the key is still usable.
std::string _key(Torch& torch, const std::string& dev) {
    std::string name;
    try {
        if (dev == "cuda") {
            name = torch.cuda_name();
        } else {
            os::RunOptions o;
            o.timeout = 3;
            name = to_utf8(py::strip(from_utf8_lossy(
                os::run({platform().sysctl, "-n", "machdep.cpu.brand_string"}, o).out)));
        }
    } catch (const std::exception&) {
        name.clear();
    }
    return dev + "|" + name + "|torch " + torch.version();
}

std::unique_ptr<AsrModel> _load(const std::string& dev) { return platform().load(dev); }

double _bench(const std::string& dev, const fs::path& wav) {
    auto m = _load(dev);
    // A warm-up whose time is not counted, so that one-off costs of the first run do not weigh
    // against a device. Loading is outside the measured time too.
    m->transcribe(wav, true);
    auto t = Clock::now();
    m->transcribe(wav, true);
    return since(t);
}

// Returns "cpu", "cuda" or "mps". A failure to load PyTorch means the processor even when the user
// asked for "gpu".
std::string giga_device(const std::optional<fs::path>& sample) {
    const std::string p = pref("SLV_GIGA_DEV");
    if (p == "cpu") return "cpu";
    Torch* torch = nullptr;
    try {
        torch = &platform().torch();
    } catch (const std::exception&) {
        return "cpu";
    }
    if (torch->cuda_available()) {
        int64_t vram = 0;
        try {
            vram = torch->cuda_total_memory();
        } catch (const std::exception&) {
            vram = 0;
        }
        // An explicit "gpu" skips the memory limit; otherwise the card needs 3 GiB, and unknown
        // memory, counted as 0, falls short.
        return p == "gpu" || vram >= 3 * GB ? "cuda" : "cpu";
    }
    if (!torch->has_mps() || !torch->mps_available()) return "cpu";
    // Set before a model is loaded, since PyTorch then runs operations missing on mps on the
    // processor. A value the user has set, even "0", is kept.
    if (!os::getenv("PYTORCH_ENABLE_MPS_FALLBACK")) os::setenv("PYTORCH_ENABLE_MPS_FALLBACK", "1");
    if (p == "gpu") return "mps";
    const std::string key = _key(*torch, "mps");
    if (auto got = _remember(key); got && (*got == "mps" || *got == "cpu")) return *got;
    // With nothing to measure on, the processor is used but not stored, so a later call with a
    // sample can still decide.
    if (!sample || sample->empty()) return "cpu";
    std::string best;
    try {
        // The model of the first trial is freed before the second loads, so the two never share
        // memory.
        const double g = _bench("mps", *sample), c = _bench("cpu", *sample);
        best = faster(g, c) ? "mps" : "cpu";
        say("Замер: видеоядро " + py::fixed(g, 1) + " с, процессор " + py::fixed(c, 1) + " с — беру " +
            (best == "mps" ? "видеоядро" : "процессор"));
    } catch (const std::exception& e) {
        say("Видеоядро для основной проверки не подошло (" + type_name(e) + "), считаю на процессоре");
        // This verdict is stored below like a measured one, so a device that failed is not tried
        // at each start.
        best = "cpu";
    }
    return *_remember(key, best);
}

// Falls back to the processor once if the chosen device fails to load, without touching the
// remembered decision. An exception from loading on the processor reaches the caller.
std::unique_ptr<AsrModel> giga_model(const std::optional<fs::path>& sample) {
    const std::string dev = giga_device(sample);
    if (dev != "cpu") {
        try {
            auto m = _load(dev);
            m->_slv_dev = dev;
            return m;
        } catch (const std::exception& e) {
            say("Основная проверка на " + name_of(dev) + " не запустилась (" + type_name(e) +
                "), считаю на процессоре");
        }
    }
    auto m = _load("cpu");
    m->_slv_dev = "cpu";
    return m;
}

// ---- the second check

std::optional<int> count_core_records(std::string_view buf) {
    size_t off = 0;
    int count = 0;
    while (off < buf.size()) {
        // A record too short to hold its size, or of size 0, would never end the walk.
        if (buf.size() - off < 8) return std::nullopt;
        uint32_t size = 0;
        // Going from byte 7 down to byte 4 puts the lowest byte last: 30 00 00 00 in hex gives 48.
        for (int b = 3; b >= 0; --b) size = (size << 8) | static_cast<unsigned char>(buf[off + 4 + b]);
        if (size == 0) return std::nullopt;
        ++count;
        off += size;
    }
    return count;
}

std::optional<int> sys_cores(const fs::path& cpu_dir) {
    // Threads of one core share the same pair and fall together in the set. The package is part of
    // it because core numbers can repeat between packages.
    std::set<std::pair<std::string, std::string>> cores;
    std::error_code ec;
    for (fs::directory_iterator it(cpu_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        // Takes "cpu0" or "cpu12" and passes over neighbours such as "cpufreq".
        if (n.size() < 4 || n.compare(0, 3, "cpu") != 0 ||
            !std::all_of(n.begin() + 3, n.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        try {
            cores.insert({to_utf8(py::strip(from_utf8_lossy(read_file(it->path() / "topology" / "physical_package_id")))),
                          to_utf8(py::strip(from_utf8_lossy(read_file(it->path() / "topology" / "core_id"))))});
        } catch (const std::exception&) {
        }
    }
    if (cores.empty()) return std::nullopt;
    return int(cores.size());
}

// From 8 logical processors up, two threads per core are assumed: 16 gives 8, while 7 stays 7. The
// result is at least 2, even for 1.
int cores_fallback(int logical) { return std::max(2, logical >= 8 ? logical / 2 : logical); }

int cores() {
    int n = int(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when it does not know.
    if (n <= 0) n = 4;
    std::optional<int> physical;
#ifdef _WIN32
    try {
        DWORD len = 0;
        // The first call, with no buffer, fails by design and leaves the needed length in len; the
        // second fills the buffer.
        GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &len);
        std::string buf(len, '\0');
        if (GetLogicalProcessorInformationEx(
                RelationProcessorCore, reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buf.data()), &len))
            physical = count_core_records(std::string_view(buf).substr(0, len));
    } catch (const std::exception&) {
    }
#else
    physical = sys_cores("/sys/devices/system/cpu");
#endif
    if (physical && *physical > 0) return *physical;
    return cores_fallback(n);
}

// Memory of the first card listed, in bytes. 0 stands for unknown, be it a missing program, a
// timeout or text that is no number, and whisper_mode does not treat it as too little.
int64_t nvidia_vram() {
    try {
        os::RunOptions o;
        o.timeout = 5;
        os::RunResult r = os::run({"nvidia-smi", "--query-gpu=memory.total", "--format=csv,noheader,nounits"}, o);
        if (r.timed_out) return 0;
        auto items = py::split(from_utf8_lossy(r.out));
        if (items.empty()) return 0;
        const double mib = py::to_float(items[0]);
        if (!std::isfinite(mib)) return 0;
        // The fraction is dropped before scaling: 2047.9 MiB counts as 2047, giving 2146435072
        // bytes.
        return static_cast<int64_t>(std::trunc(mib)) * 1048576;
    } catch (const std::exception&) {
        return 0;
    }
}

bool whisper_gpu_built() {
    std::error_code ec;
    return os::exists(MARKER(), ec);
}

std::string _whisper_tag() {
    std::string bytes;
    try {
        bytes = read_file(MARKER());
    } catch (const std::exception&) {
        return "";
    }
    // The byte-order mark is not whitespace, so strip would leave it and the comparison with
    // "nvidia" would fail.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    return to_utf8(py::lower(py::strip(from_utf8_lossy(bytes))));
}

// Times the whole program, model loading included. Failure is infinity, which lets the caller
// compare the two runs without a special case: a failed side loses to a finished one.
double _whisper_bench(bool gpu, const fs::path& wav) {
    std::vector<std::string> cmd = {"whisper-cli", "-m", host::winpath::native(os::u8text(whisper_model())), "-l",
                                    "ru",          "-np", "-f", host::winpath::native(os::u8text(wav))};
    if (!gpu) cmd.insert(cmd.end(), {"-ng", "-t", std::to_string(cores())});
    const double inf = std::numeric_limits<double>::infinity();
    try {
        auto t = Clock::now();
        os::RunOptions o;
        o.timeout = 600;
        os::RunResult r = os::run(cmd, o);
        if (r.timed_out || r.status != 0) return inf;
        return since(t);
    } catch (const std::exception&) {
        return inf;
    }
}

std::string _vulkan_choice(const std::optional<fs::path>& sample) {
    std::string key;
    try {
        auto exe = os::which("whisper-cli");
        if (!exe) return "gpu";
        const auto size = os::file_size(*exe);
        const auto mtime = std::chrono::file_clock::to_sys(os::last_write_time(*exe));
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(mtime.time_since_epoch()).count();
        // Size and modification time stand for the build, so a replaced program gets a key of its
        // own and is measured afresh.
        key = "whisper-vulkan|" + std::to_string(size) + "|" + std::to_string(secs);
    } catch (const std::exception&) {
        return "gpu";
    }
    if (auto got = _remember(key); got && (*got == "gpu" || *got == "cpu")) return *got;
    if (!sample || sample->empty()) return "gpu";
    const double g = _whisper_bench(true, *sample), c = _whisper_bench(false, *sample);
    // Two failures say nothing about speed, so nothing is stored and the next call measures again.
    if (std::isinf(g) && std::isinf(c)) return "gpu";
    const std::string best = faster(g, c) ? "gpu" : "cpu";
    say("Замер второй проверки: видеокарта " + py::fixed(g, 0) + " с, процессор " + py::fixed(c, 0) + " с — беру " +
        name_of(best));
    return *_remember(key, best);
}

// The order matters: a build without graphics support overrules the preference, and an explicit
// choice skips both the memory check and the measurement. The second string is the reason, in
// words for the user.
std::pair<std::string, std::string> whisper_mode(const std::optional<fs::path>& sample) {
    const std::string p = pref("SLV_WHISPER_DEV");
    if (!whisper_gpu_built()) return {"cpu", "Whisper собран только для процессора"};
    if (p == "cpu") return {"cpu", "выбран процессор"};
    if (p == "gpu") return {"gpu", "видеокарта"};
    const std::string tag = _whisper_tag();
    // An empty marker is handled as an nvidia build. Other tags never start nvidia-smi.
    if (tag.empty() || tag == "nvidia") {
        const int64_t vram = nvidia_vram();
        if (vram != 0 && vram < 3 * GB)
            return {"cpu", "у видеокарты " + py::fixed(double(vram) / double(GB), 0) +
                               " ГБ памяти, Whisper не поместится"};
    }
    if (tag == "vulkan" && _vulkan_choice(sample) == "cpu")
        return {"cpu", "на этом компьютере процессор быстрее видеокарты"};
    return {"gpu", "видеокарта"};
}

// force_cpu bypasses whisper_mode, so neither the preference is read nor a measurement started.
WhisperArgs whisper_args(const std::optional<fs::path>& sample, bool force_cpu) {
    WhisperArgs a;
    if (force_cpu)
        a.mode = "cpu", a.why = "видеокарта не справилась";
    else
        std::tie(a.mode, a.why) = whisper_mode(sample);
    if (a.mode == "cpu") a.extra = {"-ng", "-t", std::to_string(cores())};
    return a;
}

json::Value info() {
    json::Value m = json::Value::object();
    m["giga_gpu"] = nullptr;
    try {
        Torch& t = platform().torch();
        if (t.cuda_available()) {
            m["giga_gpu"] = "cuda";
            // The right side is evaluated before the member is created. If the memory query
            // throws, the summary keeps "cuda" and simply lacks this member.
            m["giga_vram_gb"] = py::py_round(double(t.cuda_total_memory()) / double(GB), 1);
        } else if (t.has_mps() && t.mps_available()) {
            m["giga_gpu"] = "mps";
        }
    } catch (const std::exception&) {
    }
    m["whisper_gpu"] = whisper_gpu_built();
    m["cores"] = cores();
    return m;
}

}  // namespace slv::recognition::device
