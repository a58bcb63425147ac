/*
 * Runs the bug-report pack against a temporary home, installation folder and run folder, then
 * reads the finished archive back to check its members' names, order and text. The fixture fills a
 * Context with fixed answers (clock, memory, platform, no nvidia-smi) and captures printed lines.
 * A test changes those answers, writes its input files and the place record, and then packs.
 * Packing removes the place folder, so a test that packs again must first create the folder and
 * its record anew. The BugPackParts tests call the helpers for reading, word windows, times, log
 * tails and book passages directly, without the fixture.
 */
#include "diagnostics/bugpack.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/files.h"
#include "base/utf.h"
#include "base/zip.h"
#include "book/booktext.h"
#include "host/out.h"
#include "support/support.h"

namespace slv::diagnostics::bugpack {
namespace {

using test::keys;
using test::read_text;
using test::write_text;

std::string member(const fs::path& zip, const std::string& name) { return zip::Archive::open(zip).read(name); }

// A check run's files, the caches and a place folder in a temporary home.
class BugPackTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    test::TempDir t{"slv-bugpack"};
    fs::path home = t / "home", root = t / "app", runs = t / "записи", place = t / "места" / "12";
    // A path prefix rather than a file: tests append endings such as " данные.json" or "
    // книга.txt" to get a run's files.
    std::string base = (runs / u8"глава").string();
    // Tests replace parts of this before packing. run_pack builds a new BugPack from it on each
    // call, so a change counts from the next pack on.
    Context c;
    std::vector<std::string> printed;

    void SetUp() override {
        fs::create_directories(home / ".cache" / "selvarin");
        fs::create_directories(root);
        fs::create_directories(runs);
        fs::create_directories(place);
        c.home = home;
        c.root = root;
        c.now = [] { return std::int64_t(1766745600); };
        c.rename = [](const fs::path& a, const fs::path& b) { fs::rename(a, b); };
        // By default the card query fails as if the program were not installed, so "gpu" is
        // missing unless a test replaces this.
        c.run = [](const std::vector<std::string>&) -> os::RunResult { throw os::ProgramNotFound("no nvidia-smi"); };
        // 16 × 2^30 bytes, which SystemFactsAndGit expects to see as ram_gb 16.0.
        c.total_memory = [] { return std::optional<std::uint64_t>(17179869184ULL); };
        c.platform = [] { return os::Platform{"Windows", "10", "AMD64", "Intel64 Family 6", ""}; };
        // The callback holds a pointer to this fixture, so TearDown has to replace it before the
        // fixture is destroyed.
        host::capture_out([this](std::string_view l) { printed.emplace_back(l); });
    }
    void TearDown() override { host::capture_out({}); }
    void record(const Value& r) { write_text(place / u8"место.json", json::dumps(r)); }
    // The default bounds of 0 count as no bounds, and the window is then laid around t_ itself.
    Value place_record(double t_, double a = 0, double b = 0) {
        Value r = Value::object();
        r["base"] = base;
        r["t"] = t_;
        r["rec_a"] = a;
        r["rec_b"] = b;
        return r;
    }
    // Succeeds only while the place folder holds its record; the folder is gone after a successful
    // call.
    std::string run_pack(const std::optional<std::string>& dest = std::nullopt) {
        return BugPack(c).pack(place.string(), dest);
    }
    // Without a DEST the archive lies beside the place folder and takes its name, so it outlives
    // the folder's removal.
    fs::path zip() const { return t / "места" / "12.zip"; }
};

// Two windows are checked at their edges. Disputed rows are taken within 90 s of t: 125 gives 35
// to 215. Decisions are taken from 30 s before rec_a to 30 s after rec_b: 120 and 130 give 90 to
// 160. Both ends are inclusive.
TEST_F(BugPackTest, WindowAndNinetySecondEdges) {
    record(place_record(125, 120, 130));
    // 35.0 and 215.0 lie on the edges and stay, while 34.99 and 215.01 go. A time with spaces
    // around it still counts as a number, and its row is copied with the spaces. Rows that do not
    // start with a number are dropped, the file's own heading among them.
    write_text(base + " спорные.tsv",
               "t\tref\n35.0\tкрай\n34.99\tдалеко\n215.0\tкрай\r\n215.01\tдалеко\n  125 \tсамо место\nнечисло\n");
    // Spans are kept when they touch the window: [80, 90] ends on its edge and stays, [79, 89.99]
    // does not. Entries with a single time are judged by it. Items that are not lists, are too
    // short or have text for a time are dropped, and a list given as an object counts as empty.
    Value D = json::parse(R"({
        "ops": [[80.0, 90.0, 0.1, "a", "пауза"], [79.0, 89.99], [160.0, 170], [160.01, 170], "x", [1], ["a", "b"]],
        "sounds": [[100, 101]],
        "risky": [[160.0], [160.01]],
        "slips": [[90.0, "x"], [89.99, "y"], ["90", "text"]],
        "missed": {"no": "list"},
        "held": [[125, "a", "b"]],
        "dur_in": 3600,
        "other": 1
    })");
    write_text(base + " данные.json", json::dumps(D));
    run_pack();
    // The heading is the pack's own full column list, whatever heading the file had; the CR after
    // the 215.0 row is gone.
    EXPECT_EQ(member(zip(), "спорные рядом.tsv"),
              "t\tref\thyp\tctx\tsu\tcut\tsent\tps\tprev\twt\tpwt\n35.0\tкрай\n215.0\tкрай\n  125 \tсамо место\n");
    // Compared as text, so key order and the one-space indent matter too. The missing output
    // length appears as null, and the unknown key "other" is not carried over.
    EXPECT_EQ(member(zip(), "решения программы рядом.json"), json::dumps(json::parse(R"J({
        "окно": [90.0, 160.0],
        "ops (начало, конец, пауза, что, вид)": [[80.0, 90.0, 0.1, "a", "пауза"], [160.0, 170]],
        "звуки": [[100, 101]],
        "склейки по голосу": [[160.0]],
        "оговорки": [[90.0, "x"]],
        "пропуски": [],
        "не вырезано, похоже на дубль": [[125, "a", "b"]],
        "длительность записи": 3600,
        "длительность чистовика": null
    })J"), 1));
    // rec_a and rec_b of 0 count as absent.
    fs::create_directories(place);
    // With no rec_a the start falls back to t: 125 − 30 = 95, while the end stays 130 + 30 = 160.
    // The second pack also replaces the archive left by the first.
    record(place_record(125, 0, 130));
    run_pack();
    EXPECT_NE(member(zip(), "решения программы рядом.json").find("[\n  95.0,\n  160.0\n ]"), std::string::npos);
    EXPECT_NE(member(zip(), "README.txt").find("Место: 2:05.0 по проверенной записи; звук 2:05.0 – 2:10.0\n"),
              std::string::npos);
}

// Fills in the optional sources to pin which members appear, in what order and with what text.
// With t = 100 and no sound bounds, the window is 70 to 130.
TEST_F(BugPackTest, RecognitionsIslandsBookAndLogs) {
    Value r = place_record(100);
    // The ⟦ ⟧ marks must not reach the README, which shows the plain sentence.
    r["sent"] = "Он ⟦пошёл⟧ домой.";
    r["prev"] = "";
    r["log"] = (t / "panel.log").string();
    r["comment"] = "";
    // A null status is told as "не решено" and an empty comment as "(нет)"; an empty prev adds no
    // line.
    r["status"] = nullptr;
    r["ref"] = "пошёл";
    r["hyp"] = "пошол";
    r["version"] = "2.1";
    record(r);
    // The line end must be trimmed before the text is used, since it forms the names of the cache
    // files below.
    write_text(base + " отпечаток.txt", "0123456789abcdef\r\n");
    const fs::path cache = home / ".cache" / "selvarin";
    // "да" is in the window and "край" starts right on its edge at 70; "мимо" at 131 is outside.
    // The record without times and the one whose start is text are skipped.
    write_text(cache / "0123456789abcdef.gigaam.json",
               R"([["да", 100.004, 100.5], ["край", 70, 71, "x"], ["мимо", 131, 132], ["два"], ["текст", "100", 101]])");
    // Its only word is far outside the window, so no whisper member is expected: an empty
    // selection makes no file.
    write_text(cache / "0123456789abcdef.whisper.json", R"([["далеко", 500, 501]])");
    // The first island ends at 70, on the window's edge, and stays whole although its words lie
    // earlier. The one starting at 131 goes, the bare 5 is skipped, and an island with no "u" is
    // still kept.
    write_text(cache / "0123456789abcdef.orphans.json",
               R"([{"u": 60, "v": 70, "words": [["кхм", 60, 61]]}, {"u": 131, "v": 140}, 5, {"v": 75}])");
    // The third paragraph matches the sentence. The passage takes two paragraphs on either side of
    // it, so "Последний." is left out.
    book::save_book_text({text::Plain(U"Первый абзац."), text::Heading(U"Глава 2"), text::Plain(U"Он пошёл домой."),
                          text::Plain(U"Потом было утро."), text::Plain(U"Ещё."), text::Plain(U"Последний.")},
                         u8path(base + " книга.txt"));
    // Odd lines end in CR LF and even ones in LF, so the tail must count both as one break each.
    // Of 250 lines the last 200 are 51 to 250.
    std::string log;
    for (int i = 1; i <= 250; ++i) log += "строка " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    write_text(t / "panel.log", log);
    write_text(cache / u8"ошибка панели.txt", "ошибка\n");
    write_text(base + " итог.tsv", "итог\t1\n");
    write_text(root / "settings.toml", "[cuts]\n");
    run_pack();
    auto a = zip::Archive::open(zip(), zip::Names::strict);
    // The record comes last here, after the README. ClipsAndTheArchivePlace shows that clips
    // follow the record.
    EXPECT_EQ(a.names(),
              (std::vector<std::string>{"спорные рядом.tsv", "решения программы рядом.json", "распознано gigaam.tsv",
                                        "островки звука.json", "книга вокруг места.txt", "проверка итог.tsv",
                                        "settings.toml", "журнал (конец).txt", "ошибка панели (конец).txt",
                                        "система.json", "README.txt", "место.json"}));
    // Times are rounded to hundredths (100.004 becomes 100.00), and rows keep the order of the
    // cache file, not of time.
    EXPECT_EQ(a.read("распознано gigaam.tsv"), "начало\tконец\tслово\n100.00\t100.50\tда\n70.00\t71.00\tкрай\n");
    EXPECT_EQ(a.read("островки звука.json"), R"([{"u": 60, "v": 70, "words": [["кхм", 60, 61]]}, {"v": 75}])");
    EXPECT_EQ(a.read("книга вокруг места.txt"), "Первый абзац.\n# Глава 2\nОн пошёл домой.\nПотом было утро.\nЕщё.\n");
    std::string tail = a.read("журнал (конец).txt");
    EXPECT_EQ(tail.rfind("строка 51\n", 0), 0u);
    EXPECT_EQ(tail.substr(tail.size() - std::string("\nстрока 250\n").size()), "\nстрока 250\n");
    // 200 line feeds for 200 lines: the member ends with one, though _tail itself returns none
    // after the last line.
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 200);
    // The file list is sorted apart from the record, which closes it, and does not name the
    // README. Both sound bounds fall back to t, hence 1:40.0 twice.
    EXPECT_EQ(a.read("README.txt"),
              "Селварин: ошибка из правок\n"
              "Версия: 2.1\n"
              "Место: 1:40.0 по проверенной записи; звук 1:40.0 – 1:40.0\n"
              "В книге: «пошёл», услышано: «пошол», решение чтеца: не решено\n"
              "Предложение: Он пошёл домой.\n"
              "\n"
              "Комментарий чтеца:\n"
              "(нет)\n"
              "\n"
              "Файлы: settings.toml, журнал (конец).txt, книга вокруг места.txt, островки звука.json, "
              "ошибка панели (конец).txt, проверка итог.tsv, распознано gigaam.tsv, решения программы рядом.json, "
              "система.json, спорные рядом.tsv, место.json\n");
    EXPECT_FALSE(fs::exists(place));
    EXPECT_EQ(printed, (std::vector<std::string>{zip().string()}));
}

// The record file has to exist but need not be usable. A wrong top-level type, fields of wrong
// types and broken JSON all still give an archive, with t = 0 and so a window of −30 to 30, not
// cut at zero.
TEST_F(BugPackTest, RecordOfOtherTypesKeepsTheDefaults) {
    for (const char* text : {"[1, 2]", "{\"t\": \"сто\", \"base\": 5, \"rec_a\": [1], \"sent\": 7, \"log\": {}}", "{"}) {
        SCOPED_TRACE(text);
        fs::create_directories(place);
        write_text(place / u8"место.json", text);
        run_pack();
        std::string d = member(zip(), "решения программы рядом.json");
        EXPECT_NE(d.find("[\n  -30.0,\n  30.0\n ]"), std::string::npos) << d;
        EXPECT_NE(member(zip(), "README.txt").find("Место: 0:00.0 по проверенной записи"), std::string::npos);
    }
}

TEST_F(BugPackTest, HomeIsMaskedInTextsNotInNamesOrClips) {
    struct Case {
        std::string home, in, out;
        bool fold = false;  // letter case ignored, as on Windows
    };
    // Folding is passed explicitly, so the results do not depend on the system running the test.
    // Matching is by plain text, not by path part, which is why "readers" becomes "~s". A home of
    // "/" masks nothing, or else each slash would turn into "~".
    const Case cases[] = {
        {"C:\\Users\\reader", "C:\\Users\\reader\\Music", "~\\Music"},
        {"C:\\Users\\reader", "C:/Users/reader/x", "~/x"},
        // As a JSON text writes it, backslashes doubled.
        {"C:\\Users\\reader", "C:\\\\Users\\\\reader\\\\x", "~\\\\x"},
        {"C:\\users\\Мария Иванова", "\"C:\\\\users\\\\Мария Иванова\\\\журнал.txt\"", "\"~\\\\журнал.txt\""},
        {"C:\\Users\\reader", "C:\\Users\\readers", "~s"},
        {"C:\\Users\\reader", "c:\\users\\reader", "c:\\users\\reader"},
        {"C:\\Users\\reader", "c:\\users\\reader", "~", true},
        {"C:\\users\\Мария Иванова", "c:/USERS/мария ИВАНОВА/x и C:\\\\Users\\\\МАРИЯ иванова", "~/x и ~", true},
        {"/home/чтец", "/home/чтец/книги и /home/чтец", "~/книги и ~"},
        {"/home/чтец", "/home/ЧТЕЦ", "/home/ЧТЕЦ"},
        {"/", "/home/a/b", "/home/a/b"},
        // A home given with a trailing separator masks as without it.
        {"/home/чтец/", "/home/чтец/panel.log", "~/panel.log"},
        {"C:\\Users\\reader\\", "C:\\Users\\reader\\x", "~\\x"},
    };
    for (const Case& k : cases) EXPECT_EQ(hide(k.in, k.home, k.fold), k.out) << k.in;

    // A Cyrillic profile; on Windows its path has backslashes, which the
    // record's JSON encoding doubles.
    c.home = t / "users" / u8"Мария Иванова";
    fs::create_directories(c.home);
    const std::string h = os::u8text(c.home);
    // The home's path is put into the comment, the log's path, the log's text and a clip, to show
    // where masking applies and where it does not.
    Value r = place_record(10);
    r["comment"] = "лежит в " + h + "/записи";
    r["log"] = os::u8text(c.home / u8"журнал.txt");
    write_text(c.home / u8"журнал.txt", "открыт " + h + "\n");
    record(r);
    const std::string clip = "звук 1.wav";
    // The clip's bytes are the home path itself. They must come back unchanged, because masking
    // would damage sound data.
    write_text(place / u8path(clip), h);
    run_pack();
    auto a = zip::Archive::open(zip());
    EXPECT_NE(a.read("README.txt").find("лежит в ~/записи"), std::string::npos);
    EXPECT_EQ(a.read("журнал (конец).txt"), "открыт ~\n");
    const std::string placed = a.read("место.json");
    EXPECT_EQ(placed.find("Мария"), std::string::npos) << placed;
    EXPECT_NE(placed.find("~/записи"), std::string::npos) << placed;
    EXPECT_EQ(a.read(clip), h);
}

// Clips are regular files ending in .wav in either letter case. The text file, the folder named
// like a clip and the symbolic link are left out.
TEST_F(BugPackTest, ClipsAndTheArchivePlace) {
    record(place_record(1));
    write_text(place / "B.WAV", "b");
    write_text(place / "1.wav", "1");
    write_text(place / "notes.txt", "n");
    fs::create_directories(place / u8"папка.wav");
    // Windows lets only administrators make links: there no link is made.
    if (!os::WIN) fs::create_symlink(t / "elsewhere.wav", place / u8"ссылка.wav");
    write_text(t / "elsewhere.wav", "не отсюда");
    // A trailing separator names the same folder; DEST across volumes.
    c.rename = [](const fs::path& a, const fs::path& b) {
        // Fails just for moves whose source is a .zip, as between volumes, which forces move into
        // copy and removal. Other renames work as usual.
        if (a.extension() == ".zip")
            throw fs::filesystem_error("rename", a, b, std::make_error_code(std::errc::cross_device_link));
        fs::rename(a, b);
    };
    // Neither level of DEST exists yet, so pack has to create both.
    std::string got = BugPack(c).pack(place.string() + "/", (t / "отчёты" / u8"новые").string());
    const fs::path to = t / "отчёты" / u8"новые" / "12.zip";
    EXPECT_EQ(got, to.string());
    EXPECT_EQ(printed, (std::vector<std::string>{to.string()}));
    auto a = zip::Archive::open(to);
    std::vector<std::string> names = a.names();
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"место.json", "1.wav", "B.WAV"}));
    // After the copy nothing may remain at the first place, nor a ".part" file at the new one.
    EXPECT_FALSE(fs::exists(zip()));
    EXPECT_FALSE(fs::exists(u8path(to.string() + ".part")));
    EXPECT_FALSE(fs::exists(place));
    // Removing the place folder must remove the link, not the file it points to.
    EXPECT_TRUE(fs::exists(t / "elsewhere.wav"));
    EXPECT_NE(a.read("README.txt").find("Файлы: 1.wav, B.WAV, решения программы рядом.json, система.json, "
                                        "спорные рядом.tsv, место.json\n"),
              std::string::npos);
}

// "…/12/." names the folder 12: the archive lies beside it, never inside
// the folder that then goes.
TEST_F(BugPackTest, DotSegmentsNameTheSameFolder) {
    for (const std::string tail : {"/.", "/./", "/././"}) {
        SCOPED_TRACE(tail);
        fs::create_directories(place);
        record(place_record(1));
        write_text(place / "1.wav", "1");
        EXPECT_EQ(BugPack(c).pack(place.string() + tail, std::nullopt), zip().string());
        EXPECT_TRUE(zip::Archive::open(zip()).has("1.wav"));
        EXPECT_FALSE(fs::exists(place));
        // Removed so that the next round's checks cannot be met by this round's archive.
        fs::remove(zip());
    }
    // An archive name that would fall inside the folder is refused, nothing deleted.
    fs::create_directories(place / "sub");
    record(place_record(1));
    write_text(place / "1.wav", "1");
    // "sub/.." leads back to the place folder, which does hold a record, so the refusal comes from
    // the archive's position and not from a missing record.
    EXPECT_THROW(BugPack(c).pack((place / "sub").string() + "/..", std::nullopt), UserError);
    EXPECT_EQ(read_text(place / "1.wav"), "1");
    EXPECT_TRUE(fs::exists(place / u8"место.json"));
    EXPECT_EQ(test::names_in(place), (std::vector<std::string>{"1.wav", "sub", "место.json"}));
}

// Tries a folder with sound but no record, a missing folder, the parent of the places and the run
// folder. The record is checked before anything is made: even DEST must not appear.
TEST_F(BugPackTest, FolderWithoutPlaceRecordIsRefusedUntouched) {
    write_text(place / u8"глава.wav", "запись");
    for (const std::string& f : {place.string(), (t / "нет такой").string(), (t / "места").string(), runs.string()}) {
        EXPECT_THROW(BugPack(c).pack(f, (t / "dest").string()), UserError) << f;
    }
    EXPECT_EQ(read_text(place / u8"глава.wav"), "запись");
    EXPECT_FALSE(fs::exists(zip()));
    EXPECT_FALSE(fs::exists(t / "dest"));
    EXPECT_TRUE(printed.empty());
}

TEST_F(BugPackTest, FingerprintMustBeOne) {
    const fs::path cache = home / ".cache" / "selvarin";
    fs::create_directories(cache / "sub");
    // Bait for fingerprints used as paths: "sub/" would lead to this file, and the absolute path
    // below to the next. Their word at 1 s lies in the window around t = 1, so reading either
    // would show up as a member.
    write_text(cache / "sub" / ".gigaam.json", R"([["тайна", 1, 2]])");
    write_text(t / "x.gigaam.json", R"([["тайна", 1, 2]])");
    // The last two fail on form alone: upper-case digits, and 15 digits instead of 16.
    for (const std::string& fp : std::vector<std::string>{"sub/", "../../x", (t / "x").string(), "0123456789ABCDEF", "0123456789abcde"}) {
        SCOPED_TRACE(fp);
        fs::create_directories(place);
        record(place_record(1));
        write_text(base + " отпечаток.txt", fp + "\n");
        run_pack();
        EXPECT_FALSE(zip::Archive::open(zip()).has("распознано gigaam.tsv"));
    }
    EXPECT_EQ(fingerprint(" 0123456789abcdef\r\n"), "0123456789abcdef");
}

TEST(BugPackParts, ReadLoadWordsFmt) {
    test::TempDir t{"slv-bugpack-parts"};
    // The literal is split after \xBF because the letter a would otherwise be read as part of the
    // hexadecimal escape. The invalid byte \xFF comes back as U+FFFD, the three bytes EF BF BD.
    write_text(t / "a.txt", "\xEF\xBB\xBF" "a\r\nb\rc\xFF\n");
    EXPECT_EQ(_read(t / "a.txt"), "\xEF\xBB\xBF" "a\nb\nc\xEF\xBF\xBD\n");
    EXPECT_EQ(_read(t / "missing"), std::nullopt);
    EXPECT_EQ(_read(t.path()), std::nullopt);
    // Unlike _read, _load refuses bad bytes and a byte-order mark. A bare number is a valid
    // document.
    for (auto [text, ok] : {std::pair<std::string, bool>{"", false}, {"{\"a\": [1", false}, {"\"\xFF\"", false},
                            {"\xEF\xBB\xBF[]", false}, {"[]", true}, {"7", true}}) {
        write_text(t / "j.json", text);
        EXPECT_EQ(_load(t / "j.json").has_value(), ok) << text;
    }
    // Starts of exactly 10 and 20 are kept and 9.99 is not. A record needs a numeric start and an
    // end; further fields are carried along.
    Value W = json::parse(R"([["a", 10, 11], ["b", 20], ["c", "15", 16], ["d", 20, 21, "x"], 5, ["e", 9.99, 10]])");
    EXPECT_EQ(_words(&W, 10, 20), json::parse(R"([["a", 10, 11], ["d", 20, 21, "x"]])"));
    EXPECT_EQ(_words(nullptr, 0, 1), Value::array());
    Value obj = json::parse(R"({"a": [1, 2, 3]})");
    EXPECT_EQ(_words(&obj, 0, 10), Value::array());
    struct F {
        Value t;
        std::string want;
    };
    // Rounding to tenths comes before the split into hours, minutes and seconds: 59.96 becomes
    // 60.0 and carries to 1:00.0, never 0:60.0. Negative times show as zero.
    for (const F& f : {F{3600, "1:00:00.0"}, F{-4, "0:00.0"}, F{59.96, "1:00.0"}, F{3599.97, "1:00:00.0"},
                       F{"12.5", "0:12.5"}, F{3725.5, "1:02:05.5"}, F{36000, "10:00:00.0"}, F{5, "0:05.0"},
                       F{75.3, "1:15.3"}, F{750.5, "12:30.5"}})
        EXPECT_EQ(_fmt(f.t), f.want) << f.t;
}

TEST(BugPackParts, TailFromTheEnd) {
    test::TempDir t{"slv-bugpack-tail"};
    std::string big;
    for (int i = 1; i <= 6000; ++i) big += "запись журнала номер " + std::to_string(i) + "\r\n";  // well past one block
    write_text(t / "big.log", big);
    std::string want;
    // The last 200 of 6000 lines start at 5801. They are joined by LF with no break after the
    // last, though the file ends with one.
    for (int i = 5801; i <= 6000; ++i) want += (i > 5801 ? "\n" : "") + ("запись журнала номер " + std::to_string(i));
    EXPECT_EQ(_tail(t / "big.log"), want);
    // A log without line breaks is its own last line.
    const std::string one(3 << 20, 'x');
    write_text(t / "one.log", one);
    EXPECT_EQ(_tail(t / "one.log"), one);
    // A lone CR also ends a line, and empty lines are kept.
    write_text(t / "short.log", "a\rb\n\nc");
    EXPECT_EQ(_tail(t / "short.log"), "a\nb\n\nc");
    EXPECT_EQ(_tail(t.path()), std::nullopt);
    EXPECT_EQ(_tail(t / "missing"), std::nullopt);
}

TEST(BugPackParts, BookPart) {
    test::TempDir t{"slv-bugpack-book"};
    const std::string base = (t / "гл").string();
    EXPECT_EQ(_book_part(base, "Кот"), "");
    // The marker line and the // lines, indented or not, are no paragraphs, but the empty line is
    // one. U+2028 breaks a paragraph in two, so "пёс" and "кот кот" stand apart.
    write_text(base + " книга.txt",
               "#selvarin-book 1\n// помощь\n  // ещё\n\nкот и пёс\nпёс\u2028кот кот\n# Глава\nмышь\nсыр\nконец");
    struct Case {
        std::string sent, want;
    };
    // The passage is the best paragraph with up to two on each side. One shared word of two is
    // enough ("сыр конец"), one of four is not.
    const Case cases[] = {
        {"...", ""},
        {"кот", "\nкот и пёс\nпёс\nкот кот"},                     // first of the best, the empty line stays
        {"кот пёс", "\nкот и пёс\nпёс\nкот кот"},                 // two paragraphs of two: the earlier
        {"Мышь мышь кот", "кот кот\n# Глава\nмышь\nсыр\nконец"},  // repeated words count twice
        {"конец один два три", ""},                                 // one of four words is not enough
        {"сыр конец", "# Глава\nмышь\nсыр\nконец"},                 // cut at the end
    };
    for (const Case& k : cases) EXPECT_EQ(_book_part(base, k.sent), k.want) << k.sent;
}

TEST_F(BugPackTest, SystemFactsAndGit) {
    Value s = BugPack(c)._system();
    EXPECT_EQ(keys(s), (std::vector<std::string>{"os", "machine", "processor", "cpus", "python", "ram_gb", "packages"}));
    EXPECT_EQ(s["ram_gb"], 16.0);
    EXPECT_TRUE(s["packages"].contains("soundfile"));
    // The card query: only a zero status counts; a failed memory query skips it.
    c.run = [](const std::vector<std::string>& argv) {
        EXPECT_EQ(argv, (std::vector<std::string>{"nvidia-smi", "--query-gpu=name,driver_version", "--format=csv,noheader"}));
        // Outer white space is trimmed, while the line break between two cards stays.
        return os::RunResult{0, false, " RTX 3060, 551.23\nRTX 4090, 551.23\n", ""};
    };
    EXPECT_EQ(BugPack(c)._system()["gpu"], "RTX 3060, 551.23\nRTX 4090, 551.23");
    c.total_memory = [] { return std::optional<std::uint64_t>(); };
    EXPECT_FALSE(BugPack(c)._system().contains("gpu"));
    EXPECT_FALSE(BugPack(c)._system().contains("ram_gb"));
    // Memory has to answer again here, otherwise "gpu" would be missing for that reason and the
    // non-zero status would go untested.
    c.total_memory = [] { return std::optional<std::uint64_t>(std::uint64_t(8) << 30); };
    c.run = [](const std::vector<std::string>&) { return os::RunResult{9, false, "error", ""}; };
    EXPECT_FALSE(BugPack(c)._system().contains("gpu"));

    struct G {
        std::optional<std::string> head, ref;
        std::optional<std::string> branch, commit;
    };
    const std::string id = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";
    // A branch is named by the last part of its ref, and a commit by the first 12 characters of
    // its id. A HEAD holding a bare id gives a commit but no branch. When the ref file is missing
    // or blank, the 12 characters come from HEAD's own text.
    const G cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"ref: refs/heads/main\n", id + "\n", "main", id.substr(0, 12)},
        {id + "\n", std::nullopt, std::nullopt, id.substr(0, 12)},
        {"ref: refs/heads/feature/x\n", std::nullopt, "x", "ref: refs/he"},
        {"ref: refs/heads/main\n", "  \n", "main", "ref: refs/he"},
    };
    for (const G& g : cases) {
        // Cleared for each case so that a HEAD or ref from the one before cannot answer.
        fs::remove_all(root / ".git");
        fs::create_directories(root / ".git");
        if (g.head) write_text(root / ".git" / "HEAD", *g.head);
        if (g.ref) {
            fs::create_directories(root / ".git" / "refs" / "heads");
            write_text(root / ".git" / "refs" / "heads" / "main", *g.ref);
        }
        Value r = BugPack(c)._system();
        EXPECT_EQ(r.contains("branch") ? std::optional<std::string>(r["branch"]) : std::nullopt, g.branch);
        EXPECT_EQ(r.contains("commit") ? std::optional<std::string>(r["commit"]) : std::nullopt, g.commit);
    }
}

TEST_F(BugPackTest, NvidiaSmiOnTheSearchPath) {
    // Windows runs no scripts: there a stand-in program prints what
    // SLV_SMI_OUT holds, or hangs when that is "sleep".
    auto smi = [&](const std::string& line, const std::string& script) {
        if (!os::WIN) return test::write_script(t / "bin" / "nvidia-smi", script);
        fs::create_directories(t / "bin");
        // The helper runs twice, so the copy must be allowed to overwrite the first one.
        fs::copy_file(test::binary_dir() / "fakes" / "nvidia-smi.exe", t / "bin" / "nvidia-smi.exe",
                      fs::copy_options::overwrite_existing);
        test::set_env("SLV_SMI_OUT", line);
    };
    smi("GeForce GTX 1650, 537.58", "echo 'GeForce GTX 1650, 537.58'\n");
    test::PathFront path(t / "bin");
    // Only the launcher is the real one; memory stays fixed, since without it the card query would
    // be skipped.
    c.run = real_context().run;
    Value s = BugPack(c)._system();
    // exec puts sleep in the shell's place, so killing the started process ends the wait itself
    // and leaves no child behind. Its 30 s are well past the limit.
    smi("sleep", "exec sleep 30\n");  // killed after 5 s: no "gpu"
    Value slow = BugPack(c)._system();
    if (os::WIN) test::set_env("SLV_SMI_OUT", std::nullopt);
    EXPECT_EQ(s["gpu"], "GeForce GTX 1650, 537.58");
    EXPECT_FALSE(slow.contains("gpu"));
}

}  // namespace
}  // namespace slv::diagnostics::bugpack
