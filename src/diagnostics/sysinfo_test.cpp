/*
 * Checks the system report against a simulated Windows machine, with some tests using real files
 * and child processes. The fixture fills a Context with fake answers, and a shared Registry table
 * stands in for the system registry. Tests change the tables, the marker file or the Context
 * members, then call si() to build a fresh SysInfo from the current state. Plain tests cover the
 * functions that need no machine: pick, line and _drive. The child process tests are built off
 * Windows, since they rely on shell scripts and signals.
 */
#include "diagnostics/sysinfo.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/utf.h"
#include "host/out.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::diagnostics::sysinfo {
namespace {

using test::keys;
using test::read_text;
using test::write_text;

// The type matters: _win_gpus treats std::system_error as the end of the list or a missing value,
// while other exceptions end the whole walk.
std::system_error os_error() { return std::system_error(std::make_error_code(std::errc::no_such_file_or_directory)); }

// A registry as a table: key -> subkeys in enumeration order, and values.
struct Registry {
    // The vector keeps the order in which the walk sees the subkeys, which need not be sorted.
    std::map<std::string, std::vector<std::string>> subkeys;
    std::map<std::pair<std::string, std::string>, std::string> values;
};

// Both functions hold the shared pointer, so copies of the Context read the same table and later
// edits to it show up without installing them again.
void with_registry(Context& c, std::shared_ptr<Registry> r) {
    c.reg_subkey = [r](const std::string& key, unsigned i) {
        auto it = r->subkeys.find(key);
        // Throwing past the last index is how the walk learns that it is done; an unknown key
        // looks the same as an empty one.
        if (it == r->subkeys.end() || i >= it->second.size()) throw os_error();
        return it->second[i];
    };
    c.reg_read = [r](const std::string& key, const std::string& value) {
        auto it = r->values.find({key, value});
        if (it == r->values.end()) throw os_error();
        return it->second;
    };
}

// A Windows-shaped machine on Linux.
class SysInfoTest : public ::testing::Test {
protected:
    test::TempDir t{"slv-sysinfo"};
    std::shared_ptr<Registry> reg = std::make_shared<Registry>();
    std::vector<std::vector<std::string>> runs;
    std::string smi;  // what nvidia-smi prints
    Context c;

    // Runs before each test of the fixture. The lambdas that capture this read the fixture's
    // current members, so changing smi later changes what the fake tool prints.
    void SetUp() override {
        c.win = true;
        c.home = t.path();
        c.cwd = [this] { return t.path(); };
        c.os_description = [] { return "Windows-10-10.0.19045"; };
        c.getenv = [](const std::string& n) -> std::optional<std::string> {
            // The padding spaces show that the report strips the value.
            if (n == "PROCESSOR_IDENTIFIER") return "  Intel64 Family 6  ";
            return std::nullopt;
        };
        with_registry(c, reg);
        // 17179869184 bytes are 16 times 1073741824, so the report shows 16.
        c.total_memory = [] { return std::optional<std::uint64_t>(17179869184ULL); };
        c.run = [this](const std::vector<std::string>& argv) {
            // Recording the arguments lets a test check both the command and whether it was
            // started at all.
            runs.push_back(argv);
            return smi;
        };
        c.device_info = [] {
            Value v = Value::object();
            v["giga_gpu"] = nullptr;
            v["whisper_gpu"] = false;
            v["cores"] = 8;
            return v;
        };
    }
    // Replaces the adapter list with subkeys "0000", "0001" and so on; the padding gives four
    // digits up to index 99. Descriptions from an earlier, longer list stay in values, but the
    // walk does not reach them because their subkeys are no longer listed.
    void adapters(const std::vector<std::string>& names) {
        auto& subs = reg->subkeys[DISPLAY_CLASS];
        subs.clear();
        for (size_t i = 0; i < names.size(); ++i) {
            std::string sub = (i < 10 ? "000" : "00") + std::to_string(i);
            subs.push_back(sub);
            reg->values[{std::string(DISPLAY_CLASS) + "\\" + sub, "DriverDesc"}] = names[i];
        }
    }
    // None removes the file, while an empty string writes an empty one. The two differ: _win_mode
    // gives "" for the first and "nvidia" for the second.
    void marker(const std::optional<std::string>& text) {
        fs::path p = t / "selvarin-tools" / "whisper" / "gpu.txt";
        fs::create_directories(p.parent_path());
        if (text) {
            write_text(p, *text);
        } else {
            fs::remove(p);
        }
    }
    // The Context is copied at each call, so a member of c replaced in a test takes effect from
    // the next si().
    SysInfo si() const { return SysInfo(c); }
};

// The vulkan rows exercise both passes. With "Intel(R) UHD Graphics 770" and "AMD Radeon(TM) Vega
// 8 Graphics", the first pass refuses the Vega and does not look for Intel, so the second pass
// takes the Intel adapter, which comes first. The "NVIDIA" row shows that the mode is
// case-sensitive, although adapter names are not.
TEST(SysInfoPick, ChoosesTheAdapterOfTheBackEnd) {
    using V = std::vector<std::string>;
    struct Case {
        V gpus;
        std::string mode;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{"Intel UHD Graphics 630", "geforce gtx 1060"}, "nvidia", "geforce gtx 1060"},
        {{}, "nvidia", std::nullopt},
        {{"AMD Radeon(TM) Graphics", "AMD Radeon RX 6600"}, "vulkan", "AMD Radeon RX 6600"},
        {{"Intel(R) UHD Graphics 770", "AMD Radeon(TM) Vega 8 Graphics"}, "vulkan", "Intel(R) UHD Graphics 770"},
        {{"AMD Radeon Graphics"}, "vulkan", "AMD Radeon Graphics"},
        {{"Intel(R) Arc(TM) A770 Graphics"}, "vulkan", "Intel(R) Arc(TM) A770 Graphics"},
        {{"Research Display"}, "vulkan", "Research Display"},  // "arc" inside a word
        {{"NVIDIA GeForce RTX 3060"}, "vulkan", std::nullopt},
        {{"NVIDIA GeForce RTX 3060"}, "metal", std::nullopt},
        {{"NVIDIA GeForce RTX 3060"}, "NVIDIA", std::nullopt},
        {{"NVIDIA GeForce RTX 3060"}, "", std::nullopt},
    };
    for (const Case& k : cases) EXPECT_EQ(pick(k.gpus, k.mode), k.want) << k.mode << " " << k.gpus.size();
}

// Covers the order of the branches: an empty "use" counts as none, a missing "gpus" reads like an
// empty list, and mac wins over a "use" that is set. With mac and an empty processor name, the
// text falls back to "Apple".
TEST(SysInfoLine, SaysWhoComputesTheSecondCheck) {
    struct Case {
        std::string report, want;
    };
    const Case cases[] = {
        {R"({"use": "RTX 3060", "gpus": ["RTX 3060"], "mac": false})", "Вторую проверку считает видеокарта RTX 3060."},
        {R"({"use": null, "gpus": ["A", "Б"], "mac": false})",
         "Нашёл A, Б: для второй проверки не подходит, считает процессор (дольше)."},
        {R"({"use": "", "gpus": [], "mac": false})",
         "Подходящей видеокарты не нашёл: вторую проверку считает процессор (дольше)."},
        {R"({"use": null, "mac": false})",
         "Подходящей видеокарты не нашёл: вторую проверку считает процессор (дольше)."},
        {R"({"use": "M2", "cpu": "", "mac": true})", "Вторую проверку считает видеоядро Apple (встроено в процессор)."},
    };
    for (const Case& k : cases) EXPECT_EQ(line(json::parse(k.report)), k.want);
}

TEST_F(SysInfoTest, BackEndMarker) {
    struct Case {
        std::optional<std::string> text;
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, ""},          {"", "nvidia"},          {" \r\n\t", "nvidia"}, {"VULKAN\n", "vulkan"},
        {"\xEF\xBB\xBFnvidia", "nvidia"}, {" Metal ", "metal"}, {"Вулкан", "вулкан"},
    };
    // The cases share one file, so each call of marker must replace or remove what the previous
    // case left.
    for (const Case& k : cases) {
        marker(k.text);
        EXPECT_EQ(si()._win_mode(), k.want);
    }
    marker(std::nullopt);
    // A directory in place of the file exists but cannot be read as one, and must give the same ""
    // as a missing file.
    fs::create_directories(t / "selvarin-tools" / "whisper" / "gpu.txt");
    EXPECT_EQ(si()._win_mode(), "");
    // The empty directory has to go before marker can write a file under the same name.
    fs::remove(t / "selvarin-tools" / "whisper" / "gpu.txt");
    // The byte FF cannot occur in UTF-8, so decoding fails instead of yielding an altered mode
    // name.
    marker("nvid\xFF");
    EXPECT_THROW(si()._win_mode(), UnicodeError);
}

TEST_F(SysInfoTest, RegistryWalk) {
    const std::string k = DISPLAY_CLASS;
    auto& subs = reg->subkeys[k];
    // "Properties" sits between two adapters and an empty name ends the list, so the walk must
    // step over odd subkeys and not stop at them.
    subs = {"0000", "Properties", "0001", "0002", "0003", "0004", "0005", "0006", "0007", "0008", ""};
    const std::vector<std::string> descs = {" NVIDIA GeForce RTX 3060 ", "Microsoft Basic Display Adapter",
                                            "NVIDIA GeForce RTX 3060", "nvidia geforce rtx 3060",
                                            "Parsec virtual display", "   ",
                                            "DisplayLink USB Device", "Intel(R) UHD Graphics 770"};
    // Descriptions go to subkeys 0000 to 0007. Of these eight, 0001, 0004 and 0006 match the skip
    // list, 0002 repeats 0000 once stripped, and 0005 is blank. That leaves 0000, 0003, which
    // differs from 0000 in case, and 0007.
    for (size_t i = 0; i < descs.size(); ++i) reg->values[{k + "\\000" + std::to_string(i), "DriverDesc"}] = descs[i];
    reg->values[{k + "\\Properties", "DriverDesc"}] = "AMD Radeon RX 6600";  // not an adapter
    // 0008 has no DriverDesc: skipped, the walk goes on.
    EXPECT_EQ(si()._win_gpus(), (std::vector<std::string>{"NVIDIA GeForce RTX 3060", "nvidia geforce rtx 3060",
                                                          "Intel(R) UHD Graphics 770"}));
    // Only indexes 0 to 63 are asked.
    subs.clear();
    // Starting at 1000 keeps the names at four digits. Seventy entries go past the limit of 64, so
    // the last one kept is index 63, "Card 63".
    for (int i = 0; i < 70; ++i) {
        subs.push_back(std::to_string(1000 + i));
        reg->values[{k + "\\" + std::to_string(1000 + i), "DriverDesc"}] = "Card " + std::to_string(i);
    }
    auto all = si()._win_gpus();
    ASSERT_EQ(all.size(), 64u);
    EXPECT_EQ(all.back(), "Card 63");
    // No class key, or no registry at all.
    reg->subkeys.clear();
    EXPECT_TRUE(si()._win_gpus().empty());
    // std::runtime_error is not a std::system_error, so it passes the inner handler and reaches
    // the outer one, which returns what was gathered, here nothing.
    c.reg_subkey = [](const std::string&, unsigned) -> std::string { throw std::runtime_error("no registry"); };
    EXPECT_TRUE(si()._win_gpus().empty());
}

// Runs the whole report for combinations of adapters, marker and tool output. An "X" as tool
// output marks cases where the tool must not be asked: if it were, "X" would turn up among the
// adapters.
TEST_F(SysInfoTest, HardwareReport) {
    struct Case {
        std::string name;
        std::vector<std::string> adapters;
        std::optional<std::string> marker;
        std::string smi;
        std::string use;  // "" for null
        std::vector<std::string> gpus;
        bool smi_asked;
    };
    const std::vector<Case> cases = {
        {"nvidia from the registry", {"Intel UHD 630", "NVIDIA GeForce RTX 3060"}, "", "X", "NVIDIA GeForce RTX 3060",
         {"Intel UHD 630", "NVIDIA GeForce RTX 3060"}, false},
        {"nvidia from nvidia-smi", {"Intel UHD 630"}, "nvidia", "Tesla T4\nTesla T4\n", "Tesla T4",
         {"Intel UHD 630", "Tesla T4"}, true},
        {"nvidia-smi silent", {"Intel UHD 630"}, "nvidia", "", "", {"Intel UHD 630"}, true},
        {"vulkan on nvidia only", {"NVIDIA GeForce RTX 3060"}, "vulkan", "X", "", {"NVIDIA GeForce RTX 3060"}, false},
        {"processor build", {"NVIDIA GeForce RTX 3060"}, std::nullopt, "X", "", {"NVIDIA GeForce RTX 3060"}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        adapters(k.adapters);
        marker(k.marker);
        smi = k.smi;
        // The record is shared by the cases, so it is cleared for the count below to cover a
        // single report.
        runs.clear();
        Value r = si().hw();
        // The order is part of the check: the preset keys come first, then the device facts, and
        // "line" last because it is added after the merge.
        EXPECT_EQ(keys(r), (std::vector<std::string>{"os", "cpu", "ram_gb", "gpus", "use", "mode", "mac", "giga_gpu",
                                                     "whisper_gpu", "cores", "line"}));
        EXPECT_EQ(r["gpus"], Value(k.gpus));
        EXPECT_EQ(r["use"], k.use.empty() ? Value(nullptr) : Value(k.use));
        EXPECT_EQ(r["line"], line(r));
        EXPECT_EQ(r["mac"], false);
        EXPECT_EQ(runs.size(), k.smi_asked ? 1u : 0u);
        if (k.smi_asked) {
            EXPECT_EQ(runs[0], (std::vector<std::string>{"nvidia-smi", "--query-gpu=name", "--format=csv,noheader"}));
        }
    }
    // Reuses the state of the last case, where the marker is absent: the mode is "", so no adapter
    // is picked although a suitable name is listed.
    EXPECT_EQ(si().hw()["line"], "Нашёл NVIDIA GeForce RTX 3060: для второй проверки не подходит, считает процессор (дольше).");
}

TEST_F(SysInfoTest, ProcessorMemoryAndDeviceFacts) {
    const std::pair<std::string, std::string> cpu_key{"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                                      "ProcessorNameString"};
    // The table has no processor name yet, so the stripped environment value is used.
    EXPECT_EQ(si().hw()["cpu"], "Intel64 Family 6");
    // An empty registry value is still an answer, so it replaces the environment's text instead of
    // falling back to it.
    reg->values[cpu_key] = "";
    EXPECT_EQ(si().hw()["cpu"], "");
    reg->values[cpu_key] = " AMD Ryzen 7 5800X ";
    EXPECT_EQ(si().hw()["cpu"], "AMD Ryzen 7 5800X");
    reg->values.erase(cpu_key);
    c.getenv = [](const std::string&) { return std::nullopt; };
    EXPECT_EQ(si().hw()["cpu"], "");

    const std::uint64_t GiB = 1073741824ULL;
    struct Mem {
        std::optional<std::uint64_t> total;
        Value want;
    };
    // 17/2 GiB is 8.5 and rounds to 8, while 19/2 GiB is 9.5 and rounds to 10: halves go to the
    // even number. No total stays null, not zero.
    for (const Mem& m : {Mem{GiB * 17 / 2, 8}, Mem{GiB * 19 / 2, 10}, Mem{GiB * 16, 16}, Mem{std::nullopt, nullptr}}) {
        c.total_memory = [m] { return m.total; };
        EXPECT_EQ(si().hw()["ram_gb"], m.want);
    }

    c.device_info = [] {
        Value v = Value::object();
        v["giga_gpu"] = "cuda";
        v["giga_vram_gb"] = 8.0;
        v["whisper_gpu"] = true;
        v["cores"] = 6;
        return v;
    };
    std::string printed = json::dumps(si().hw());
    // Compares printed text, because this pins both the key order and the form of the numbers: 8.0
    // must keep its decimal part, while 6 stays whole.
    EXPECT_NE(printed.find("\"giga_gpu\": \"cuda\", \"giga_vram_gb\": 8.0, \"whisper_gpu\": true, \"cores\": 6, \"line\": "),
              std::string::npos) << printed;
    // A failure in the device probe drops its facts but not the report, and "line" is still added.
    c.device_info = []() -> Value { throw std::runtime_error("no torch"); };
    EXPECT_EQ(keys(si().hw()), (std::vector<std::string>{"os", "cpu", "ram_gb", "gpus", "use", "mode", "mac", "line"}));
    // Off Windows the Windows steps are not taken.
    c.win = false;
    // The table does hold an adapter, so an empty list below shows that the registry was not
    // consulted.
    adapters({"NVIDIA GeForce RTX 3060"});
    Value r = si().hw();
    EXPECT_EQ(r["cpu"], "");
    EXPECT_EQ(r["gpus"], Value::array());
    EXPECT_EQ(r["ram_gb"], nullptr);
}

#ifndef _WIN32
// Shell scripts stand in for the programs run.
TEST(SysInfoRun, RealChildren) {
    test::TempDir t{"slv-sysinfo-run"};
    auto script = [&](const std::string& name, const std::string& body) {
        test::write_script(t / name, body);
        return (t / name).string();
    };
    EXPECT_EQ(_run({(t / "missing").string()}), "");
    // A non-zero exit does not discard the output, and standard error is left out. Stripping
    // affects the two ends of the text only, so the inner line break stays.
    EXPECT_EQ(_run({script("err.sh", "printf ' first\\nsecond \\n\\n'; echo oops >&2; exit 3\n")}), "first\nsecond");
    // Too slow: killed, reaped, nothing returned.
    const fs::path pid = t / "pid";
    auto t0 = std::chrono::steady_clock::now();
    // exec replaces the shell with sleep under the same process number, so the number written to
    // the file is that of the process the time-out must end. "late" is printed before the time-out
    // and must still not be returned.
    EXPECT_EQ(_run({script("slow.sh", "echo $$ > " + pid.string() + "\necho late\nexec sleep 30\n")}, 0.5), "");
    // The limit lies well above the 0.5 s time-out but below the 30 s sleep, so waiting for the
    // child to finish by itself would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    ASSERT_TRUE(fs::exists(pid));
    // Signal 0 sends nothing and just asks whether the process exists. A killed child that was not
    // yet waited for would still count as existing, so this checks the reaping too.
    EXPECT_NE(::kill(std::stoi(read_text(pid)), 0), 0);
}

TEST_F(SysInfoTest, NvidiaSmiOnTheSearchPath) {
    // The report's real tool runner with a fake nvidia-smi first on PATH.
    test::write_script(t / "bin" / "nvidia-smi", "echo 'NVIDIA GeForce GTX 1650'\necho 'Второй'\n");
    // The adapter list below has no NVIDIA name, so the report has to start the tool by its bare
    // name, which is looked up on PATH.
    test::PathFront path(t / "bin");
    c.run = [](const std::vector<std::string>& argv) { return _run(argv); };
    adapters({"Intel UHD 630"});
    marker("nvidia");
    Value r = si().hw();
    EXPECT_EQ(r["use"], "NVIDIA GeForce GTX 1650");
    // The script prints two lines, but just the first becomes an adapter.
    EXPECT_EQ(r["gpus"], (Value{"Intel UHD 630", "NVIDIA GeForce GTX 1650"}));
    EXPECT_EQ(r["line"], "Вторую проверку считает видеокарта NVIDIA GeForce GTX 1650.");
}
#endif

TEST_F(SysInfoTest, FreeSpace) {
    // This test works on the real disk, so the fixture's Windows answers give way to those of the
    // host. The device function is empty on Windows, where _mount does not need it.
    c.win = os::WIN;
    c.space = [](const fs::path& p) { return std::uint64_t(fs::space(p).available); };
    c.device = real_context().device;
    fs::create_directories(t / "книги");
    write_text(t / "книги" / "a.txt", "x");
    const std::uint64_t here = fs::space(t.path()).available;
    const std::string mount = si()._mount(t.path());
    struct Case {
        std::string arg;
        fs::path measured;
    };
    // The first two rows climb from missing folders to "книги". An existing file is measured as
    // itself, and an empty argument means the working folder. In the last row normalising gives
    // "книги/нет/", the trailing separator is dropped, and one step up finds "книги".
    const Case cases[] = {
        {(t / "книги" / u8"нет" / u8"глубже").string(), t / "книги"},
        {"~/книги/нет", t / "книги"},
        {"~", t.path()},
        {"книги/a.txt", t / "книги" / "a.txt"},
        {"", t.path()},
        {"книги/../книги/./нет/", t / "книги"},
    };
    std::vector<std::string> args;
    for (const Case& k : cases) {
        EXPECT_EQ(si()._existing(k.arg), k.measured) << k.arg;
        args.push_back(k.arg);
    }
    args.push_back(args[0]);  // repeated: measured twice
    Value rows = si().free(args);
    ASSERT_EQ(rows.size(), args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        EXPECT_EQ(keys(rows[i]), (std::vector<std::string>{"path", "disk", "free"}));
        EXPECT_EQ(rows[i]["path"], args[i]);
        EXPECT_EQ(rows[i]["disk"], mount);
        // Other programs may write to the disk between the two measurements, so a gigabyte of
        // difference is allowed.
        EXPECT_NEAR(double(rows[i]["free"].get<std::uint64_t>()), double(here), 1e9);
    }
    EXPECT_EQ(si().free({}), Value::array());
    // The mount point: the farthest parent on the same device.
    EXPECT_EQ(si()._mount("/"), "/");
    EXPECT_TRUE(mount == "/" || fs::path(t.path()).string().rfind(mount, 0) == 0) << mount;
    // "~name" is that user's home; a user the system does not have is not
    // measured at all (never the working folder's "~name").
    c.user_home = [&](const std::string& n) -> std::optional<fs::path> {
        if (n == "чтец") return t / "книги";
        return std::nullopt;
    };
    // The file a.txt cannot contain x, so the climb stops at the file itself, which exists.
    EXPECT_EQ(si()._existing("~чтец/a.txt/x"), t / "книги" / "a.txt");
    EXPECT_EQ(si()._existing("~чтец"), t / "книги");
    // The first name is expanded and then climbs to an existing folder; the second has no home, so
    // its row repeats the argument as disk and holds null.
    Value named = si().free({"~чтец/нет", "~никто/x"});
    EXPECT_EQ(named[0]["disk"], mount);
    EXPECT_TRUE(named[0]["free"].is_number());
    EXPECT_EQ(json::dumps(named[1]), "{\"path\": \"~никто/x\", \"disk\": \"~никто/x\", \"free\": null}");
    // The real lookup: root's home, and no such user.
    // (Windows has no user database to ask: a name is a folder beside the home.)
    if (!os::WIN) {
        EXPECT_EQ(os::user_home("root"), fs::path("/root"));
        EXPECT_EQ(os::user_home("нет-такого-пользователя"), std::nullopt);
    }
    // A volume that cannot be measured: null, and the measured path as disk.
    c.space = [](const fs::path& p) -> std::uint64_t {
        throw fs::filesystem_error("no medium", p, std::make_error_code(std::errc::no_such_device));
    };
    // The disk shown is the existing folder "книги" and not the missing one asked for, because the
    // climb happens before the measurement fails.
    EXPECT_EQ(json::dumps(si().free({"книги/нет"})),
              "[{\"path\": \"книги/нет\", \"disk\": " + json::dumps(Value((t / "книги").string())) +
                  ", \"free\": null}]");
#ifndef _WIN32
    // A path that is not UTF-8 is shown with U+FFFD for its odd bytes (on
    // Windows the arguments come from the wide command line, always UTF-8).
    EXPECT_EQ(json::dumps(si().free({"книги/\xff\xfe"})),
              "[{\"path\": \"книги/\uFFFD\uFFFD\", \"disk\": " + json::dumps(Value((t / "книги").string())) +
                  ", \"free\": null}]");
#endif
}

// The drive is taken from the text alone, so these cases need no such volume. Both kinds of
// separator work, a server without a share is kept whole, and a single leading separator gives no
// drive.
TEST(SysInfoDrive, DriveAndShareFromThePathText) {
    struct Case {
        std::string path, drive;
    };
    const Case cases[] = {
        {"c:\\Users\\Чтец", "c:"},
        {"C:", "C:"},
        {"\\\\server\\share\\книги", "\\\\server\\share"},
        {"//nas/audio/x", "//nas/audio"},
        {"\\\\server", "\\\\server"},
        {"\\Users", ""},
        {"relative\\x", ""},
    };
    for (const Case& k : cases) EXPECT_EQ(_drive(k.path), k.drive) << k.path;
    // A Context with few members set is enough, because the Windows branch of _mount uses just the
    // path text and calls none of the functions.
    Context c;
    c.win = true;
    c.space = [](const fs::path&) { return std::uint64_t(5); };
    SysInfo si(c);
    // _drive keeps the case as typed, and _mount is the step that raises it, share names included.
    EXPECT_EQ(si._mount("c:\\Users\\x"), "C:");
    EXPECT_EQ(si._mount("\\\\nas\\share\\x"), "\\\\NAS\\SHARE");
}

TEST_F(SysInfoTest, CommandLine) {
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string starts;
    };
    // The first argument must match exactly, so "--HW" and "--freedom" print the usage text with
    // status 1. "--free" alone is valid and gives an empty array. In the last row "--hw" comes
    // second and is measured as a path.
    const Case cases[] = {
        {{}, 1, "Использование: "},
        {{"--HW"}, 1, "Использование: "},
        {{"--freedom"}, 1, "Использование: "},
        {{"--free"}, 0, "[]"},
        {{"--hw", "--free"}, 0, "{\"os\": \"Windows-10-10.0.19045\", "},
        {{"--free", "--hw"}, 0, "[{\"path\": \"--hw\", "},
    };
    c.space = [](const fs::path&) { return std::uint64_t(5); };
    adapters({"Радеон"});
    for (const Case& k : cases) {
        std::vector<std::string> lines;
        host::capture_out([&](std::string_view l) { lines.emplace_back(l); });
        int status = si().cli(k.argv);
        // The capture is taken off before the checks: a failed ASSERT_EQ leaves the test at once,
        // and the handler refers to the local vector lines.
        host::capture_out({});
        EXPECT_EQ(status, k.status);
        // Each command must print exactly one line, the usage text included.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(k.starts, 0), 0u) << lines[0];
        if (k.argv.size() == 2 && k.argv[0] == "--hw") {
            EXPECT_NE(lines[0].find("\"gpus\": [\"Радеон\"]"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace slv::diagnostics::sysinfo
