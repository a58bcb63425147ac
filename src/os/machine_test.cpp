/*
 * Checks the machine probes on two levels. The MachineParse tests feed fixed text and byte buffers
 * to the pure functions in os::parse, so they give the same answers on any system. The Machine
 * tests call the real platform layer and can therefore assert only what holds on every test
 * machine, such as non-empty names and a lower bound for memory. The search path test changes the
 * PATH of the whole process and puts it back before it checks the results.
 */
#include "os/machine.h"
#include "os/os.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/support.h"

namespace slv::os {

using parse::lspci_display;
using parse::name_lines;

// MemTotal stands second here, so the parser has to look past other lines, and a value that is no
// number must give nullopt rather than throw.
TEST(MachineParse, MeminfoAndCpuinfo) {
    const char* meminfo =
        "MemFree:         1234567 kB\n"
        "MemTotal:       16318128 kB\n"
        "MemAvailable:   9000000 kB\n";
    EXPECT_EQ(parse::meminfo_total(meminfo), std::uint64_t(16318128) * 1024);
    EXPECT_EQ(parse::meminfo_total("MemFree: 1 kB\n"), std::nullopt);
    EXPECT_EQ(parse::meminfo_total("MemTotal: lots kB\n"), std::nullopt);

    // The "model" line comes before "model name" and must not match it. The trailing blanks after
    // the name must go, and the second processor's name must not replace the first.
    const char* x86 =
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 158\n"
        "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz  \nstepping\t: 10\n\n"
        "processor\t: 1\nmodel name\t: other\n";
    EXPECT_EQ(parse::cpuinfo_model(x86), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    // Many ARM kernels give no model name at all.
    EXPECT_EQ(parse::cpuinfo_model("processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n"), "");
}

// The host bridge and the network controller have the same quoted layout as the rest, so only the
// class field can keep them out. The last line has empty subsystem fields, which must not disturb
// the first three.
TEST(MachineParse, LspciDisplayControllersOnly) {
    const char* out =
        "00:00.0 \"Host bridge\" \"Intel Corporation\" \"8th Gen Core Processor Host Bridge\" -r07 \"Dell\" \"Device 0869\"\n"
        "00:02.0 \"VGA compatible controller\" \"Intel Corporation\" \"UHD Graphics 630\" -r00 \"Dell\" \"Device 0869\"\n"
        "01:00.0 \"3D controller\" \"NVIDIA Corporation\" \"TU117M [GeForce GTX 1650 Mobile / Max-Q]\" -ra1 \"Dell\" \"Device 0869\"\n"
        "02:00.0 \"Network controller\" \"Intel Corporation\" \"Wi-Fi 6 AX200\" -r1a \"Intel Corporation\" \"Wi-Fi 6 AX200NGW\"\n"
        "03:00.0 \"Display controller\" \"Advanced Micro Devices, Inc. [AMD/ATI]\" \"Navi 10\" \"\" \"\"\n";
    EXPECT_EQ(lspci_display(out), (std::vector<std::string>{
                                      "Intel Corporation UHD Graphics 630",
                                      "NVIDIA Corporation TU117M [GeForce GTX 1650 Mobile / Max-Q]",
                                      "Advanced Micro Devices, Inc. [AMD/ATI] Navi 10"}));
    EXPECT_TRUE(lspci_display("").empty());
}

// Covers "\r\n" line ends, a blank line between names and padding around one; the output order
// must be kept.
TEST(MachineParse, PowerShellVideoControllerList) {
    // Captured from Get-CimInstance Win32_VideoController | ForEach-Object { $_.Name }.
    const char* out = "Parsec Virtual Display Adapter\r\n\r\n  NVIDIA GeForce RTX 3060  \r\nMicrosoft Basic Display Adapter\r\n";
    EXPECT_EQ(name_lines(out), (std::vector<std::string>{"Parsec Virtual Display Adapter", "NVIDIA GeForce RTX 3060",
                                                         "Microsoft Basic Display Adapter"}));
    EXPECT_TRUE(name_lines(" \r\n\r\n").empty());
}

TEST(MachineParse, MemoryStatusBuffer) {
    // MEMORYSTATUSEX as GlobalMemoryStatusEx fills it: length, load, then the totals.
    unsigned char raw[64] = {};
    raw[0] = 64;
    raw[4] = 37;  // memory load in percent
    // Total and available differ, so reading the wrong field would show up in the comparison.
    std::uint64_t total = 16ULL << 30, avail = 5ULL << 30;
    // Stores the value little-endian, lowest byte first. 16 GiB is 2^34, so only byte 4 of the
    // field is set: raw[12] becomes 4.
    for (int i = 0; i < 8; ++i) raw[8 + i] = (total >> (8 * i)) & 0xff;
    for (int i = 0; i < 8; ++i) raw[16 + i] = (avail >> (8 * i)) & 0xff;
    std::string_view bytes(reinterpret_cast<const char*>(raw), sizeof raw);
    EXPECT_EQ(parse::memory_status_total(bytes), total);
    // These 16 bytes do contain the whole total, yet the parser refuses any buffer shorter than
    // the full 64 bytes.
    EXPECT_EQ(parse::memory_status_total(bytes.substr(0, 16)), std::nullopt);
}

TEST(MachineParse, RegistryProcessorName) {
    // Writes the low byte of each unit first, the order registry_text puts together again.
    auto utf16le = [](const std::u16string& s) {
        std::string out;
        for (char16_t u : s) {
            out.push_back(char(u & 0xff));
            out.push_back(char(u >> 8));
        }
        return out;
    };
    // REG_SZ with its terminating NUL, as RegQueryValueExW returns it.
    std::string sz = utf16le(u"AMD Ryzen 7 5800X 8-Core Processor             ") + std::string(2, '\0');
    EXPECT_EQ(parse::registry_text(sz, 1), "AMD Ryzen 7 5800X 8-Core Processor");
    EXPECT_EQ(parse::registry_text(utf16le(u"Процессор"), 2), "Процессор");
    // The explicit length keeps the NUL bytes, at which the literal would otherwise end. The type
    // alone must reject the value, since its first unit, 0x0010, is not a terminator.
    EXPECT_EQ(parse::registry_text(std::string("\x10\0\0\0", 4), 4), "");  // a REG_DWORD is no name
}

// Build 22000 is the exact point where the answer turns from "10" to "11". Version 5.1 has no name
// of its own and falls back to "major.minor"; an unknown architecture gives an empty string.
TEST(MachineParse, WindowsNames) {
    struct Case { unsigned major, minor, build; const char* want; } cases[] = {
        {10, 0, 19045, "10"}, {10, 0, 22000, "11"}, {10, 0, 26100, "11"},
        {6, 3, 9600, "8.1"},  {6, 1, 7601, "7"},    {5, 1, 2600, "5.1"},
    };
    for (auto& c : cases) EXPECT_EQ(parse::windows_release(c.major, c.minor, c.build), c.want) << c.build;
    EXPECT_EQ(parse::windows_machine(9), "AMD64");
    EXPECT_EQ(parse::windows_machine(12), "ARM64");
    EXPECT_EQ(parse::windows_machine(0), "x86");
    EXPECT_EQ(parse::windows_machine(0xffff), "");
}

TEST(Machine, RealLayerAnswersOnThisSystem) {
    Platform p = platform();
    EXPECT_EQ(p.system, WIN ? "Windows" : "Linux");
    EXPECT_FALSE(p.release.empty());
    EXPECT_FALSE(p.machine.empty());
    EXPECT_EQ(p.mac_version, "");
    auto mem = total_memory();
    // ASSERT rather than EXPECT, because the next line dereferences the value.
    ASSERT_TRUE(mem);
    EXPECT_GT(*mem, 64ULL << 20);
    EXPECT_TRUE(which(WIN ? "cmd" : "sh"));
    EXPECT_FALSE(which("slv-no-such-program"));
    display_adapters();  // may be empty on a server; must not fail
}

#ifndef _WIN32
// Windows' search with program extensions is in os_win_test.cpp.
TEST(Machine, WhichFollowsTheSearchPath) {
    test::TempDir t;
    fs::path prog = t / "slv-probe";
    test::write_text(prog, "#!/bin/sh\n");
    fs::permissions(prog, fs::perms::owner_all);
    test::write_text(t / "slv-plain", "not a program\n");
    std::string old = os::getenv("PATH").value_or("");
    // The temporary folder goes in front, so it is searched first, while the old entries remain
    // usable.
    os::setenv("PATH", t.path().string() + ":" + old);
    auto hit = which("slv-probe");
    auto plain = which("slv-plain");
    os::setenv("PATH", old);
    EXPECT_EQ(hit, prog);
    EXPECT_FALSE(plain);  // not executable
}
#endif

// Depends on the test binary being built under exactly this name.
TEST(Machine, ProgramDirIsTheTestExecutablesFolder) {
    EXPECT_TRUE(fs::exists(program_dir() / (WIN ? "slv_os_test.exe" : "slv_os_test")));
}

}  // namespace slv::os
