// Device choice of both recognisers: preferences, remembered decisions,
// the graphics-card rules, measurements and the fall-backs to the processor.
#include "recognition/device.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "recognition/testing.h"
#include "support/support.h"
#include "text/consts.h"

namespace slv::recognition::device {
namespace {

using testing::Env;
using testing::Lines;

using testing::FakeTorch;

// A machine of the test's own (see testing::Machine).
class DeviceTest : public ::testing::Test {
protected:
    // Stays ahead of the references below: members are initialised in order of declaration, and
    // these bind to parts of it.
    testing::Machine box;
    test::TempDir& home = box.home;
    FakeTorch& torch = box.torch;
    bool& torch_loads = box.torch_loads;
    std::shared_ptr<testing::ToneLog>& log = box.log;
    // The raw text, not parsed JSON, so that tests can pin the order and layout of members.
    std::string devices() { return test::read_text(CACHE()); }
    static void put(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        test::write_text(p, text);
    }
    // An outside program: a shell script, or on Windows the stand-in with
    // its status line and output.
    void program(const std::string& name, const std::string& body, const std::string& reply, bool calls = false) {
        testing::fake_program(box.bin(), name, body, reply, calls);
    }
    fs::path exe(const std::string& name) const { return testing::program_file(box.bin(), name); }
    // Each call writes the recording anew into the test's home folder and returns its path.
    fs::path sample() {
        testing::write_tones(home / "s.wav", 1.0, {{"три", 0.2, 0.3}});
        return home / "s.wav";
    }
};

// Letter case is ignored, but surrounding spaces are not; an unknown word and an unset variable
// both mean "auto".
TEST_F(DeviceTest, Preference) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"CPU", "cpu"}, {"Gpu", "gpu"}, {"auto", "auto"}, {" cpu", "auto"}, {"yes", "auto"}, {std::nullopt, "auto"}};
    for (auto& [v, want] : cases) {
        Env e{{"SLV_GIGA_DEV", v}};
        EXPECT_EQ(pref("SLV_GIGA_DEV"), want) << v.value_or("unset");
    }
}

TEST_F(DeviceTest, RememberedDecisionsKeepOrderLayoutAndOtherMembers) {
    EXPECT_EQ(_remember("x"), std::nullopt);
    put(CACHE(), "{\"b\": \"cpu\", \"n\": 5, \"ключ\": \"gpu\"}");
    EXPECT_EQ(_remember("ключ"), "gpu");
    // The number 5 is present in the file but is no string, so it does not count as a decision.
    EXPECT_EQ(_remember("n"), std::nullopt);
    EXPECT_EQ(_remember("new", "mps"), "mps");
    EXPECT_EQ(_remember("b", "gpu"), "gpu");
    // An overwritten member keeps its place and a new one goes to the end; the number, which
    // _remember will not return, still survives the rewrite.
    EXPECT_EQ(devices(), "{\n \"b\": \"gpu\",\n \"n\": 5,\n \"ключ\": \"gpu\",\n \"new\": \"mps\"\n}");
    // The same value is written again; a damaged file counts as empty and is replaced.
    put(CACHE(), "{\"b\":\"gpu\"}");
    _remember("b", "gpu");
    EXPECT_EQ(devices(), "{\n \"b\": \"gpu\"\n}");
    // Cut-off JSON, a valid object behind a byte-order mark, and valid JSON that is not an object.
    for (const char* bad : {"{\"a\": ", "\xEF\xBB\xBF{\"a\": \"cpu\"}", "[1]"}) {
        put(CACHE(), bad);
        EXPECT_EQ(_remember("a"), std::nullopt) << bad;
        _remember("k", "cpu");
        EXPECT_EQ(devices(), "{\n \"k\": \"cpu\"\n}") << bad;
    }
}

// Walks giga_device through its exits that need no measurement. Each row gives the preference, the
// state of the machine and the expected device.
TEST_F(DeviceTest, MainCheckDecisions) {
    struct Case {
        const char* pref;
        bool loads, cuda, mem_ok;
        int64_t mem;
        bool mps, mps_ok;
        const char* want;
    };
    // Exactly 3 GiB, the smallest memory that "auto" accepts; the row with one byte less expects
    // the processor. With "gpu" a single byte is enough, because the limit is not applied.
    const int64_t G3 = 3221225472;
    const Case cases[] = {
        {"cpu", true, true, true, G3, false, false, "cpu"},
        {"auto", false, true, true, G3, false, false, "cpu"},
        {"gpu", false, true, true, G3, false, false, "cpu"},
        {"gpu", true, true, true, 1, false, false, "cuda"},
        {"auto", true, true, true, G3, false, false, "cuda"},
        {"auto", true, true, true, G3 - 1, false, false, "cpu"},
        {"auto", true, true, false, G3, false, false, "cpu"},
        {"gpu", true, false, true, 0, false, false, "cpu"},
        {"gpu", true, false, true, 0, true, false, "cpu"},
        {"auto", true, false, true, 0, true, false, "cpu"},
        {"gpu", true, false, true, 0, true, true, "mps"},
        {"auto", true, false, true, 0, true, true, "cpu"},  // no sample, nothing remembered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pref) + " " + c.want + " " + std::to_string(c.mem));
        Env e{{"SLV_GIGA_DEV", c.pref}, {"PYTORCH_ENABLE_MPS_FALLBACK", std::nullopt}};
        torch_loads = c.loads;
        torch.cuda = c.cuda, torch.mem_ok = c.mem_ok, torch.mem = c.mem, torch.mps = c.mps, torch.mps_ok = c.mps_ok;
        torch.asked_mps = 0;
        Lines out;
        // Called without a sample, so even the last row, with a usable graphics core, cannot
        // measure and ends on the processor.
        EXPECT_EQ(giga_device(), c.want);
        EXPECT_TRUE(out.lines.empty());
        // With CUDA present the choice is made on the card alone, and the mps questions are not
        // reached.
        if (c.cuda) {
            EXPECT_EQ(torch.asked_mps, 0);
        }
        // The fall-back switch is set only on the way to the graphics core.
        EXPECT_EQ(os::getenv("PYTORCH_ENABLE_MPS_FALLBACK").has_value(), c.loads && !c.cuda && c.mps && c.mps_ok);
        // None of these decisions is stored: a fixed rule gives the same answer next time, and the
        // row without a sample must stay open for a later measurement.
        EXPECT_FALSE(fs::exists(CACHE()));
    }
    // A value the user has set must survive the path that would otherwise set "1".
    Env keep{{"PYTORCH_ENABLE_MPS_FALLBACK", "0"}};
    torch.cuda = false, torch.mps = torch.mps_ok = true;
    giga_device();
    EXPECT_EQ(os::getenv("PYTORCH_ENABLE_MPS_FALLBACK"), "0");
}

// Follows one key through its life: an invalid entry, a measurement, reuse, and a failure that is
// remembered as well.
TEST_F(DeviceTest, GraphicsCoreIsMeasuredOnceAndRemembered) {
    torch.mps = torch.mps_ok = true;
    // The spaces around the name check that _key strips the output; the key below has none.
    program("sysctl", "echo '  Apple M1  '\n", "0\n  Apple M1  \n");
    const std::string key = "mps|Apple M1|torch 2.1.0";
    // A remembered "gpu" is no decision of this kind: measured anew.
    _remember(key, "gpu");
    // The graphics core wins when its time is under 0.85 of the processor's, so no delay against
    // 0.3 leaves a wide margin for noise.
    log->delay = {{"mps", 0.0}, {"cpu", 0.3}};
    {
        Lines out;
        EXPECT_EQ(giga_device(sample()), "mps");
        ASSERT_EQ(out.lines.size(), 1u);
        const std::string& l = out.lines[0];
        // Real times vary between runs, so the fixed parts of the message are compared and the
        // digits after "0." are left open.
        EXPECT_EQ(l.rfind("Замер: видеоядро 0.", 0), 0u) << l;
        EXPECT_NE(l.find(" с, процессор 0."), std::string::npos) << l;
        EXPECT_EQ(l.substr(l.size() - std::string(" с — беру видеоядро").size()), " с — беру видеоядро") << l;
    }
    EXPECT_EQ(_remember(key), "mps");
    // One load per device, graphics core first. The warm-up and the timed run share a model.
    EXPECT_EQ(log->loads, (std::vector<std::string>{"mps", "cpu"}));
    EXPECT_EQ(log->heard.size(), 4u);  // a warm-up and a timed run on each
    // Remembered: no measurement, even with a sample.
    EXPECT_EQ(giga_device(sample()), "mps");
    // Still the two loads from before, so the second call was answered from the file.
    EXPECT_EQ(log->loads.size(), 2u);
    // A failing measurement: the processor, remembered too.
    fs::remove(CACHE());
    log->dev_fails = {"mps"};
    {
        Lines out;
        EXPECT_EQ(giga_device(sample()), "cpu");
        EXPECT_EQ(out.lines,
                  std::vector<std::string>{"Видеоядро для основной проверки не подошло (RuntimeError), считаю на процессоре"});
    }
    // The failure is stored like a measured result, so the next start does not repeat it.
    EXPECT_EQ(_remember(key), "cpu");
    // Without sysctl the processor name is empty.
    fs::remove(exe("sysctl"));
    EXPECT_EQ(_key(torch, "mps"), "mps||torch 2.1.0");
    EXPECT_EQ(_key(torch, "cuda"), "cuda|Card|torch 2.1.0");
    // The limit itself does not count as faster: 0.84 is below 0.85 * 1.0, while 0.85 is equal to
    // it.
    EXPECT_TRUE(faster(0.84, 1.0));
    EXPECT_FALSE(faster(0.85, 1.0));
}

// A preference of "gpu" with CUDA present makes giga_device return "cuda" without asking for
// memory, so the test reaches the load itself.
TEST_F(DeviceTest, ModelFallsBackToTheProcessor) {
    Env e{{"SLV_GIGA_DEV", "gpu"}};
    torch.cuda = true;
    log->load_fails = {"cuda"};
    Lines out;
    auto m = giga_model();
    EXPECT_EQ(m->_slv_dev, "cpu");
    EXPECT_EQ(out.lines,
              std::vector<std::string>{"Основная проверка на видеокарте не запустилась (RuntimeError), считаю на процессоре"});
    // The processor is the last resort; when it fails as well, the exception goes out to the
    // caller.
    log->load_fails = {"cuda", "cpu"};
    EXPECT_THROW(giga_model(), std::runtime_error);
    log->load_fails.clear();
    // The earlier failure left no trace: once loading works, the same call gives the card again.
    EXPECT_EQ(giga_model()->_slv_dev, "cuda");
}

TEST(Device, CoreCounts) {
    // Records of the topology query: 8 bytes of head at least, size at bytes 4 to 7.
    auto rec = [](uint32_t size) {
        std::string r(size, '\0');
        // Writes the size lowest byte first, the order in which count_core_records reads it. Sizes
        // under 8 would put these bytes past the end of the string.
        for (int b = 0; b < 4; ++b) r[4 + b] = char((size >> (8 * b)) & 0xFF);
        return r;
    };
    // Records of different length: the walk goes 0, 48, 96 and ends at 176, the full length, after
    // three steps.
    EXPECT_EQ(count_core_records(rec(48) + rec(48) + rec(80)), 3);
    EXPECT_EQ(count_core_records(""), 0);
    // After the first record 4 bytes remain, fewer than the 8 of a head, so the whole count is
    // dropped instead of returning 1.
    EXPECT_EQ(count_core_records(rec(48) + std::string(4, '\0')), std::nullopt);
    // The head is complete but gives size 0, at which the walk could not advance.
    EXPECT_EQ(count_core_records(std::string(16, '\0')), std::nullopt);
    // Covers both sides of the switch at 8 logical processors, the lower bound of 2, and the
    // rounding down of odd counts: 9 gives 4.
    const std::pair<int, int> fallback[] = {{1, 2}, {2, 2}, {3, 3}, {7, 7}, {8, 4}, {9, 4}, {16, 8}};
    for (auto [n, want] : fallback) EXPECT_EQ(cores_fallback(n), want) << n;
    // Two packages of two cores with two threads each.
    test::TempDir sys;
    // Numbers the folders cpu0 to cpu7 across both packages. The core numbers 0 and 1 repeat in
    // each package, so counting them alone would give 2 instead of 4.
    int cpu = 0;
    for (int pkg = 0; pkg < 2; ++pkg)
        for (int core = 0; core < 2; ++core)
            for (int t = 0; t < 2; ++t, ++cpu) {
                const fs::path d = sys / ("cpu" + std::to_string(cpu)) / "topology";
                fs::create_directories(d);
                test::write_text(d / "physical_package_id", std::to_string(pkg) + "\n");
                test::write_text(d / "core_id", std::to_string(core) + "\n");
            }
    // Starts with "cpu" but has no number after it, so it must not be read as a processor. Being
    // empty, it also serves below as a folder without cores.
    fs::create_directories(sys / "cpufreq");
    EXPECT_EQ(sys_cores(sys.path()), 4);
    EXPECT_EQ(sys_cores(sys / "cpufreq"), std::nullopt);
    // Asks the real machine, whose count is not known here, so just the lower bound is checked.
    EXPECT_GE(cores(), 1);
}

TEST_F(DeviceTest, NvidiaMemory) {
    struct Case {
        std::string body, reply;
        int64_t want;
    };
    // Each reply in MiB is expected in bytes: 8192 * 1048576 is 8589934592. The fraction of 2047.9
    // is dropped, of two cards the first counts, and blank output or a word gives 0. The last row
    // shows that a number is taken even when the program ends with status 9.
    const Case cases[] = {{"echo 8192", "0\n8192\n", 8589934592},
                          {"echo 2047.9", "0\n2047.9\n", 2146435072},
                          {"printf '4096\\n8192\\n'", "0\n4096\n8192\n", 4294967296},
                          {"echo; exit 3", "3\n\n", 0},
                          {"echo n/a", "0\nn/a\n", 0},
                          {"echo 1024; exit 9", "9\n1024\n", 1073741824}};
    for (const Case& c : cases) {
        program("nvidia-smi", c.body + "\n", c.reply);
        EXPECT_EQ(nvidia_vram(), c.want) << c.body;
    }
    // A program that cannot be started gives 0 as well, not an exception.
    fs::remove(exe("nvidia-smi"));
    EXPECT_EQ(nvidia_vram(), 0);
}

TEST_F(DeviceTest, SecondCheckModes) {
    struct Case {
        std::optional<std::string> marker, pref;
        std::optional<int> mib;
        std::pair<std::string, std::string> want;
    };
    // Shared by 2048 and 2560 MiB: the second is 2.5 GiB, and formatting without decimals rounds
    // this half to the even 2.
    const std::string mem2 = "у видеокарты 2 ГБ памяти, Whisper не поместится";
    // The first row shows that a build for the processor overrules "gpu", the third that "gpu"
    // skips the memory limit. 3072 MiB is exactly the limit and passes, unknown memory does not
    // rule the card out, and for "amd" the 1024 MiB are never asked for.
    const Case cases[] = {
        {std::nullopt, "gpu", 1024, {"cpu", "Whisper собран только для процессора"}},
        {"nvidia", "cpu", std::nullopt, {"cpu", "выбран процессор"}},
        {"nvidia", "gpu", 2048, {"gpu", "видеокарта"}},
        {"nvidia", "auto", 2048, {"cpu", mem2}},
        {"", std::nullopt, 2560, {"cpu", mem2}},
        {"\xEF\xBB\xBF NVIDIA\n", std::nullopt, 2048, {"cpu", mem2}},
        {"nvidia", std::nullopt, 3072, {"gpu", "видеокарта"}},
        {"nvidia", std::nullopt, std::nullopt, {"gpu", "видеокарта"}},
        {"amd", std::nullopt, 1024, {"gpu", "видеокарта"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker.value_or("-") + " " + c.pref.value_or("-"));
        Env e{{"SLV_WHISPER_DEV", c.pref}};
        // The marker and the program of the previous row are removed first, since a row without a
        // value means that they are absent.
        fs::remove(MARKER());
        if (c.marker) put(MARKER(), *c.marker);
        fs::remove(exe("nvidia-smi"));
        if (c.mib) program("nvidia-smi", "echo " + std::to_string(*c.mib) + "\n", "0\n" + std::to_string(*c.mib) + "\n");
        EXPECT_EQ(whisper_mode(), c.want);
        WhisperArgs a = whisper_args();
        EXPECT_EQ(a.mode, c.want.first);
        // Extra arguments go with the processor; on the graphics card the program runs with its
        // own defaults.
        EXPECT_EQ(a.extra.empty(), a.mode == "gpu");
    }
    // Forced to the processor: neither marker nor environment is asked.
    Env e{{"SLV_WHISPER_DEV", "gpu"}};
    WhisperArgs a = whisper_args(std::nullopt, true);
    EXPECT_EQ(a.extra, (std::vector<std::string>{"-ng", "-t", std::to_string(cores())}));
    EXPECT_EQ(a.mode, "cpu");
    EXPECT_EQ(a.why, "видеокарта не справилась");
}

// The script tells the two runs apart by "-ng", which _whisper_bench adds for the processor. It
// also writes down its arguments, so the command line can be checked afterwards.
TEST_F(DeviceTest, VulkanBuildIsMeasuredPerProgram) {
    put(MARKER(), "vulkan");
    // The graphics-card run fails; the processor run takes its time.
    const fs::path calls = os::WIN ? box.bin() / "whisper-cli.calls" : home / "calls";
    program("whisper-cli",
            "echo \"$*\" >> '" + calls.string() + "'\ncase \" $* \" in *\" -ng \"*) exit 0;; esac\nexit 1\n", "0 1\n",
            true);
    {
        // The first call must leave the question open: had it stored "gpu", the call with a sample
        // would return that and measure nothing.
        Lines out;
        // Without a sample nothing is measured.
        EXPECT_EQ(whisper_mode(), std::make_pair(std::string("gpu"), std::string("видеокарта")));
        EXPECT_TRUE(out.lines.empty());
        EXPECT_EQ(whisper_mode(sample()),
                  std::make_pair(std::string("cpu"), std::string("на этом компьютере процессор быстрее видеокарты")));
        ASSERT_EQ(out.lines.size(), 1u);
        EXPECT_EQ(out.lines[0], "Замер второй проверки: видеокарта inf с, процессор 0 с — беру процессоре");
    }
    const std::string args = test::read_text(calls);
    EXPECT_NE(args.find("-l ru -np -f "), std::string::npos) << args;
    EXPECT_NE(args.find("ggml-large-v3-turbo.bin"), std::string::npos) << args;
    // Remembered under the program's size and time.
    const fs::path exe = this->exe("whisper-cli");
    // Builds the key the way _vulkan_choice does, from whole seconds of system time, to find the
    // entry the code itself has written.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::file_clock::to_sys(fs::last_write_time(exe)).time_since_epoch())
                          .count();
    EXPECT_EQ(_remember("whisper-vulkan|" + std::to_string(fs::file_size(exe)) + "|" + std::to_string(secs)), "cpu");
    EXPECT_EQ(_vulkan_choice(sample()), "cpu");
    // Another build, failing in both runs: the graphics card, silently, nothing stored.
    fs::remove(CACHE());
    // Both runs now take infinite time. Neither is faster, so the default is returned and the
    // empty cache stays unwritten.
    program("whisper-cli", "exit 2\n", "2\n");
    Lines out;
    EXPECT_EQ(_vulkan_choice(sample()), "gpu");
    EXPECT_TRUE(out.lines.empty());
    EXPECT_FALSE(fs::exists(CACHE()));
    // With the program gone no key can be made, and the answer is the same default; starting it
    // later would report the real error.
    fs::remove(exe);
    EXPECT_EQ(_vulkan_choice(sample()), "gpu");
}

TEST_F(DeviceTest, HardwareSummary) {
    // 8858370048 / 1073741824 is exactly 8.25, a tie that rounding to even takes to 8.2 and
    // rounding half up would take to 8.3.
    torch.cuda = true, torch.mem = 8858370048;  // 8.25 GiB, to even
    json::Value i = info();
    EXPECT_EQ(json::dumps(i), "{\"giga_gpu\": \"cuda\", \"giga_vram_gb\": 8.2, \"whisper_gpu\": false, \"cores\": " +
                                  std::to_string(cores()) + "}");
    // The device is recorded before its memory is asked, so a failing query costs the memory
    // figure but not the "cuda" entry.
    torch.mem_ok = false;
    EXPECT_FALSE(info().contains("giga_vram_gb"));
    EXPECT_EQ(info()["giga_gpu"], "cuda");
    torch.cuda = false, torch.mps = torch.mps_ok = true;
    EXPECT_EQ(info()["giga_gpu"], "mps");
    // Without PyTorch the entry stays null and the rest of the summary is still filled in. The
    // marker counts by being there, even when empty.
    torch_loads = false;
    put(MARKER(), "");
    i = info();
    EXPECT_TRUE(i["giga_gpu"].is_null());
    EXPECT_EQ(i["whisper_gpu"], true);
    EXPECT_TRUE(i.contains("cores"));
}

TEST(Device, ModelsFolderAndRealTorch) {
    // The folder is joined as plain text with a forward slash, also after a Windows path.
    EXPECT_EQ(text::MODELS("C:\\Users\\ann"), "C:\\Users\\ann/selvarin-models");
    // The Platform is a temporary, but the reference outlives it because the engine is a static
    // inside the loader function.
    Torch& t = real_platform().torch();
    EXPECT_FALSE(t.version().empty());
    EXPECT_FALSE(t.cuda_available());
    // With no card to ask, the empty answer about device 0 has to arrive as an exception, which
    // giga_device relies on, and not as a memory size.
    EXPECT_THROW(t.cuda_total_memory(), Error);
}

}  // namespace
}  // namespace slv::recognition::device
