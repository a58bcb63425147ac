/*
 * Checks which files the debug pack picks, what it calls them and what the finished archive holds.
 * Each test fills temporary home, program, book and run folders and passes DebugPack a context
 * that points at them, with a fixed clock and platform. Selection is tested through files() alone;
 * the archive tests call pack() and read the ZIP back. Console output is caught in a vector for
 * comparison.
 */
#include "diagnostics/debugpack.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/zip.h"
#include "host/out.h"
#include "support/support.h"

namespace slv::diagnostics::debugpack {
namespace {

using test::read_text;
using test::write_text;

class DebugPackTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it in order of declaration.
    test::TempDir t{"slv-debugpack"};
    fs::path home = t / "home", root = t / "app", books = t / "книги", run = t / "сохранение";
    fs::path cache = home / ".cache" / "selvarin";
    Context c;
    std::vector<std::string> printed;

    void SetUp() override {
        for (const fs::path& d : {cache, root, books, run / u8"сборка"}) fs::create_directories(d);
        c.home = home;
        c.root = root;
        // This is 2025-12-26 10:40 UTC.
        c.now = [] { return std::int64_t(1766745600); };
        c.platform = [] { return os::Platform{"Windows", "11", "AMD64", "", ""}; };
        host::capture_out([this](std::string_view l) { printed.emplace_back(l); });
    }
    // The sink set in SetUp holds this, so it has to go before the fixture does.
    void TearDown() override { host::capture_out({}); }
    std::vector<std::string> names(const std::string& base, const std::string& run_) const {
        std::vector<std::string> out;
        for (auto& [n, _] : DebugPack(c, os::WIN).files(base, run_)) out.push_back(n);
        return out;
    }
};

TEST_F(DebugPackTest, Groups) {
    // Sound files, another base name and "Состояние.lua" with a capital must be left out. Where
    // the file system ignores case, the capital one lands in the existing "состояние.lua", so the
    // expected list holds there too.
    for (const char* f : {"запись отчёт.txt", "запись данные.json", "запись.wav", "запись отчёт.wav", "запись 2 отчёт.txt",
                          "состояние.lua", "Состояние.lua", "запись итог.TSV", "другая отчёт.txt"})
        write_text(books / u8path(f), "x");
    // The line ending must not spoil the fingerprint: the caches below are found through it.
    write_text(books / u8"запись отпечаток.txt", "0123456789abcdef\r\n");
    // notes.txt has a text extension but is not one of the fixed names taken from the run folder.
    for (const char* f : {"сборка-карта.tsv", "log", "hw.json", "notes.txt"}) write_text(run / u8path(f), "x");
    for (const char* f : {"x.tsv", "hw.json", "a.wav"}) write_text(run / u8"сборка" / u8path(f), "x");
    // Created out of order on purpose of the check: the result follows the order of kinds in
    // files(), and the absent whisper cache is passed over.
    for (const char* k : {"stutters", "gigaam", "orphans"}) write_text(cache / ("0123456789abcdef." + std::string(k) + ".json"), "[]");
    write_text(root / "settings.toml", "");
    write_text(cache / u8"ошибка панели.txt", "e");
    const std::string base = (books / u8"запись").string();
    // Digits sort before Cyrillic letters in UTF-8, so "запись 2 отчёт.txt" leads its group.
    EXPECT_EQ(names(base, run.string()),
              (std::vector<std::string>{
                  "проверка/запись 2 отчёт.txt", "проверка/запись данные.json", "проверка/запись итог.TSV",
                  "проверка/запись отпечаток.txt", "проверка/запись отчёт.txt", "проверка/состояние.lua",
                  "сохранение/сборка-карта.tsv", "сохранение/log", "сохранение/hw.json",
                  // the assembly's own hw.json would take the same name
                  "сохранение/сборка/hw.json", "сохранение/x.tsv",
                  "распознано/0123456789abcdef.gigaam.json", "распознано/0123456789abcdef.orphans.json",
                  "распознано/0123456789abcdef.stutters.json", "settings.toml", "ошибка панели.txt"}));
    // Empty or folderless arguments give nothing of their group.
    EXPECT_EQ(names("", ""), (std::vector<std::string>{"settings.toml", "ошибка панели.txt"}));
    EXPECT_EQ(names("запись", (t / "нет").string()), (std::vector<std::string>{"settings.toml", "ошибка панели.txt"}));
}

TEST_F(DebugPackTest, LimitsAndFingerprints) {
    write_text(books / "a x.txt", "");
    // Exactly LIMIT bytes still pass; one byte more, as in "a y.txt", does not.
    fs::resize_file(books / "a x.txt", LIMIT);
    write_text(books / "a y.txt", "");
    fs::resize_file(books / "a y.txt", LIMIT + 1);
    write_text(root / "settings.toml", "");
    // Over the limit as well, yet expected in the list, since settings have no size limit.
    fs::resize_file(root / "settings.toml", LIMIT + 1);
    // Two runs of one recording, one fingerprint that is no fingerprint.
    write_text(books / u8"a отпечаток.txt", "0123456789abcdef\n");
    write_text(books / u8"a 2 отпечаток.txt", "0123456789abcdef");
    // Taken as a text file, but its content must not turn into a cache name.
    write_text(books / u8"a 3 отпечаток.txt", "../../home/секрет");
    write_text(books / u8"a 4 отпечаток.txt", "\xFF\xFE");
    write_text(cache / "0123456789abcdef.whisper.json", "[]");
    // The two good fingerprints are equal and bring the whisper cache in once.
    EXPECT_EQ(names((books / "a").string(), ""),
              (std::vector<std::string>{"проверка/a 2 отпечаток.txt", "проверка/a 3 отпечаток.txt",
                                        "проверка/a 4 отпечаток.txt", "проверка/a x.txt", "проверка/a отпечаток.txt",
                                        "распознано/0123456789abcdef.whisper.json", "settings.toml"}));
    EXPECT_TRUE(_text(books / "a x.txt"));
    EXPECT_FALSE(_text(books / "a y.txt"));
    EXPECT_FALSE(_text(books));
}

TEST_F(DebugPackTest, ArchiveMasksTextAndKeepsBytes) {
    const std::string h = home.string();
    // The byte order mark and the CRLF must survive the masking, and only the home path turns into
    // "~".
    write_text(books / u8"a отчёт.txt", "\xEF\xBB\xBFпуть " + h + "/x\r\n");
    write_text(books / u8"a журнал.log", "\xCF\xF3\xF2\xFC " + h);  // cp1251, not UTF-8
    write_text(run / "log", "ok");
    // The upper-case extension still means a file, and its folder "out" doesn't exist yet.
    std::string z = DebugPack(c, os::WIN).pack((books / "a").string(), run.string(), (t / "out" / "pack.ZIP").string());
    EXPECT_EQ(z, (t / "out" / "pack.ZIP").string());
    EXPECT_EQ(printed, (std::vector<std::string>{z}));
    EXPECT_FALSE(fs::exists(u8path(z + ".part")));
    auto a = zip::Archive::open(u8path(z), zip::Names::strict);
    EXPECT_EQ(a.names(), (std::vector<std::string>{"проверка/a журнал.log", "проверка/a отчёт.txt", "сохранение/log",
                                                   "README.txt"}));
    EXPECT_EQ(a.read("проверка/a отчёт.txt"), "\xEF\xBB\xBFпуть ~/x\r\n");
    EXPECT_EQ(a.read("проверка/a журнал.log"), "\xCF\xF3\xF2\xFC " + h);
    std::string readme = a.read("README.txt");
    // Compared up to the collection time only, because that line depends on the local time zone.
    EXPECT_EQ(readme.substr(0, readme.find("Собрано: ")),
              "Селварин: файлы для отладки (без звука)\nВерсия: ?\nСистема: Windows-11-AMD64\n");
    EXPECT_EQ(readme.substr(readme.find("\n\nФайлы:")),
              "\n\nФайлы:\n  проверка/a журнал.log\n  проверка/a отчёт.txt\n  сохранение/log\n");
    // A folder as ZIP: the archive named by the time, the folder made.
    z = DebugPack(c, os::WIN).pack("", "", (t / "новая").string(), "3.0");
    EXPECT_EQ(u8path(z).parent_path(), t / "новая");
    // The local date is the 25th, 26th or 27th depending on the time zone, so the prefix stops
    // after the first digit of the day.
    EXPECT_EQ(u8path(z).filename().string().rfind("Селварин отладка 2025-12-2", 0), 0u) << z;
    auto only = zip::Archive::open(u8path(z));
    EXPECT_EQ(only.names(), (std::vector<std::string>{"README.txt"}));
    std::string r = only.read("README.txt");
    // With no members the README ends right after the list's heading.
    EXPECT_EQ(r.substr(r.size() - std::string("\nФайлы:\n").size()), "\nФайлы:\n");
    EXPECT_NE(r.find("Версия: 3.0\n"), std::string::npos);
    // A target folder that cannot be made.
    write_text(t / "файл", "x");
    // The parent of the target is a regular file, so no folder can be made there.
    EXPECT_THROW(DebugPack(c, os::WIN).pack("", "", (t / "файл" / "a.zip").string()), UserError);
    // A member that goes before it is read: nothing under the final name.
    write_text(books / u8"a отчёт.txt", "x");
    // The clock serves as a hook. With an explicit .zip target, pack() first asks the time after
    // files() has made its list and before any source is read, so the file vanishes exactly in
    // between.
    c.now = [&] {
        fs::remove(books / u8"a отчёт.txt");
        return std::int64_t(1766745600);
    };
    EXPECT_THROW(DebugPack(c, os::WIN).pack((books / "a").string(), "", (t / "b.zip").string()), UserError);
    EXPECT_FALSE(fs::exists(t / "b.zip"));
    EXPECT_FALSE(fs::exists(t / "b.zip.part"));
}

TEST_F(DebugPackTest, WindowsBaseSplitsAtEitherSlash) {
    write_text(books / u8"a отчёт.txt", "x");
    // The flag is passed by hand, so both ways of splitting run on any system. The fixture has no
    // settings file here, so the count covers the check run's files alone.
    auto count = [&](bool win, const std::string& base) { return DebugPack(c, win).files(base, "").size(); };
    EXPECT_EQ(count(true, books.string() + "\\a"), 1u);
    EXPECT_EQ(count(true, books.string() + "/a"), 1u);
    EXPECT_EQ(count(false, books.string() + "\\a"), 0u);  // a backslash is part of a name here
}

}  // namespace
}  // namespace slv::diagnostics::debugpack
