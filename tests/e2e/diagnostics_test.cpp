// The self-check and the machine facts, run as the installer and the panel run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/zip.h"
#include "e2e.h"
#include "os/os.h"
#include "support/support.h"

namespace slv {
namespace {

namespace fs = std::filesystem;

// HOME is the home folder on Linux, USERPROFILE on Windows.
os::RunResult selvarin(const std::vector<std::string>& args, const fs::path& home) {
    return e2e::selvarin(args, {{"HOME", home.string()}, {"USERPROFILE", home.string()}});
}

TEST(DiagnosticsE2E, QuickSelfCheckOfAHealthyInstallation) {
    test::TempDir t{"slv-e2e-selfcheck"};
    const fs::path home = t / "дом";
    const fs::path gigaam = home / "selvarin-models" / "gigaam";
    fs::create_directories(gigaam);
    test::write_text(gigaam / "v3_e2e_rnnt.ckpt", "");
    fs::resize_file(gigaam / "v3_e2e_rnnt.ckpt", 104857600);
    fs::copy_file(test::gigaam_ref_dir() / "cfg1" / "v3_e2e_rnnt_tokenizer.model",
                  gigaam / "v3_e2e_rnnt_tokenizer.model");
    // The second recogniser: its program in the tools folder and its model.
    fs::create_directories(home / "selvarin-tools");
#ifdef _WIN32
    // There a program is an .exe: a small one built for the tests.
    fs::copy_file(test::binary_dir() / "slv_fake_tool.exe", home / "selvarin-tools" / "whisper-cli.exe");
#else
    test::write_text(home / "selvarin-tools" / "whisper-cli", "#!/bin/sh\nexit 0\n");
    fs::permissions(home / "selvarin-tools" / "whisper-cli", fs::perms::owner_all);
#endif
    test::write_text(home / "selvarin-models" / "ggml-large-v3-turbo.bin", "model");
    auto r = selvarin({"--selfcheck", (t / "итог.txt").string(), "--quick"}, home);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Самопроверка: всё работает\n");
    EXPECT_EQ(e2e::text_file(t / "итог.txt").substr(0, 3), "ok\n");
    auto rec = json::parse(test::read_text(home / ".cache" / "selvarin" / "selfcheck" / "last.json"));
    EXPECT_EQ(rec["model"], "files");
    EXPECT_EQ(rec["steps"]["book"], "ok");
}

// A full check loads the model for real. The recogniser's engine is loaded
// after OpenSSL and the book readers have taken thread-specific keys in our
// namespace; its own libraries must not read theirs (that crashed the load).
TEST(DiagnosticsE2E, FullSelfCheckLoadsTheModel) {
    test::TempDir t{"slv-e2e-selfcheck-full"};
    const fs::path home = t / "дом";
    const fs::path gigaam = home / "selvarin-models" / "gigaam";
    fs::create_directories(gigaam);
    const fs::path ref = test::gigaam_ref_dir() / "cfg1";
    fs::copy_file(ref / "v3_e2e_rnnt_tokenizer.model", gigaam / "v3_e2e_rnnt_tokenizer.model");
    e2e::padded_checkpoint(gigaam / "v3_e2e_rnnt.ckpt");
    auto r = selvarin({"--selfcheck", (t / "итог.txt").string(), "--full"}, home);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("Самопроверка: всё работает (модель загрузилась за ", 0), 0u) << r.out;
    auto rec = json::parse(test::read_text(home / ".cache" / "selvarin" / "selfcheck" / "last.json"));
    EXPECT_EQ(rec["steps"]["load"], "ok") << rec.dump();
}

TEST(DiagnosticsE2E, MachineFactsAreOneLineOfJson) {
    test::TempDir t{"slv-e2e-sysinfo"};
    for (auto args : {std::vector<std::string>{"--free", t.path().string(), "нет/такой"}, {"--hw"}}) {
        auto r = selvarin(args, t.path());
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
        auto v = json::parse(r.out);
        if (args[0] == "--free") {
            ASSERT_EQ(v.size(), 2u);
            EXPECT_EQ(v[1]["path"], "нет/такой");
            EXPECT_TRUE(v[0]["free"].is_number_integer());
        } else {
            EXPECT_TRUE(v["line"].is_string());
        }
    }
    // Not a side command: the processing run's parser refuses the option.
    auto r = selvarin({"--hw-please"}, t.path());
    EXPECT_EQ(r.status, 2);
}

TEST(DiagnosticsE2E, SupportPacks) {
    test::TempDir t{"slv-e2e-packs"};
    const fs::path place = t / "места" / "7";
    fs::create_directories(place);
    test::write_text(place / u8"место.json", "{\"t\": 12.5, \"comment\": \"слово не то\"}");
    test::write_text(place / "1.wav", "RIFF");
    auto r = selvarin({"--bug-pack", place.string(), (t / "отчёты").string()}, t / "home");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (t / "отчёты" / "7.zip").string() + "\n");
    EXPECT_FALSE(fs::exists(place));
    EXPECT_TRUE(fs::is_regular_file(t / "отчёты" / "7.zip"));
    // Without DEST the archive stays beside the place folder.
    fs::create_directories(t / "места" / "8");
    test::write_text(t / "места" / "8" / u8"место.json", "{}");
    r = selvarin({"--bug-pack", (t / "места" / "8").string()}, t / "home");
    EXPECT_EQ(r.out, (t / "места" / "8.zip").string() + "\n");

    // A Cyrillic profile: no member names the narrator, in any letter case
    // where the file system ignores it, nor in a JSON text's doubled backslashes.
    const fs::path profile = t / "users" / u8"Мария Иванова";
    fs::create_directories(profile);
    const std::string named = os::WIN ? "МАРИЯ ИВАНОВА" : "Мария Иванова";
    std::string other = profile.string();
    other.replace(other.rfind("Мария Иванова"), std::string("Мария Иванова").size(), named);
    json::Value rec = json::Value::object();
    rec["t"] = 3;
    rec["log"] = (profile / u8"панель.log").string();
    rec["comment"] = "в " + profile.string() + " и " + other;
    test::write_text(profile / u8"панель.log", "открыт " + profile.string() + "\n");
    fs::create_directories(t / "места" / "9");
    test::write_text(t / "места" / "9" / u8"место.json", json::dumps(rec));
    r = selvarin({"--bug-pack", (t / "места" / "9").string()}, profile);
    ASSERT_EQ(r.status, 0) << r.err;
    {
        auto a = zip::Archive::open(t / "места" / "9.zip");
        for (const std::string& m : {"место.json", "README.txt", "журнал (конец).txt"}) {
            const std::string text = a.read(m);
            EXPECT_EQ(text.find("Мария"), std::string::npos) << m << ": " << text;
            EXPECT_EQ(text.find(named), std::string::npos) << m << ": " << text;
        }
        EXPECT_NE(a.read("README.txt").find("в ~ и ~"), std::string::npos) << a.read("README.txt");
    }

    r = selvarin({"--debug-pack", (t / "нет" / u8"база").string(), "", (t / "отладка.zip").string()}, t / "home");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (t / "отладка.zip").string() + "\n");
    EXPECT_TRUE(fs::is_regular_file(t / "отладка.zip"));
    std::string readme = zip::Archive::open(t / "отладка.zip").read("README.txt");
    EXPECT_NE(readme.find("\nВерсия: ?\n"), std::string::npos) << readme;
}

}  // namespace
}  // namespace slv
