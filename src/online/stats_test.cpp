/*
 * Runs the statistics operations against a temporary folder, with the clock, endpoint, rename and
 * machine probes replaced by a fixture. A test writes queue, consent or settings files, sets what
 * the fakes answer, calls an operation on a newly made Stats, and then checks the returned line,
 * the recorded posts and the files left behind. State passes from one call to the next through
 * those files and the fixture's fields, so a test can play a failed send and its retry in turn.
 * Many are tables of cases that clear the relevant file before each round.
 */
#include "online/stats.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "host/out.h"
#include "support/support.h"

namespace slv::online::stats {
namespace {

using namespace std::chrono_literals;
using test::read_text;
using test::write_text;

// Keeps the object's own order, so a comparison checks the order of members as well as their
// names.
std::vector<std::string> keys(const Value& v) {
    std::vector<std::string> out;
    for (auto& [k, _] : v.items()) out.push_back(k);
    return out;
}

// The upper bound is left out: (0, 80) gives the 80 lines numbered 0 to 79.
std::string numbered_lines(int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += "{\"e\": \"x\", \"n\": " + std::to_string(i) + "}\n";
    return out;
}

// The statistics side in a temporary folder, with a fake clock, endpoint and probes.
class StatsTest : public ::testing::Test {
protected:
    // Declared first because the paths below are built from it, and so also destroyed after them.
    test::TempDir t{"slv-stats"};
    fs::path root = t / "app", dir = t / "stats", home = t / "home";
    // Stands still unless a fake sleep moves it. Files a test writes are slightly newer than this,
    // which makes their age negative and so fresh.
    fs::file_time_type clock = fs::file_time_type::clock::now();
    std::vector<double> sleeps;
    // Called after each fake wait with the number of waits so far, starting at 1, so a test can
    // change the folder in the middle of the lock loop.
    std::function<void(int)> on_sleep;
    struct Post {
        std::string url;
        Value body;
    };
    std::vector<Post> posts;
    Reply answer{200, ""};
    // Runs after the post is recorded and before the answer is returned: the moment at which the
    // panel may append or the transport may throw.
    std::function<void()> during_post;
    // Exactly 16 times 1073741824 bytes, so the expected ram_gb is 16 without rounding.
    std::string mem = "17179869184", chip = "Intel(R) Core(TM) i5-9400F CPU @ 2.90GHz";
    os::Platform platform{"Windows", "10", "AMD64", "Intel64 Family 6 Model 158 Stepping 10, GenuineIntel", ""};
    std::string smi = "NVIDIA GeForce RTX 3060, 12288";
    std::vector<std::string> adapters;
    // Count the probe calls, which shows whether an answer came from the cache or from the right
    // source.
    int smi_runs = 0, adapter_runs = 0;
    // A real move by default; tests put in one that refuses or one that takes notes.
    std::function<void(const fs::path&, const fs::path&)> rename = [](const fs::path& a, const fs::path& b) {
        fs::rename(a, b);
    };
    std::vector<std::string> out;

    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(dir);
        fs::create_directories(home);
        host::capture_out([this](std::string_view s) { out.emplace_back(s); });
    }
    // The capture function points to this fixture, so it must be taken away before the fixture is
    // gone.
    void TearDown() override { host::capture_out({}); }

    // The functions read the fixture's fields when called, so a test may change an answer after
    // the Stats object was made. APPDATA stays unset, which puts the third consent candidate under
    // the temporary home.
    Context context() {
        Context s;
        s.root = root;
        s.dir = dir;
        s.home = home;
        s.url = "https://stats.example/";
        s.now = [this] { return clock; };
        s.sleep = [this](double secs) {
            sleeps.push_back(secs);
            // Waiting makes the lock file older, as it would in a real run.
            clock += std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(secs));
            if (on_sleep) on_sleep(int(sleeps.size()));
        };
        s.post = [this](const std::string& url, const Value& body) {
            posts.push_back({url, body});
            if (during_post) during_post();
            return answer;
        };
        s.rename = [this](const fs::path& a, const fs::path& b) { rename(a, b); };
        s.platform = [this] { return platform; };
        s.win_env = [this] { return std::pair(mem, chip); };
        s.nvidia_smi = [this] {
            ++smi_runs;
            return smi;
        };
        s.adapters = [this] {
            ++adapter_runs;
            return adapters;
        };
        return s;
    }
    // A new object each time: nothing can be remembered between calls except through files and the
    // fixture.
    Stats st() { return Stats(context()); }

    // The numbers follow the order in which _reaper_id tries the candidates.
    fs::path extstate(int candidate) {
        if (candidate == 1) return home / "Library/Application Support/REAPER/reaper-extstate.ini";
        if (candidate == 2) return home / ".config/REAPER/reaper-extstate.ini";
        return home / "REAPER/reaper-extstate.ini";
    }
    void put(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        write_text(p, text);
    }
    // Uses the second candidate and puts another section before ours, so the usual case also
    // covers finding the section.
    void consent(const std::string& id = "inst-42") {
        put(extstate(2), "[REAPER]\nx=1\n[Selvarin]\nstats_ok=1\nstats_id=" + id + "\n");
    }
    // Sets the file's time relative to the fake clock; a negative value puts it in the future.
    void age(const fs::path& p, std::chrono::seconds s) { fs::last_write_time(p, clock - s); }
};

// ---- Consent and installation id ----

TEST_F(StatsTest, ConsentIsReadFromTheFirstCandidateThatDecides) {
    // An empty optional is an expected result too: with an id there must be no reason, and the
    // other way round.
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::string>> files;
        std::optional<std::string> appdata;
        std::optional<std::string> id, reason;
    } cases[] = {
        {"no file at all", {}, {}, {}, "нет номера установки"},
        {"consent without id, then a later candidate with both",
         {{2, "[Selvarin]\nstats_ok=1\nstats_id=\n"}, {3, "[Selvarin]\nstats_ok=1\nstats_id=abc\n"}}, {}, "abc", {}},
        {"first existing file has no section",
         {{1, "[REAPER]\nstats_ok=1\n"}, {2, "[Selvarin]\nstats_ok=1\nstats_id=abc\n"}}, {}, {}, "нет согласия"},
        {"blanks around the equals sign", {{2, "[Selvarin]\nstats_ok = 1\nstats_id=abc\n"}}, {}, {}, "нет согласия"},
        {"section name in another case", {{2, "[selvarin]\nstats_ok=1\nstats_id=abc\n"}}, {}, {}, "нет согласия"},
        {"text after the bracket", {{2, "[Selvarin] x\nstats_ok=1\nstats_id=abc\n"}}, {}, {}, "нет согласия"},
        {"byte-order mark hides the header", {{2, "\xEF\xBB\xBF[Selvarin]\nstats_ok=1\nstats_id=abc\n"}}, {}, {},
         "нет согласия"},
        {"lines before the first header", {{2, "stats_ok=1\nstats_id=abc\n"}}, {}, {}, "нет согласия"},
        {"CR line ends, a repeated section adds, blanks around the line",
         {{1, "[Selvarin]\r  stats_ok=1  \r[Other]\rstats_id=no\r[Selvarin]\rstats_id=id7\r"}}, {}, "id7", {}},
        {"consent withdrawn", {{2, "[Selvarin]\nstats_ok=0\nstats_id=abc\n"}}, {}, {}, "нет согласия"},
        {"APPDATA names the third candidate's folder", {{3, ""}}, "APPDATA", {}, "нет номера установки"},
        {"the id is kept exactly, bad bytes replaced", {{3, "[Selvarin]\nstats_ok=1\nstats_id= a=\xff\n"}}, {},
         " a=\xEF\xBF\xBD", {}},
    };
    for (const auto& c : cases) {
        // A file left from the case before could decide this one, so the home folder starts empty.
        fs::remove_all(home);
        fs::create_directories(home);
        for (auto& [n, text] : c.files) put(extstate(n), text);
        Context s = context();
        // The text in the table is just a flag. The empty file this case puts under home would
        // give "no consent" if it were read, so getting "roam" shows that the APPDATA folder took
        // its place.
        if (c.appdata) {
            s.appdata = (t / "roaming").string();
            put(t / "roaming/REAPER/reaper-extstate.ini", "[Selvarin]\nstats_ok=1\nstats_id=roam\n");
        }
        auto [id, reason] = Stats(s)._reaper_id();
        if (c.appdata) {
            EXPECT_EQ(id, "roam") << c.what;
            continue;
        }
        EXPECT_EQ(id, c.id) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
}

TEST_F(StatsTest, AnyIdIsTheStoredOneOrFreshRandomHex) {
    // Without consent each call makes its own id. Eight random bytes make the two all but certain
    // to differ.
    std::string a = st()._any_id(), b = st()._any_id();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);
    consent("mine");
    EXPECT_EQ(st()._any_id(), "mine");
}

TEST_F(StatsTest, UnreadableConsentFileIsAnError) {
    // The path exists but can't be read as a file, so the search neither skips it nor takes it for
    // a refusal; the error reaches the caller.
    fs::create_directories(extstate(2));  // a folder of that name
    EXPECT_THROW(st()._reaper_id(), std::exception);
}

// ---- Settings and the endpoint address ----

TEST_F(StatsTest, EndpointAddressFromSettingsElseBuiltIn) {
    // Null means no settings file at all. The others are broken TOML, an empty address, an entry
    // that is no table, and a usable address, the one case that wins over the built-in one.
    struct Case { const char* settings; const char* want; } cases[] = {
        {nullptr, "https://stats.example/"},
        {"[stats\nurl = ", "https://stats.example/"},
        {"[stats]\nurl = \"\"\n", "https://stats.example/"},
        {"stats = 3\n", "https://stats.example/"},
        {"[stats]\nurl = \"https://mine.example/s\"\n", "https://mine.example/s"},
    };
    for (const auto& c : cases) {
        fs::remove(root / "settings.toml");
        if (c.settings) write_text(root / "settings.toml", c.settings);
        posts.clear();
        // check() posts without consent or a queue, so it is the shortest way to see which address
        // is used.
        st().check();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].url, c.want) << (c.settings ? c.settings : "(none)");
    }
}

// ---- Computer description ----

TEST_F(StatsTest, ComputerDescriptionMembersAndMemoryRounding) {
    Value e = st().env();
    // Comparing the text fixes the order of members and the kind of each value, so 16 can't turn
    // into 16.0 or "16".
    EXPECT_EQ(json::dumps(e),
              "{\"os\": \"win\", \"osv\": \"10\", \"arch\": \"AMD64\", \"chip\": \"Intel(R) Core(TM) i5-9400F CPU @ "
              "2.90GHz\", \"ram_gb\": 16, \"form\": \"reaper\", \"second_opinion\": false}");
    // The first two are 2.5 and 3.5 GB and round to the even numbers 2 and 4. One byte short of a
    // gigabyte still gives 1, and text that isn't all digits gives null.
    struct Case { std::string mem; Value want; } mems[] = {
        {"2684354560", 2}, {"3758096384", 4}, {"", nullptr}, {"16 GB", nullptr}, {"1073741823", 1},
    };
    for (const auto& c : mems) {
        mem = c.mem;
        EXPECT_EQ(st().env()["ram_gb"], c.want) << c.mem;
    }
    // An empty processor name from the probe makes the platform's own description step in.
    chip = "";
    EXPECT_EQ(st().env()["chip"], platform.processor);
    platform = {"Darwin", "23.1.0", "arm64", "arm", "14.1"};
    EXPECT_EQ(st().env()["os"], "mac");
    EXPECT_EQ(st().env()["osv"], "14.1");
    // With no Mac version the kernel release is what remains.
    platform = {"Darwin", "23.1.0", "arm64", "arm", ""};
    EXPECT_EQ(st().env()["osv"], "23.1.0");
    platform = {"Linux", "6.1.0-13-amd64", "x86_64", "", ""};
    EXPECT_EQ(st().env()["os"], "linux");
    // Names that are not UTF-8 still make a description that can be sent.
    platform = {"Linux", "6.1\xff", "x86_64", "", ""};
    chip = "CPU\xfe";
    EXPECT_EQ(json::dumps(st().env()["osv"]), "\"6.1\xEF\xBF\xBD\"");
    EXPECT_EQ(st().env()["chip"], "CPU\xEF\xBF\xBD");
}

TEST_F(StatsTest, SecondOpinionIsTheSettingsTruth) {
    // Follows Python's idea of truth: zero, an empty string and an empty list are false, a
    // non-empty string is true. A missing key and an unreadable file are false as well.
    struct Case { const char* settings; bool want; } cases[] = {
        {"[report]\nsecond_opinion = true\n", true},  {"[report]\nsecond_opinion = false\n", false},
        {"[report]\nsecond_opinion = 0\n", false},    {"[report]\nsecond_opinion = \"да\"\n", true},
        {"[report]\nsecond_opinion = \"\"\n", false}, {"[report]\nsecond_opinion = []\n", false},
        {"[report]\nother = 1\n", false},             {"not toml [", false},
    };
    for (const auto& c : cases) {
        write_text(root / "settings.toml", c.settings);
        EXPECT_EQ(st().env()["second_opinion"], c.want) << c.settings;
        toml::table cfg = toml::table{{"report", toml::table{{"second_opinion", c.want}}}};
        EXPECT_EQ(st().env(&cfg)["second_opinion"], c.want);  // the caller's settings win
    }
}

TEST_F(StatsTest, NvidiaSmiAnswerGivesNameAndMemory) {
    // Covers rounding of halves both ways, a comma inside a name, a second card that is ignored, a
    // memory that is no number, and an error sentence. That sentence has no comma, so it becomes
    // neither a name nor a size.
    struct Case { std::string smi; std::string name; Value vram; } cases[] = {
        {"NVIDIA GeForce RTX 3060, 12288", "NVIDIA GeForce RTX 3060", 12},
        {"Card, 1536", "Card", 2},
        {"Card, 2560", "Card", 2},
        {"Card, 3584", "Card", 4},
        {"Quadro, Max-Q, 8192", "Quadro, Max-Q", 8},
        {"First, 4096\nSecond, 24576", "First", 4},
        {"Card, [N/A]", "Card", nullptr},
        {"NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.", "", nullptr},
    };
    // Would show up as the name if the code wrongly fell back to the adapters.
    adapters = {"Other adapter"};
    for (const auto& c : cases) {
        // A fresh cache would answer with the previous case's card.
        fs::remove(dir / "gpu.json");
        smi = c.smi;
        Value g = st().gpu();
        EXPECT_EQ(keys(g), (std::vector<std::string>{"gpu", "vram_gb"}));
        EXPECT_EQ(g["gpu"], c.name) << c.smi;
        EXPECT_EQ(g["vram_gb"], c.vram) << c.smi;
    }
    EXPECT_EQ(adapter_runs, 0);  // any nvidia-smi answer settles it
}

TEST_F(StatsTest, DisplayAdapterChosenWhenNvidiaSmiIsSilent) {
    smi = "";
    // Lower-case "virtual" is not on the skip list, and a basic adapter is used when nothing else
    // is there. The last two check the cut at 64 characters: the Cyrillic word and its blank take
    // 11, which leaves 53 of the 60 letters, though in bytes the text is longer.
    struct Case { std::vector<std::string> names; std::string want; } cases[] = {
        {{"Parsec Virtual Display Adapter", "AMD Radeon RX 6600"}, "AMD Radeon RX 6600"},
        {{"Microsoft Basic Display Adapter"}, "Microsoft Basic Display Adapter"},
        {{"Microsoft Remote Display Adapter", "Some virtual card"}, "Some virtual card"},
        {{}, ""},
        {{std::string(70, 'A')}, std::string(64, 'A')},
        {{"Видеокарта " + std::string(60, 'x')}, "Видеокарта " + std::string(53, 'x')},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "gpu.json");
        adapters = c.names;
        Value g = st().gpu();
        EXPECT_EQ(g["gpu"], c.want);
        EXPECT_EQ(g["vram_gb"], nullptr);
    }
}

TEST_F(StatsTest, GpuDescriptionIsCachedForAWeek) {
    Value first = st().gpu();
    // Written as one compact object, the same members the call returned.
    EXPECT_EQ(read_text(dir / "gpu.json"), "{\"gpu\": \"NVIDIA GeForce RTX 3060\", \"vram_gb\": 12}");
    EXPECT_EQ(smi_runs, 1);
    // The file is returned as it is, unchecked, while fresh.
    write_text(dir / "gpu.json", "{\"gpu\": \"кэш\", \"extra\": 1}");
    // One second under a week is fresh, and so is a time in the future; exactly a week is not, as
    // the limit itself is excluded.
    struct Case { std::chrono::seconds age; bool fresh; } ages[] = {
        {604799s, true}, {-3600s, true}, {604800s, false},
    };
    for (const auto& c : ages) {
        // Put back for each round because a stale round overwrites it with the probed card.
        write_text(dir / "gpu.json", "{\"gpu\": \"кэш\", \"extra\": 1}");
        age(dir / "gpu.json", c.age);
        int before = smi_runs;
        Value g = st().gpu();
        EXPECT_EQ(g["gpu"], c.fresh ? "кэш" : "NVIDIA GeForce RTX 3060") << c.age.count();
        EXPECT_EQ(smi_runs - before, c.fresh ? 0 : 1);
    }
    // Text that doesn't parse and JSON that is no object are both probed again and replaced, even
    // though the file is fresh.
    for (const char* bad : {"not json", "[1, 2]"}) {
        write_text(dir / "gpu.json", bad);
        EXPECT_EQ(st().gpu()["gpu"], "NVIDIA GeForce RTX 3060") << bad;
        EXPECT_EQ(read_text(dir / "gpu.json"), "{\"gpu\": \"NVIDIA GeForce RTX 3060\", \"vram_gb\": 12}");
    }
    // A probe that found nothing is cached too; a folder that is gone is not made.
    smi = "";
    fs::remove(dir / "gpu.json");
    EXPECT_EQ(st().gpu()["gpu"], "");
    EXPECT_EQ(read_text(dir / "gpu.json"), "{\"gpu\": \"\", \"vram_gb\": null}");
    fs::remove_all(dir);
    EXPECT_EQ(st().gpu()["gpu"], "");
    EXPECT_FALSE(fs::exists(dir));
}

// ---- Sending events ----

TEST_F(StatsTest, SendRefusesWithoutAddressOrConsentAndTouchesNothing) {
    write_text(dir / "queue.jsonl", "{\"e\": \"start\"}\n");
    Context s = context();
    // Set on a copy of the context, so the later st() calls have an address again and fail for the
    // next reason.
    s.url = "";
    EXPECT_EQ(Stats(s).send(), "адрес приёмника не задан");
    EXPECT_EQ(st().send(), "нет номера установки");
    put(extstate(2), "[Selvarin]\nstats_ok=0\nstats_id=x\n");
    EXPECT_EQ(st().send(), "нет согласия");
    EXPECT_TRUE(posts.empty());
    // The refusals came before the rename and the lock, so the queue is untouched and neither a
    // work file nor a lock appears.
    EXPECT_EQ(read_text(dir / "queue.jsonl"), "{\"e\": \"start\"}\n");
    EXPECT_FALSE(fs::exists(dir / "queue.jsonl.sending"));
    EXPECT_FALSE(fs::exists(dir / "send.lock"));
}

TEST_F(StatsTest, NothingToSend) {
    consent();
    EXPECT_EQ(st().send(), "нечего отправлять");
    // An empty queue must not cost a run of the card query.
    EXPECT_EQ(smi_runs, 0);
    // An empty line, a cut object, an array and plain text: none is an event. With the cut line in
    // the work file there is still nothing to send, so both files are dropped.
    write_text(dir / "queue.jsonl", "\n{\"e\": \n[1]\nnot json\n");
    write_text(dir / "queue.jsonl.sending", "{cut");
    EXPECT_EQ(st().send(), "нечего отправлять");
    EXPECT_TRUE(posts.empty());
    // Also proves that the lock was released and that no card cache was written.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(StatsTest, AcceptedSendCarriesIdEnvironmentAndEvents) {
    consent();
    // An integer 1, which must arrive as true in the posted description.
    write_text(root / "settings.toml", "[report]\nsecond_opinion = 1\n");
    // The "start" event gets both card members, the "install" event keeps its own card name and
    // gets just the memory, and "run" gets neither. The last line holds a Unicode line separator
    // and a next-line character inside a string, which must not split it.
    write_text(dir / "queue.jsonl",
               "{\"e\": \"start\", \"v\": \"1.2\"}\r\n{\"e\": \"install\", \"gpu\": \"своя\"}\n"
               "{\"e\": \"run\", \"t\": \"строка\xE2\x80\xA8разрыв\xC2\x85и\"}\n");
    answer = {200, "{\"latest\": \"1.3\", \"note\": \"новая\"}"};
    EXPECT_EQ(st().send(), "отправлено событий: 3");
    ASSERT_EQ(posts.size(), 1u);
    const Value& b = posts[0].body;
    EXPECT_EQ(keys(b), (std::vector<std::string>{"id", "env", "events"}));
    EXPECT_EQ(b["id"], "inst-42");
    // The posted description is the one env() gives by itself, although _send hands over settings
    // it has already loaded.
    EXPECT_EQ(b["env"], st().env());
    EXPECT_EQ(b["env"]["second_opinion"], true);
    EXPECT_EQ(json::dumps(b["events"]),
              "[{\"e\": \"start\", \"v\": \"1.2\", \"gpu\": \"NVIDIA GeForce RTX 3060\", \"vram_gb\": 12}, "
              "{\"e\": \"install\", \"gpu\": \"своя\", \"vram_gb\": 12}, "
              "{\"e\": \"run\", \"t\": \"строка\xE2\x80\xA8разрыв\xC2\x85и\"}]");
    EXPECT_EQ(read_text(dir / "latest.json"), "{\"latest\": \"1.3\", \"note\": \"новая\"}");
    EXPECT_FALSE(fs::exists(dir / "queue.jsonl.sending"));
    EXPECT_FALSE(fs::exists(dir / "send.lock"));
    // The second description above doesn't ask for the card, so the one run belongs to the send.
    EXPECT_EQ(smi_runs, 1);
}

TEST_F(StatsTest, EmptyGpuNameAddsNothing) {
    consent();
    // The adapter list is empty as well, so the card's name is "" and no members are added, not
    // even a null memory.
    smi = "";
    write_text(dir / "queue.jsonl", "{\"e\": \"start\"}\n");
    st().send();
    EXPECT_EQ(json::dumps(posts.at(0).body["events"]), "[{\"e\": \"start\"}]");
}

TEST_F(StatsTest, AcceptedSendWithoutUsableReplyKeepsLatest) {
    consent();
    write_text(dir / "latest.json", "{\"latest\": \"1.0\"}");
    // Empty, malformed, not an object, and "latest" empty or null: the send still counts as
    // accepted and the version known before stays.
    for (const char* reply : {"", "not json", "[1]", "{\"latest\": \"\"}", "{\"latest\": null}"}) {
        write_text(dir / "queue.jsonl", "{\"e\": \"a\"}\n");
        answer = {200, reply};
        EXPECT_EQ(st().send(), "отправлено событий: 1") << reply;
        EXPECT_FALSE(fs::exists(dir / "queue.jsonl.sending"));
        EXPECT_EQ(read_text(dir / "latest.json"), "{\"latest\": \"1.0\"}");
    }
}

TEST_F(StatsTest, TheLast2000LinesGoAndFailedOnesWaitForTheNextSend) {
    consent();
    write_text(dir / "queue.jsonl", numbered_lines(0, 1000) + "broken\n" + numbered_lines(1001, 2500));
    answer = {500, ""};
    EXPECT_EQ(st().send(), "не отправилось (код 500), попробую позже");
    const Value& ev = posts.at(0).body["events"];
    ASSERT_EQ(ev.size(), 1999u);  // the broken line uses up a place
    EXPECT_EQ(ev[0]["n"], 500);
    EXPECT_EQ(ev[1998]["n"], 2499);
    // The broken line keeps its place in the window and in the work file.
    // The work file is written as text: CR LF on Windows.
    EXPECT_EQ(read_text(dir / "queue.jsonl.sending"),
              text_mode(numbered_lines(500, 1000) + "broken\n" + numbered_lines(1001, 2500)));
    EXPECT_FALSE(fs::exists(dir / "queue.jsonl"));

    // A retry with 800 new lines: the last 1200 kept ones, then the new ones.
    write_text(dir / "queue.jsonl", numbered_lines(5000, 5800));
    // Code 0 is handled like any other code that isn't 200.
    answer = {0, ""};
    EXPECT_EQ(st().send(), "не отправилось (код 0), попробую позже");
    const Value& ev2 = posts.at(1).body["events"];
    ASSERT_EQ(ev2.size(), 2000u);
    // The work file's 2000 lines and 800 new ones make 2800, so the first 800 fall out: 500 + 800
    // = 1300. The broken line was among them, which is why the count is now the full 2000.
    EXPECT_EQ(ev2[0]["n"], 1300);
    EXPECT_EQ(ev2[1199]["n"], 2499);
    EXPECT_EQ(ev2[1200]["n"], 5000);
    EXPECT_EQ(read_text(dir / "queue.jsonl.sending"), text_mode(numbered_lines(1300, 2500) + numbered_lines(5000, 5800)));
    EXPECT_FALSE(fs::exists(dir / "queue.jsonl.sending.new"));

    // No new queue this time: the work file alone is sent again, and removed once accepted.
    answer = {200, ""};
    EXPECT_EQ(st().send(), "отправлено событий: 2000");
    EXPECT_FALSE(fs::exists(dir / "queue.jsonl.sending"));
}

TEST_F(StatsTest, LinesAppendedDuringTheSendWaitInANewQueue) {
    consent();
    // Accepted and refused sends differ in what happens to the work file, but neither may touch
    // the new queue.
    for (int code : {200, 503}) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_text(dir / "queue.jsonl", "{\"e\": \"old\"}\n");
        answer = {code, ""};
        // The queue has been renamed by now, so this creates a new file, as the panel's append
        // would.
        during_post = [this] { write_text(dir / "queue.jsonl", "{\"e\": \"during\"}\n"); };
        st().send();
        EXPECT_EQ(read_text(dir / "queue.jsonl"), "{\"e\": \"during\"}\n") << code;
        EXPECT_EQ(fs::exists(dir / "queue.jsonl.sending"), code != 200);
    }
}

TEST_F(StatsTest, LeftOverSecondWorkFileKeepsItsLines) {
    consent();
    write_text(dir / "queue.jsonl.sending", "{\"e\": \"a\"}\n");
    // Has no line end. Each file is split by itself, so "b" and "c" don't run together.
    write_text(dir / "queue.jsonl.sending.new", "{\"e\": \"b\"}");  // left by a killed send
    write_text(dir / "queue.jsonl", "{\"e\": \"c\"}\n");
    answer = {500, ""};
    st().send();
    // Oldest first: the first work file, the left-over second one, then the queue.
    EXPECT_EQ(json::dumps(posts.at(0).body["events"]), "[{\"e\": \"a\"}, {\"e\": \"b\"}, {\"e\": \"c\"}]");
    EXPECT_EQ(read_text(dir / "queue.jsonl.sending"), text_mode("{\"e\": \"a\"}\n{\"e\": \"b\"}\n{\"e\": \"c\"}\n"));
}

TEST_F(StatsTest, LockHeldByAnotherSender) {
    consent();
    write_text(dir / "queue.jsonl", "{\"e\": \"a\"}\n");
    // A live lock that stays: thirty waits of two seconds, then give up.
    write_text(dir / "send.lock", "");
    // Even after sixty seconds of waiting the lock is 70 seconds old, still under the limit of
    // 120, so it is never taken over.
    age(dir / "send.lock", 10s);
    EXPECT_EQ(st().send(), "другая отправка ещё идёт");
    EXPECT_EQ(sleeps, std::vector<double>(30, 2.0));
    EXPECT_TRUE(posts.empty());
    EXPECT_TRUE(fs::exists(dir / "send.lock"));
    // The queue is renamed only under the lock, so giving up leaves it in place.
    EXPECT_TRUE(fs::exists(dir / "queue.jsonl"));

    // The other sender finishes during the third wait.
    sleeps.clear();
    // The clock has moved on by a minute, so the lock's age is set again from the new time.
    age(dir / "send.lock", 10s);
    on_sleep = [this](int n) {
        if (n == 3) fs::remove(dir / "send.lock");
    };
    EXPECT_EQ(st().send(), "отправлено событий: 1");
    // The fourth attempt creates the lock, so there is no further wait.
    EXPECT_EQ(sleeps.size(), 3u);
    EXPECT_FALSE(fs::exists(dir / "send.lock"));
}

TEST_F(StatsTest, AbandonedLockIsTakenOverAtOnce) {
    consent();
    write_text(dir / "queue.jsonl", "{\"e\": \"a\"}\n");
    write_text(dir / "send.lock", "");
    // One second over the limit, so it is removed and the next attempt follows without a sleep.
    age(dir / "send.lock", 121s);
    EXPECT_EQ(st().send(), "отправлено событий: 1");
    EXPECT_TRUE(sleeps.empty());
    EXPECT_FALSE(fs::exists(dir / "send.lock"));
}

TEST_F(StatsTest, LockIsRemovedWhenTheSendFails) {
    consent();
    write_text(dir / "queue.jsonl", "{\"e\": \"a\"}\n");
    // Stands for any exception out of the transport. It must reach the caller, but not leave the
    // lock to hold up the next sender.
    during_post = [] { throw std::runtime_error("boom"); };
    EXPECT_THROW(st().send(), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "send.lock"));
    // The queue was just renamed, not rewritten, so its bytes are compared without text_mode.
    EXPECT_EQ(read_text(dir / "queue.jsonl.sending"), "{\"e\": \"a\"}\n");
}

TEST_F(StatsTest, QueueLinesEndOnlyAtLineFeeds) {
    // A lone CR, vertical tab, form feed and the Unicode line ends stay inside a line; a bad byte
    // is replaced. The string literals are split after \x0b because a following "c" would be read
    // as another hex digit.
    struct Case { std::string text; std::vector<std::string> want; } cases[] = {
        {"", {}},
        {"a\n", {"a"}},
        {"a\r\n\nb", {"a", "", "b"}},
        {"a\rb\x0b" "c\x0c\n", {"a\rb\x0b" "c\x0c"}},
        {"x\xE2\x80\xA8y\xE2\x80\xA9z\xC2\x85w\n", {"x\xE2\x80\xA8y\xE2\x80\xA9z\xC2\x85w"}},
        {"bad\xff\n", {"bad\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) EXPECT_EQ(queue_lines(c.text), c.want);
}

// ---- Reports ----

TEST_F(StatsTest, ReportsWithNothingToSend) {
    EXPECT_EQ(st().report(), "нечего отправлять");
    write_text(dir / "reports.jsonl", "{\"r\": 1}\n");
    Context s = context();
    s.url = "";
    EXPECT_EQ(Stats(s).report(), "нечего отправлять");
    // Without an address the file isn't even moved to the work name.
    EXPECT_TRUE(fs::exists(dir / "reports.jsonl"));
    // Neither line is an object, so the work file is deleted without a post.
    write_text(dir / "reports.jsonl", "broken\n[2]\n");
    EXPECT_EQ(st().report(), "нечего отправлять");
    EXPECT_TRUE(posts.empty());
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(StatsTest, ReportsGoInWindowsOf50AndWaitWhenRefused) {
    write_text(dir / "reports.jsonl.sending", numbered_lines(0, 80));
    answer = {502, ""};
    EXPECT_EQ(st().report(), "не отправилось (код 502), попробую позже");
    // A refusal leaves the file as it was, all 80 lines of it, so the text is compared without
    // text_mode.
    EXPECT_EQ(read_text(dir / "reports.jsonl.sending"), numbered_lines(0, 80));
    // Later reports join the end of the work file; the next try sends its last 50.
    write_text(dir / "reports.jsonl", numbered_lines(80, 90));
    answer = {200, "ignored"};
    EXPECT_EQ(st().report(), "отправлено отчётов: 50");
    const Value& b = posts.at(1).body;
    EXPECT_EQ(keys(b), (std::vector<std::string>{"id", "env", "events"}));
    // 80 waiting and 10 new lines make 90, so the last 50 run from 40 to 89.
    EXPECT_EQ(b["events"][0]["n"], 40);
    EXPECT_EQ(b["events"][49]["n"], 89);
    EXPECT_EQ(b["events"][0]["gpu"], "NVIDIA GeForce RTX 3060");
    // Reports get the card's name but, unlike start events, not its memory.
    EXPECT_FALSE(b["events"][0].contains("vram_gb"));
    // After an accepted batch the work file goes as a whole, including the 40 lines before the
    // window.
    EXPECT_FALSE(fs::exists(dir / "reports.jsonl.sending"));
    EXPECT_FALSE(fs::exists(dir / "reports.jsonl"));
}

TEST_F(StatsTest, ReportsGoWithoutConsentUnderARandomId) {
    write_text(dir / "reports.jsonl", "{\"r\": 1, \"gpu\": \"своя\"}\n");
    answer = {500, ""};
    st().report();
    // Sends the same report again from the work file, under a newly drawn id.
    st().report();
    ASSERT_EQ(posts.size(), 2u);
    std::string a = posts[0].body["id"], b = posts[1].body["id"];
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, b);
    EXPECT_EQ(posts[0].body["events"][0]["gpu"], "своя");
    consent("mine");
    // Together with the removed cache this makes the card's name empty, and the report still has
    // the name it came with.
    smi = "";
    fs::remove(dir / "gpu.json");
    answer = {200, ""};
    st().report();
    EXPECT_EQ(posts[2].body["id"], "mine");
    EXPECT_EQ(posts[2].body["events"][0]["gpu"], "своя");
}

TEST_F(StatsTest, ReportHeldOpenElsewhereIsLeftWholeForTheNextRun) {
    // As on Windows while the panel holds the file: it can't be moved, and
    // it must not be emptied either, or what the panel appends meanwhile is lost.
    smi = "";
    rename = [](const fs::path& a, const fs::path&) {
        throw fs::filesystem_error("in use", a, std::make_error_code(std::errc::permission_denied));
    };
    for (bool had_work : {false, true}) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (had_work) write_text(dir / "reports.jsonl.sending", "{\"r\": 1}\n");
        write_text(dir / "reports.jsonl", "{\"r\": 2}\n");
        // The refusal comes from the rename hook and must turn into a line for the user, not an
        // exception.
        EXPECT_EQ(st().report(), "файл занят");
        EXPECT_EQ(read_text(dir / "reports.jsonl"), "{\"r\": 2}\n");
        EXPECT_EQ(fs::exists(dir / "reports.jsonl.sending"), had_work);
        // Counts the files to show that no side file was left and that no card cache was written,
        // since the card is asked only after the hand-over.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), had_work ? 2 : 1);
    }
    EXPECT_TRUE(posts.empty());
    rename = [](const fs::path& a, const fs::path& b) { fs::rename(a, b); };
    // With the move working again, the report that waited and the refused one go together, older
    // first.
    EXPECT_EQ(st().report(), "отправлено отчётов: 2");
    EXPECT_EQ(json::dumps(posts.at(0).body["events"]), "[{\"r\": 1}, {\"r\": 2}]");
    EXPECT_FALSE(fs::exists(dir / "reports.jsonl"));
    EXPECT_FALSE(fs::exists(dir / "reports.jsonl.sending"));
}

TEST_F(StatsTest, ReportHandOverMovesTheFileInOneStep) {
    std::vector<std::pair<fs::path, fs::path>> moves;
    // Notes each hand-over and then really moves the file, so the rest of the run goes on as
    // usual.
    rename = [&](const fs::path& a, const fs::path& b) {
        moves.push_back({a, b});
        fs::rename(a, b);
    };
    smi = "";
    write_text(dir / "reports.jsonl.sending", "{\"r\": 1}");  // no final line end
    write_text(dir / "reports.jsonl", "{\"r\": 2}\n");
    answer = {500, ""};
    st().report();
    // One move is enough even with reports waiting: the new file goes to a side name and its lines
    // are then joined to the work file.
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, dir / "reports.jsonl");
    EXPECT_FALSE(fs::exists(dir / "reports.jsonl"));
    // The missing line end is added in the rewrite, so the two reports don't share a line.
    EXPECT_EQ(read_text(dir / "reports.jsonl.sending"), text_mode("{\"r\": 1}\n{\"r\": 2}\n"));
    EXPECT_EQ(json::dumps(posts[0].body["events"]), "[{\"r\": 1}, {\"r\": 2}]");
}

// ---- Endpoint check ----

TEST_F(StatsTest, CheckAsksForTheLatestVersion) {
    answer = {200, "{\"latest\": \"2.1\", \"msg\": \"ё\"}"};
    EXPECT_EQ(st().check(), "последняя версия: 2.1");
    // The whole body: no description and no events, just the fixed id.
    EXPECT_EQ(json::dumps(posts.at(0).body), "{\"id\": \"00000000\", \"events\": []}");
    EXPECT_EQ(read_text(dir / "latest.json"), "{\"latest\": \"2.1\", \"msg\": \"ё\"}");
    // A missing version gives a question mark, an unreadable or non-object reply its own line, and
    // a code other than 200 is shown as it is.
    struct Case { Reply r; const char* line; } cases[] = {
        {{200, ""}, "последняя версия: ?"},
        {{200, "{\"other\": 1}"}, "последняя версия: ?"},
        {{200, "<html>"}, "непонятный ответ"},
        {{200, "[\"2.2\"]"}, "непонятный ответ"},
        {{404, ""}, "не вышло (код 404)"},
        {{0, ""}, "не вышло (код 0)"},
    };
    for (const auto& c : cases) {
        answer = c.r;
        EXPECT_EQ(st().check(), c.line) << c.r.text;
        // None of these replies may replace the version stored by the first check.
        EXPECT_EQ(read_text(dir / "latest.json"), "{\"latest\": \"2.1\", \"msg\": \"ё\"}");
    }
    // A version that is no string is shown as its JSON text.
    answer = {200, "{\"latest\": 3}"};
    EXPECT_EQ(st().check(), "последняя версия: 3");
    // check() itself doesn't make the folder; the command line does that before calling it.
    fs::remove_all(dir);
    answer = {200, "{\"latest\": \"4\"}"};
    EXPECT_EQ(st().check(), "непонятный ответ");  // latest.json can't be written
    Context s = context();
    s.url = "";
    EXPECT_EQ(Stats(s).check(), "адрес не задан");
}

// ---- Command line ----

TEST_F(StatsTest, CommandLineUsage) {
    fs::remove_all(dir);
    // No argument, a word in the wrong case, and extra arguments after valid words all get the
    // usage line.
    for (const auto& argv : std::vector<std::vector<std::string>>{{}, {"Check"}, {"check", "x"}, {"env", "-v"}}) {
        out.clear();
        EXPECT_EQ(st().cli(argv), 2);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NE(out[0].find("--stats"), std::string::npos);
    }
    // A wrong command must not create the statistics folder.
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(posts.empty());
}

TEST_F(StatsTest, CommandLineEnvPrintsOneIndentedObject) {
    fs::remove_all(dir);
    EXPECT_EQ(st().cli({"env"}), 0);
    ASSERT_EQ(out.size(), 1u);
    // The card's members come after the description's, and the indent is one blank.
    EXPECT_EQ(out[0],
              "{\n \"os\": \"win\",\n \"osv\": \"10\",\n \"arch\": \"AMD64\",\n"
              " \"chip\": \"Intel(R) Core(TM) i5-9400F CPU @ 2.90GHz\",\n \"ram_gb\": 16,\n \"form\": \"reaper\",\n"
              " \"second_opinion\": false,\n \"gpu\": \"NVIDIA GeForce RTX 3060\",\n \"vram_gb\": 12\n}");
    // The card is still printed although its cache had nowhere to go.
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(StatsTest, CommandLineCheckAlsoSendsWaitingReports) {
    // The folder must come back through the command itself, or latest.json couldn't be written.
    fs::remove_all(dir);
    answer = {200, "{\"latest\": \"1.9\"}"};
    EXPECT_EQ(st().cli({"check"}), 0);
    // With no reports waiting there is one line, not a second one saying that nothing was sent.
    EXPECT_EQ(out, (std::vector<std::string>{"последняя версия: 1.9"}));
    // A work file from an earlier run is enough to make check send reports too.
    write_text(dir / "reports.jsonl.sending", "{\"r\": 1}\n");
    out.clear();
    EXPECT_EQ(st().cli({"check"}), 0);
    EXPECT_EQ(out, (std::vector<std::string>{"последняя версия: 1.9", "отправлено отчётов: 1"}));
    consent();
    write_text(dir / "queue.jsonl", "{\"e\": \"a\"}\n");
    answer = {500, ""};
    out.clear();
    // Code 0 although the endpoint refused: the failure is told in the printed line.
    EXPECT_EQ(st().cli({"send"}), 0);
    EXPECT_EQ(out, (std::vector<std::string>{"не отправилось (код 500), попробую позже"}));
    out.clear();
    EXPECT_EQ(st().cli({"report"}), 0);
    // The only report was accepted during the check above, so asking for it directly finds
    // nothing.
    EXPECT_EQ(out, (std::vector<std::string>{"нечего отправлять"}));
}

}  // namespace
}  // namespace slv::online::stats
