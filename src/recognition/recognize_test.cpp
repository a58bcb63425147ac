// Recognition with its caches: which programs run, which lines are printed in
// which order and which cache files exist afterwards, for every way the two
// checks can end; and the fingerprint with its memo.
#include "recognition/recognize.h"

#include <gtest/gtest.h>


#include "base/jsonfile.h"
#include "base/py.h"
#include "base/utf.h"
#include "recognition/testing.h"

namespace slv::recognition {
namespace {

using testing::Env;
using testing::Lines;
using testing::Tone;

// A recording at 44.1 kHz in stereo, its caches, a logging converter and a
// fake second recogniser steered by environment variables.
class RecognizeTest : public ::testing::Test {
protected:
    // Declared first because members are initialised in order: the paths, the environment and the
    // log names below are all built from box.home.
    testing::Machine box;
    fs::path rec = box.home / "запись.wav", cache = box.home / "cache";
    const std::vector<Tone> tones = {{"раз", 0.5, 0.4}, {"шесть", 1.5, 0.3}, {"три", 2.2, 0.5}};
    Env env{{"WH_LOG", (box.home / "wh.log").string()}, {"WH_JSON", (box.home / "wh.json").string()},
            {"WH_NEED_NG", std::nullopt}, {"WH_STATUS", std::nullopt},
            {"WH_EXTRA", std::nullopt},
            {"FAKE_CALLS", os::WIN ? std::optional(os::u8text(box.home / "ffmpeg.log")) : std::nullopt}};
    std::string h;

    // The recording is written before it is fingerprinted: h is the digest of its bytes, and gf()
    // and wf() build the cache names from it. Writing the recording again with other sound would
    // leave both names pointing at nothing.
    void SetUp() override {
        testing::write_tones(rec, 3, tones, 44100, 2);
        h = fingerprint(rec);
        // On Windows the machine's converter and the stand-in whisper-cli
        // read the same variables.
        if (os::WIN) {
            testing::fake_tool(box.bin(), "whisper-cli", std::nullopt);
        } else {
            // The wrapper appends one line per call and then hands over to the real ffmpeg, so
            // conversions are genuine and still countable through runs().
            testing::write_script(box.bin(), "ffmpeg", "echo \"$*\" >> '" + (box.home / "ffmpeg.log").string() +
                                                           "'\nexec /usr/bin/ffmpeg \"$@\"\n");
            testing::write_script(
                box.bin(), "whisper-cli",
                "echo \"$*\" >> \"$WH_LOG\"\nof=''; ng=0\n"
                "while [ $# -gt 0 ]; do case \"$1\" in -of) of=\"$2\"; shift;; -ng) ng=1;; esac; shift; done\n"
                "echo 'whisper_init_from_file: loading' >&2\necho 'progress = 45%' >&2\n"
                "[ -n \"$WH_EXTRA\" ] && printf '%s\\n' \"$WH_EXTRA\" >&2\n"
                "if [ -n \"$WH_NEED_NG\" ] && [ $ng = 0 ]; then exit 3; fi\n"
                "[ -f \"$WH_JSON\" ] && cp \"$WH_JSON\" \"$of.json\"\n"
                "echo 'whisper_print_progress_callback: progress=100%' >&2\nexit ${WH_STATUS:-0}\n");
        }
        // Four segments with offsets in milliseconds, one for each thing that can happen to a
        // segment: text to be trimmed at the front, blank text, a credit line that cleaning
        // removes, and text to be trimmed at the end. Two words, "Раз" and "три", are left.
        whisper_result(R"({"systeminfo": "x", "transcription": [
            {"timestamps": {}, "offsets": {"from": 480, "to": 1020}, "text": " Раз"},
            {"offsets": {"from": 1500, "to": 1800}, "text": "   "},
            {"offsets": {"from": 2200, "to": 2700}, "text": "Субтитры"},
            {"offsets": {"from": 2700, "to": 2900}, "text": "три "}]})");
    }
    void whisper_result(const std::string& text) { test::write_text(box.home / "wh.json", text); }
    fs::path gf() const { return cache / (h + ".gigaam.json"); }
    fs::path wf() const { return cache / (h + ".whisper.json"); }
    size_t runs(const char* log) const {
        if (!fs::exists(box.home / log)) return 0;
        return py::splitlines(from_utf8(test::read_text(box.home / log))).size();
    }
    static std::vector<std::string> texts(const std::vector<Word>& w) {
        std::vector<std::string> t;
        for (const Word& x : w) t.push_back(x.text);
        return t;
    }
    // The printed lines with the seconds of the timing and model lines blanked.
    static std::vector<std::string> shape(std::vector<std::string> lines) {
        // Everything after the marker is replaced, not just the digits, so an expected line simply
        // ends in "N" with no unit or closing bracket after it.
        for (std::string& l : lines)
            for (std::string p : {"Время: основная проверка ", "Время: вторая проверка ", "(модель за "})
                if (size_t at = l.find(p); at != std::string::npos) l = l.substr(0, at + p.size()) + "N";
        return lines;
    }
    static void expect_no_temp_left(const fs::path& tmp) {
        EXPECT_TRUE(fs::is_empty(tmp)) << tmp;
    }
};

// Left open at the end: tests append the number of cores and the closing bracket.
const std::string CPU_LINE = "Вторая проверка считается на процессоре (Whisper собран только для процессора, потоков: ";

TEST_F(RecognizeTest, FirstRunRecognisesBothAndCachesThem) {
    // Temporary files are sent to a folder of the test's own, so that anything recognize() leaves
    // behind shows up as a non-empty folder at the end.
    Env tmp{{"TMPDIR", (box.home / "tmp").string()}};
    fs::create_directories(box.home / "tmp");
    Lines out;
    Recognized r = recognize(rec, cache, true);
    EXPECT_EQ(texts(r.G), (std::vector<std::string>{"раз", "шесть", "три"}));
    EXPECT_NEAR(r.G[1].start, 1.5, 0.011);
    ASSERT_TRUE(r.W);
    // Cleaned: the credit and the blank segment are gone, the texts trimmed.
    ASSERT_EQ(texts(*r.W), (std::vector<std::string>{"Раз", "три"}));
    // The offsets 480 and 1020 are milliseconds and become 0.48 and 1.02 seconds; the comparison
    // is exact.
    EXPECT_EQ((*r.W)[0].start, 0.48);
    EXPECT_EQ((*r.W)[0].end, 1.02);
    const std::string cores = std::to_string(device::cores());
    EXPECT_EQ(shape(out.lines),
              (std::vector<std::string>{"Основная проверка считается на процессоре (модель за N", "@1.00",
                                        "Время: основная проверка N", "Вторая проверка речи...",
                                        CPU_LINE + cores + ")", "@0.45", "@1.00", "Время: вторая проверка N"}));
    // The caches: the main list rounded, the second list before cleaning.
    EXPECT_EQ(words_from_json(*text::load_json(gf()))->size(), 3u);
    // The credit is still in the file but the blank segment is not, so trimming and dropping
    // blanks come before saving and cleaning comes after. The cleaning is thus repeated on each
    // read, which is why the cached run below yields two words as well.
    EXPECT_EQ(texts(*words_from_json(*text::load_json(wf()))), (std::vector<std::string>{"Раз", "Субтитры", "три"}));
    EXPECT_EQ(runs("ffmpeg.log"), 2u);  // the conversion and the silence detection
    const std::string args = test::read_text(box.home / "wh.log");
    EXPECT_NE(args.find(" -l ru -ml 1 -sow -oj -of "), std::string::npos) << args;
    const std::string sep = os::WIN ? "\\" : "/";
    EXPECT_NE(args.find(sep + "wh -pp -f "), std::string::npos) << args;
    // The newline in the pattern pins the thread count as the last argument. -ng is expected here
    // because the run is on the processor.
    EXPECT_NE(args.find(sep + "a.wav -ng -t " + cores + "\n"), std::string::npos) << args;
    expect_no_temp_left(box.home / "tmp");

    // Again: both caches found, nothing runs, nothing is printed.
    out.lines.clear();
    // Compares against the counters of the first run: two converter calls and one of whisper-cli
    // must stay as they were.
    Recognized again = recognize(box.home / "запись.wav", cache, true);
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(runs("ffmpeg.log"), 2u);
    EXPECT_EQ(runs("wh.log"), 1u);
    EXPECT_EQ(texts(*again.W), (std::vector<std::string>{"Раз", "три"}));
    EXPECT_EQ(texts(again.G), texts(r.G));
    // The same bytes elsewhere find the same caches.
    fs::copy_file(rec, box.home / "copy.wav");
    // The cache name depends on the bytes alone, so a copy under another name leads to the same
    // files.
    EXPECT_EQ(fingerprint(box.home / "copy.wav"), h);
}

// Progress numbers that are no real progress, however long, are passed over.
TEST_F(RecognizeTest, ProgressBeyondFullIsPassedOver) {
    Env extra{{"WH_EXTRA", "progress = 99999999999999999999999%\nprogress = 250%\nprogress = 0070%"}};
    Lines out;
    Recognized r = recognize(rec, cache, true);
    ASSERT_TRUE(r.W);
    std::vector<std::string> progress;
    for (const std::string& l : out.lines)
        if (!l.empty() && l[0] == '@') progress.push_back(l);
    EXPECT_EQ(progress, (std::vector<std::string>{"@1.00", "@0.45", "@0.70", "@1.00"}));
}

TEST_F(RecognizeTest, WhatTheCachesDecide) {
    // The tones in the recording can never be heard as "кэш", so finding this word in G proves
    // that it came from the cache and not from the recogniser.
    const json::Value g = words_to_json({{"кэш", 1.0, 1.5}});
    struct Case {
        const char* name;
        // Contents to put into the two cache files before the run; without a value the file does
        // not exist.
        std::optional<std::string> gcache, wcache;
        bool whisper;
        // Expected numbers of converter calls, of whisper-cli calls and of sounds passed to the
        // main recogniser.
        size_t ffmpeg, whisper_runs, heard;
        std::optional<size_t> w;  // words of W, none when absent
    };
    // The converter counts follow from who needs what. A main check costs two calls, the
    // conversion and the silence detection; a second check alone needs only the conversion, hence
    // 1. An empty list is a valid cache, giving a W that is present with 0 words, whereas
    // truncated text and null count as no cache and the main check is made again.
    const Case cases[] = {
        {"main only, second off: the second cache is not read", json::dumps(g), "[[\"x\", 0, 1]]", false, 0, 0, 0,
         std::nullopt},
        {"second absent: converted, only the second check runs", json::dumps(g), std::nullopt, true, 1, 1, 0, 2},
        {"second cache an empty list: present", json::dumps(g), "[]", true, 0, 0, 0, 0},
        {"main cache truncated: made again", std::string("[[\"кэш\", 1.0"), "[]", true, 2, 0, 1, 0},
        {"main cache null: made again", std::string("null"), std::nullopt, false, 2, 0, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache);
        // The logs are appended to and the heard list grows, so all three are emptied for the
        // counts to belong to this case alone.
        fs::remove(box.home / "ffmpeg.log");
        fs::remove(box.home / "wh.log");
        box.log->heard.clear();
        fs::create_directories(cache);
        if (c.gcache) test::write_text(gf(), *c.gcache);
        if (c.wcache) test::write_text(wf(), *c.wcache);
        Lines out;
        Recognized r = recognize(rec, cache, c.whisper);
        EXPECT_EQ(runs("ffmpeg.log"), c.ffmpeg);
        EXPECT_EQ(runs("wh.log"), c.whisper_runs);
        EXPECT_EQ(box.log->heard.size(), c.heard);
        // Presence is compared apart from size, because an absent W and an empty one mean
        // different things: off or failed against nothing heard.
        EXPECT_EQ(r.W.has_value(), c.w.has_value());
        if (r.W && c.w) {
            EXPECT_EQ(r.W->size(), *c.w);
        }
        // When the main recogniser ran, the bad cache must have been replaced by the three real
        // words; otherwise the cached word must have come through untouched.
        if (c.heard) {
            EXPECT_EQ(words_from_json(*text::load_json(gf()))->size(), 3u);
        } else {
            EXPECT_EQ(texts(r.G), std::vector<std::string>{"кэш"});
        }
    }
}

TEST_F(RecognizeTest, SecondCheckFailuresNeverStopTheRun) {
    const std::string cores = std::to_string(device::cores());
    const std::string gpu = "Вторая проверка считается на видеокарте",
                      forced = "Вторая проверка считается на процессоре (видеокарта не справилась, потоков: " + cores + ")",
                      cpu = CPU_LINE + cores + ")", start = "Вторая проверка речи...";
    // The line printed whenever the second check is given up; only the reason in brackets differs,
    // being an exit code, a missing key in quotes or a message.
    auto gave_up = [](const std::string& why) { return "Вторая проверка речи не получилась (" + why + "), продолжаю без неё"; };
    struct Case {
        const char* name;
        bool gpu_build;
        // Values for WH_NEED_NG and WH_STATUS and the contents of the result file. Without a value
        // the variable is unset or the file is absent.
        std::optional<std::string> need_ng, status, result;
        bool program = true;
        std::vector<std::string> lines;
        bool ok;
    };
    // Read before the loop, which deletes and rewrites wh.json for every case.
    const std::string good = test::read_text(box.home / "wh.json");
    const Case cases[] = {
        {"graphics card fails, processor succeeds", true, "1", std::nullopt, good, true,
         {start, gpu, "@0.45", "Вторая проверка на видеокарте не получилась (код 3), считаю на процессоре", forced,
          "@0.45", "@1.00", "Время: вторая проверка N"},
         true},
        {"processor build fails", false, std::nullopt, "3", good, true,
         {start, cpu, "@0.45", "@1.00", gave_up("код 3")}, false},
        {"both attempts fail", true, std::nullopt, "5", good, true,
         {start, gpu, "@0.45", "@1.00", "Вторая проверка на видеокарте не получилась (код 5), считаю на процессоре",
          forced, "@0.45", "@1.00", gave_up("код 5")},
         false},
        {"no result file", false, std::nullopt, std::nullopt, std::nullopt, true,
         {start, cpu, "@0.45", "@1.00", gave_up("код 0")}, false},
        {"an empty object", false, std::nullopt, std::nullopt, "{}", true,
         {start, cpu, "@0.45", "@1.00", gave_up("код 0")}, false},
        {"no transcription", false, std::nullopt, std::nullopt, "{\"result\": 1}", true,
         {start, cpu, "@0.45", "@1.00", gave_up("'transcription'")}, false},
        {"a segment without offsets", false, std::nullopt, std::nullopt, "{\"transcription\": [{\"text\": \"а\"}]}",
         true, {start, cpu, "@0.45", "@1.00", gave_up("'offsets'")}, false},
        {"a list of the wrong kind", false, std::nullopt, std::nullopt, "{\"transcription\": {\"text\": 1}}", true,
         {start, cpu, "@0.45", "@1.00", gave_up("«transcription» не список")}, false},
        {"an offset that is no number", false, std::nullopt, std::nullopt,
         "{\"transcription\": [{\"text\": \"а\", \"offsets\": {\"from\": \"1\", \"to\": 2}}]}", true,
         {start, cpu, "@0.45", "@1.00", gave_up("«from» не число")}, false},
        {"program missing", false, std::nullopt, std::nullopt, good, false,
         {start, cpu, gave_up("Программа не найдена: whisper-cli")}, false},
    };
    // Kept because the loop deletes the program for each case. The shell line at its head is cut
    // off before the text goes back to write_script, which is given the body alone, as in SetUp.
    const std::string script = os::WIN ? "" : test::read_text(box.bin() / "whisper-cli");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache);
        fs::create_directories(cache);
        // With the main words cached the main check does not run, so the printed lines are those
        // of the second check only.
        text::save_json(gf(), words_to_json({{"кэш", 1.0, 1.5}}));
        fs::remove(device::MARKER());
        // The marker file decides which device is announced first: with "nvidia" in it the run
        // starts on the graphics card, without it on the processor. It is removed at the start of
        // each case, or a processor case would inherit it from the one before.
        if (c.gpu_build) {
            fs::create_directories(device::MARKER().parent_path());
            test::write_text(device::MARKER(), "nvidia");
            testing::fake_program(box.bin(), "nvidia-smi", "exit 1\n", "1\n");
        }
        Env e{{"WH_NEED_NG", c.need_ng}, {"WH_STATUS", c.status}};
        fs::remove(box.home / "wh.json");
        if (c.result) test::write_text(box.home / "wh.json", *c.result);
        // Removed in every case and put back only where the case wants it, so that "program
        // missing" really finds none.
        fs::remove(testing::program_file(box.bin(), "whisper-cli"));
        if (c.program && os::WIN) testing::fake_tool(box.bin(), "whisper-cli", std::nullopt);
        if (c.program && !os::WIN)
            testing::write_script(box.bin(), "whisper-cli", script.substr(std::string("#!/bin/sh\n").size()));
        Lines out;
        Recognized r = recognize(rec, cache, true);
        EXPECT_EQ(shape(out.lines), c.lines);
        EXPECT_EQ(r.W.has_value(), c.ok);
        // A failed second check must leave no cache, for an existing one would be taken as the
        // answer next time and the check would not be tried again.
        EXPECT_EQ(fs::exists(wf()), c.ok);
        EXPECT_EQ(texts(r.G), std::vector<std::string>{"кэш"});
    }
    // The second-check cache cannot be saved: the list is dropped as well.
    fs::remove_all(cache);
    fs::create_directories(wf() / "x");
    test::write_text(box.home / "wh.json", good);
    fs::remove(device::MARKER());
    Lines out;
    Recognized r = recognize(rec, cache, true);
    EXPECT_FALSE(r.W);
    ASSERT_FALSE(out.lines.empty());
    EXPECT_EQ(out.lines.back().rfind("Вторая проверка речи не получилась (", 0), 0u) << out.lines.back();
    EXPECT_TRUE(fs::exists(gf()));
}

TEST_F(RecognizeTest, FailuresThatEndTheRun) {
    Env tmp{{"TMPDIR", (box.home / "tmp").string()}};
    fs::create_directories(box.home / "tmp");
    Lines out;
    // The main check fails: nothing cached, the second check never starts.
    box.log->fail_at = 0;
    EXPECT_THROW(recognize(rec, cache, true), std::runtime_error);
    EXPECT_FALSE(fs::exists(gf()));
    EXPECT_EQ(runs("wh.log"), 0u);
    box.log->fail_at = -1;
    // The converter fails, or is missing.
    testing::fake_program(box.bin(), "ffmpeg", "exit 1\n", "1\n");
    // The second check is left at its default, off, so the exception can only come from the work
    // for the main check.
    EXPECT_THROW(recognize(rec, cache), ConvertFailed);
    fs::remove(testing::program_file(box.bin(), "ffmpeg"));
    {
        // PATH is narrowed to the box's own folder, since a real ffmpeg installed elsewhere on the
        // machine would otherwise be found. The braces end the change with this one check.
        Env path{{"PATH", box.bin().string()}};
        EXPECT_THROW(recognize(rec, cache), os::ProgramNotFound);
    }
    EXPECT_FALSE(fs::exists(gf()));
    // Covers all three failures above at once: recogniser, failing converter and missing converter
    // must each have cleared their temporary files while the exception passed through.
    expect_no_temp_left(box.home / "tmp");
    // A missing recording; a cache folder that cannot be made.
    EXPECT_THROW(recognize(box.home / "нет.wav", cache), fs::filesystem_error);
    // A plain file stands where the parent folder should be, so the cache folder cannot be created
    // whatever rights the test runs with.
    test::write_text(box.home / "file", "");
    EXPECT_THROW(recognize(rec, box.home / "file" / "cache"), fs::filesystem_error);
}

// What the converter said tells the narrator what went wrong: a full
// temporary folder (even when ffmpeg ends with status 0 after a failed
// write), or a recording that holds no sound ffmpeg could open.
TEST_F(RecognizeTest, ConverterFailuresSayWhy) {
#ifdef _WIN32
    GTEST_SKIP() << "the stand-in converter of Windows answers with its status only";
#else
    const fs::path tmp = box.home / "tmp";
    Env env_tmp{{"TMPDIR", tmp.string()}};
    fs::create_directories(tmp);
    const std::string name = "«" + rec.string() + "»";
    const std::string full = "Не удалось преобразовать запись " + name + ": во временной папке «" + tmp.string() +
                             "» не хватило места. Освободите место на этом диске или укажите другую папку параметром --tmp.";
    // The loop leaves the last argument in out, which is the output path, and the next command
    // creates it empty. Scripts that begin with this behave like a converter that opened its
    // output before failing; those without it never got that far.
    const std::string make_out = "for a; do out=$a; done\n: > \"$out\"\n";
    struct Case {
        // The scripts name the recording through $5, so they rely on its path being the fifth
        // argument of the conversion call. The second one ends with status 0 and must still be
        // treated as a failure because of what it printed; the last prints nothing, which leaves
        // only the exit code to report.
        std::string script, said;
    } cases[] = {
        {make_out + "echo 'av_interleaved_write_frame(): No space left on device' >&2\nexit 1\n", full},
        {make_out + "echo 'Error writing trailer of a.wav: File too large' >&2\nexit 0\n", full},
        {"echo \"$5: Invalid data found when processing input\" >&2\nexit 1\n",
         "Запись " + name + " — не звуковой файл, или её формат не распознан: выберите файл записи."},
        {"echo \"$5: Invalid argument\" >&2\nexit 1\n",
         "Запись " + name + " — не звуковой файл, или её формат не распознан: выберите файл записи."},
        {"echo \"$5: Permission denied\" >&2\nexit 1\n",
         "Не удалось прочитать запись " + name + ": нет прав на доступ к файлу."},
        {make_out + "exit 1\n", "Не удалось преобразовать запись " + name + " (код 1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        testing::write_script(box.bin(), "ffmpeg", c.script);
        try {
            // Returning at all is a failure of the test. Another type of exception is not caught
            // here and fails it too.
            recognize(rec, cache);
            ADD_FAILURE() << "recognised";
        } catch (const ConvertFailed& e) {
            EXPECT_EQ(e.what(), c.said);
        }
        EXPECT_FALSE(fs::exists(gf()));
    }
#endif
}

TEST(Fingerprint, DigestOfTheBytesMemoisedForEightFiles) {
    test::TempDir td;
    test::write_text(td / "empty", "");
    test::write_text(td / "abc", "abc");
    // An empty file is valid input and has a digest like any other. Of the 40 hexadecimal
    // characters of the SHA-1 the first 16 are kept.
    EXPECT_EQ(fingerprint(td / "empty"), "da39a3ee5e6b4b0d");
    EXPECT_EQ(fingerprint(td / "abc"), "a9993e364706816a");
    // Larger than one block of the read (digest of the bytes by sha1sum).
    test::write_text(td / "big", std::string(3 * 1048576 + 17, 'x'));
    EXPECT_EQ(fingerprint(td / "big"), "d57de70de8e04e54");
    EXPECT_THROW(fingerprint(td / "missing"), fs::filesystem_error);

    // Rewritten in place with the same size and time: the memo answers.
    auto rewrite = [&](const fs::path& p, const std::string& text) {
        auto t = fs::last_write_time(p);
        test::write_text(p, text);
        fs::last_write_time(p, t);
    };
    std::vector<fs::path> files;
    for (int i = 0; i < 9; ++i) {
        files.push_back(td / ("f" + std::to_string(i)));
        test::write_text(files.back(), "file " + std::to_string(i));
    }
    std::vector<std::string> first;
    // Eight new files push out whatever the checks above had put in the memo, which now holds
    // exactly files[0] to files[7], files[0] being the oldest.
    for (int i = 0; i < 8; ++i) first.push_back(fingerprint(files[i]));
    rewrite(files[0], "FILE 0");
    rewrite(files[1], "FILE 1");
    EXPECT_EQ(fingerprint(files[0]), first[0]);  // used again: now the most recent
    fingerprint(files[8]);                      // a ninth drops the least recent, files[1]
    EXPECT_EQ(fingerprint(files[0]), first[0]);
    // files[1] has lost its place, so its digest is taken from the rewritten bytes and differs
    // from the first one.
    EXPECT_NE(fingerprint(files[1]), first[1]);
}

}  // namespace
}  // namespace slv::recognition
