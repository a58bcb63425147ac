/*
 * Runs SelfCheck against a throwaway home folder and a Context of fakes, so that each outcome of
 * the self-check can be brought about on purpose. The fixture builds a healthy installation; a
 * test then spoils files or swaps Context callbacks, calls sc(), and compares the returned record,
 * the files left on disk and the printed lines. The order matters: sc() copies the Context as it
 * stands, so callbacks and flags must be set before it is called, while the clock, the load
 * counter and the two hooks are read through the fixture at the moment of use. Table tests rebuild
 * the installation by calling SetUp before they arrange a case. The last test needs no
 * installation and feeds the free helper functions directly.
 */
#include "diagnostics/selfcheck.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <zip.h>

#include <new>
#include <numbers>

#include "base/files.h"
#include "base/utf.h"
#include "base/zip.h"
#include "book/book.h"
#include "host/out.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::diagnostics::selfcheck {
namespace {

using test::keys;
using test::read_text;
using test::write_text;

// Holds a checkpoint and a tokenizer that belong together; the fixture takes only the tokenizer,
// the real-model test takes both.
const fs::path CFG1 = test::gigaam_ref_dir() / "cfg1";
// Files written as text end their lines so on Windows.
const std::string NL = os::WIN ? "\r\n" : "\n";

// Looks up the expected text in the same table the program uses, so rewording a reason does not
// break the tests. A code without a row gives "", which is why the tables below name the row and
// not just the code.
std::string reason(const std::string& code) {
    for (auto& [k, v] : REASON)
        if (k == code) return v;
    return "";
}

// A home folder with a healthy installation (sparse checkpoint, the small
// reference tokenizer), a fake clock and a fake loader.
class SelfCheckTest : public ::testing::Test {
protected:
    test::TempDir t{"slv-selfcheck"};
    // Built from t, and gigaam from home, so these three members must keep their declaration
    // order. The Cyrillic name sends the paths of a run through non-ASCII folders.
    fs::path home = t / "дом";
    fs::path gigaam = home / "selvarin-models" / "gigaam";
    // The fraction tells cutting off from rounding: the record's t is expected to be 1000, where
    // rounding would give 1001.
    double clock = 1000.7;
    int loads = 0;
    // Both hooks are looked up when the load or the recognition happens, so a test may change them
    // even after a SelfCheck has been made.
    std::function<void()> on_load;                    // runs inside each load
    std::function<void(const fs::path&)> on_recognise;  // runs on the tone
    Context c;

    // Also run again by table tests, for a fresh installation per case.
    void SetUp() override {
        clock = 1000.7;
        // Clears the memo, records and samples of the previous case along with the models.
        // Whatever a test puts directly under t, outside home, survives and has to be removed by
        // that test.
        fs::remove_all(home);
        loads = 0;
        on_load = {};
        on_recognise = {};
        // Drops every callback and flag a previous case replaced, loader_fetches included.
        c = Context{};
        fs::create_directories(gigaam);
        write_text(gigaam / "v3_e2e_rnnt.ckpt", "");
        // Exactly the smallest size that passes the size check; one byte less counts as missing.
        fs::resize_file(gigaam / "v3_e2e_rnnt.ckpt", CKPT_MIN);
        // copy_file refuses to overwrite by default, so this relies on home having been removed
        // above.
        fs::copy_file(CFG1 / "v3_e2e_rnnt_tokenizer.model", gigaam / "v3_e2e_rnnt_tokenizer.model");
        c.home = home;
        c.now = [this] { return clock; };
        c.ascii_tmp = [] {};
        c.book = [] { return ReadBook(book::read_book); };
        c.version = [] { return "1.4.2"; };
        // Stands in for the engine: checks what it is asked to load, counts the call before
        // on_load may throw, and moves the clock only when on_load returns.
        c.load = [this](const fs::path& models, const std::string& device) {
            EXPECT_EQ(models, gigaam);
            EXPECT_EQ(device, "cpu");
            ++loads;
            if (on_load) on_load();
            // 1000.7 and 1003.2 both lie between 512 and 1024, where doubles share one spacing, so
            // the sum and the later difference are exact. The measured time is therefore precisely
            // 2.5, and a load_sec of 2 shows that ties go to the even number.
            clock += 2.5;  // a tie: rounds to 2
            return Model([this](const fs::path& wav) {
                if (on_recognise) on_recognise(wav);
            });
        };
        c.pdf = [] {};
        // The search path comes from the Context and not from the machine running the tests, so a
        // recogniser installed there cannot change a result.
        c.path = "";
        // The second recogniser in the tools folder, with its model.
        make_program(home / "selvarin-tools" / "whisper-cli");
        write_text(home / "selvarin-models" / "ggml-large-v3-turbo.bin", "m");
    }
    // Windows runs a file by its extension: there the program is "NAME.exe"
    // and a file without one is what cannot be run.
    static fs::path exe(const fs::path& p) {
        // On Windows the suffix is appended, not substituted, so whisper-cli becomes
        // whisper-cli.exe; elsewhere the path is returned unchanged.
        fs::path q = p;
        if (os::WIN) q += ".exe";
        return q;
    }
    // Puts a runnable script at p, or one that must be passed over when executable is false.
    static void make_program(const fs::path& p, bool executable = true) {
        if (os::WIN && !executable) {
            // SetUp has already placed the .exe; left there, it would still be found and the case
            // would test nothing.
            fs::remove(exe(p));
            write_text(p, "exit 0\n");
            return;
        }
        test::write_script(exe(p), "exit 0\n");
        // permissions replaces the whole mode by default, so naming only read and write takes away
        // every execute bit.
        if (!executable) fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Makes a fresh object from a copy of c on each call; later changes to c do not reach an
    // object already made.
    SelfCheck sc() const { return SelfCheck(c); }
    fs::path memo() const { return sc().MEMO(); }
    void write_memo(const std::string& text) {
        fs::create_directories(memo().parent_path());
        write_text(memo(), text);
    }
    // Needs both model files in place and readable: without them _model_files throws a Fail
    // instead of returning a signature to build the key from.
    std::string key() const { return sc()._memo_key(*sc()._model_files()); }
};

// Crosses the run mode with the state of the memo. "full" loads even with a matching memo, "auto"
// loads unless the key matches, and "quick" does not load: it reports "remembered" on a match and
// "files" otherwise.
TEST_F(SelfCheckTest, ModelDecision) {
    enum Memo { none, broken, same, stale };
    struct Case {
        std::string mode;
        Memo memo;
        std::string model;
        int loads;
        const char* extra;  // the member that says how
    };
    const Case cases[] = {
        {"full", same, "loaded", 1, "load_sec"},     {"auto", same, "remembered", 0, "model_t"},
        {"auto", none, "loaded", 1, "load_sec"},     {"auto", broken, "loaded", 1, "load_sec"},
        {"auto", stale, "loaded", 1, "load_sec"},    {"quick", same, "remembered", 0, "model_t"},
        {"quick", none, "files", 0, "model_t"},      {"quick", stale, "files", 0, "model_t"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode + " " + std::to_string(k.memo));
        SetUp();
        // Must come after SetUp, because the key contains the size and time of the model files
        // just written. The broken memo is JSON cut off after its first key.
        std::string before = k.memo == broken ? "{\"key\": " : k.memo == same   ? "{\"key\": \"" + key() + "\", \"t\": 77}"
                             : k.memo == stale                                  ? "{\"key\": \"old\", \"t\": 77}"
                                                                                : "";
        if (k.memo != none) write_memo(before);
        Value res = sc().run(k.mode, "panel");
        EXPECT_EQ(res["level"], "ok");
        EXPECT_EQ(res["model"], k.model);
        EXPECT_EQ(loads, k.loads);
        EXPECT_TRUE(res.contains(k.extra));
        // A load rewrites the memo with the time after it: 1000.7 + 2.5 = 1003.2, stored as 1003.
        if (k.loads) {
            EXPECT_EQ(res["load_sec"], 2);
            EXPECT_EQ(read_text(memo()), "{\"key\": \"" + key() + "\", \"t\": 1003}");
            EXPECT_EQ(keys(res["steps"]), (std::vector<std::string>{"core", "book", "model", "load"}));
        } else {
            // Without a load the memo must stay byte for byte as it was, even a stale one.
            EXPECT_EQ(k.memo == none ? "" : read_text(memo()), before);
            // A stale memo still hands over its time, 77, although the model is reported only as
            // "files"; with no memo the time is 0.
            EXPECT_EQ(res["model_t"], k.memo == same || k.memo == stale ? 77 : 0);
            EXPECT_EQ(keys(res["steps"]), (std::vector<std::string>{"core", "book", "model"}));
        }
        // Compares the order of the members as well as their presence; the one that depends on the
        // outcome sits between "steps" and "sec".
        EXPECT_EQ(keys(res), (std::vector<std::string>{"v", "from", "t", "level", "code", "reason", "warn", "model",
                                                       "where", "err", "steps", k.extra, "sec"}));
        // The time of the start, not of the end: 1000 is expected even where a load moved the
        // clock to 1003.2.
        EXPECT_EQ(res["t"], 1000);
        EXPECT_EQ(res["sec"].get<double>(), k.loads ? 2.5 : 0.0);
        // A run that took no time must still be written as 0.0, not as the integer 0, so the
        // member keeps one type.
        EXPECT_TRUE(res["sec"].is_number_float());
    }
}

// The key joins version, runtime and one name:size:seconds entry per model file with '|'. A change
// in any part makes a remembered load stale.
TEST_F(SelfCheckTest, MemoKeyFollowsVersionAndWholeSecondsOfTheFiles) {
    const fs::path tok = gigaam / "v3_e2e_rnnt_tokenizer.model";
    // The file clock may count from another epoch than the system clock, so from_sys converts the
    // known second before it is set.
    fs::last_write_time(tok, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
    const std::string k0 = key();
    std::vector<std::string> parts;
    // Splits at '|': e is assigned inside the length argument, and at the last part it becomes
    // npos, so substr takes the rest. The step s = e + 1 then wraps to 0, which does no harm
    // because the loop ends there.
    for (size_t s = 0, e = 0; e != std::string::npos; s = e + 1) parts.push_back(k0.substr(s, (e = k0.find('|', s)) - s));
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], "1.4.2");
    EXPECT_EQ(parts[1], "3.12.10");
    // Only the start is compared, since the checkpoint's time is whenever SetUp wrote it; the
    // tokenizer's time was set by hand and can be compared in full.
    EXPECT_EQ(parts[2].rfind("v3_e2e_rnnt.ckpt:104857600:", 0), 0u);
    EXPECT_EQ(parts[3], "v3_e2e_rnnt_tokenizer.model:" + std::to_string(fs::file_size(tok)) + ":1700000000");
    // 900 ms later is still second 1700000000 when cut off; rounding would give 1700000001 and a
    // different key.
    fs::last_write_time(tok, fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                                 std::chrono::milliseconds(1700000000900))));
    EXPECT_EQ(key(), k0);  // the same second
    fs::last_write_time(tok, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000001))));
    EXPECT_NE(key(), k0);
    // An empty version and a lookup that throws both become "?", so trouble in finding the version
    // does not fail the check, and the key keeps its four parts.
    for (auto v : {std::function<std::string()>([] { return ""; }), std::function<std::string()>([]() -> std::string {
                       throw std::runtime_error("no update module");
                   })}) {
        c.version = v;
        EXPECT_EQ(sc()._version(), "?");
        EXPECT_EQ(key().substr(0, 2), "?|");
    }
}

// Pins both minimums as inclusive: 104857600 and 1024 bytes pass, 104857599 and 1023 do not. A
// folder carrying the checkpoint's name counts as missing.
TEST_F(SelfCheckTest, ModelFileSizesAndFetch) {
    struct Case {
        std::uint64_t ckpt, tok;
        bool ckpt_folder;
        bool passes;
    };
    const Case cases[] = {
        {CKPT_MIN, TOKENIZER_MIN, false, true},      {CKPT_MIN - 1, TOKENIZER_MIN, false, false},
        {CKPT_MIN, TOKENIZER_MIN - 1, false, false}, {CKPT_MIN, TOKENIZER_MIN, true, false},
    };
    for (const Case& k : cases) {
        fs::remove_all(gigaam);
        fs::create_directories(gigaam);
        if (k.ckpt_folder) {
            fs::create_directories(gigaam / "v3_e2e_rnnt.ckpt");
        } else {
            write_text(gigaam / "v3_e2e_rnnt.ckpt", "");
            fs::resize_file(gigaam / "v3_e2e_rnnt.ckpt", k.ckpt);
        }
        // Sizes only: a tokenizer of the bare minimum is no tokenizer, so
        // passing sizes reach the tokenizer check and fail there.
        write_text(gigaam / "v3_e2e_rnnt_tokenizer.model", std::string(k.tok, 'x'));
        try {
            sc()._model_files();
            ADD_FAILURE();
        } catch (const Fail& f) {
            // Passing sizes end in "model_read" with the tokenizer's own error attached; a missing
            // file is found by the step itself, so exc stays empty there.
            EXPECT_EQ(f.code, k.passes ? "model_read" : "model_missing");
            EXPECT_EQ(f.step, "model");
            EXPECT_EQ(bool(f.exc), k.passes);
        }
        if (!k.passes) {
            // With fetch set, missing files give nullopt instead of a Fail, which lets the caller
            // try a load that may bring them.
            EXPECT_EQ(sc()._model_files(true), std::nullopt);
        }
    }
}

// Covers the one path where a load comes before the files are accepted: an "install" run with
// files missing.
TEST_F(SelfCheckTest, InstallFetchesOnlyThroughALoaderThatFetches) {
    fs::remove(gigaam / "v3_e2e_rnnt.ckpt");
    // A loader that does not fetch: the run goes straight to the second look.
    Value res = sc().run("quick", "install");
    EXPECT_EQ(res["code"], "model_missing");
    EXPECT_EQ(res["model"], "");
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(keys(res["steps"]), (std::vector<std::string>{"core", "book", "model"}));
    // A loader that fetches brings the file; the load counts for the decision.
    c.loader_fetches = true;
    // Plays the part of the download: the file appears during the load, in time for the second
    // look at the folder.
    on_load = [&] {
        write_text(gigaam / "v3_e2e_rnnt.ckpt", "");
        fs::resize_file(gigaam / "v3_e2e_rnnt.ckpt", CKPT_MIN);
    };
    res = sc().run("quick", "install");
    // "quick" would not load by itself, yet the load made for the fetch is reported and remembered
    // like any other.
    EXPECT_EQ(res["model"], "loaded");
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(res["load_sec"], 2);
    // The steps stand in the order they were finished, so "load" precedes "model" here, the
    // reverse of an ordinary run.
    EXPECT_EQ(keys(res["steps"]), (std::vector<std::string>{"core", "book", "load", "model"}));
    EXPECT_TRUE(fs::exists(memo()));
    // Still missing after the fetch.
    on_load = [] {};
    fs::remove(gigaam / "v3_e2e_rnnt.ckpt");
    res = sc().run("auto", "install");
    EXPECT_EQ(res["code"], "model_missing");
    // The fake load succeeds without writing anything, so its step stays "ok" and the second look
    // is what marks "model" failed.
    EXPECT_EQ(res["steps"]["load"], "ok");
    EXPECT_EQ(res["steps"]["model"], "fail");
}

// Breaks one thing per case and checks the whole failure record. The expected reason is given by
// its row, because several codes share one: "book_import" and "book_docx_empty" both show "book",
// and a code without a row falls back to "load".
TEST_F(SelfCheckTest, FailureCodes) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string code, step, reason, err;
        std::string where;  // the base name of the file the place names, "" for none
    };
    // Replaces only the reading; obtaining the reader still succeeds, so the failure lands in a
    // later part of the book step.
    auto book_read = [this](std::function<text::Paras(const fs::path&)> read) {
        c.book = [read] { return ReadBook(read); };
    };
    // Fails for one extension and hands other files to the real reader, so the plain text sample
    // can pass before the Word sample breaks.
    auto throws_on = [](std::string ext, std::function<void()> raise) {
        return [ext, raise](const fs::path& p) {
            if (p.extension() == ext) raise();
            return book::read_book(p);
        };
    };
    // A ComponentError names this test file, since it carries the place it was raised; other
    // errors name selfcheck.cpp, where _try caught them. Faults found by the step itself have
    // neither place nor type. The 4096-byte tokenizer clears the 1024 minimum, so it is the
    // reading that fails. The arrange functions refer to the fixture and run only after SetUp.
    const std::vector<Case> cases = {
        {"book component missing", [&] { c.book = []() -> ReadBook { throw ComponentError("нет модуля"); }; },
         "core", "book", "core", "ImportError", "selfcheck_test.cpp"},
        {"no memory for the book component", [&] { c.book = []() -> ReadBook { throw std::bad_alloc(); }; },
         "memory", "book", "memory", "MemoryError", "selfcheck.cpp"},
        {"book component broken", [&] { c.book = []() -> ReadBook { throw std::runtime_error("x"); }; },
         "book_import", "book", "book", "RuntimeError", "selfcheck.cpp"},
        {"plain text read as nothing", [&] { book_read([](const fs::path&) { return text::Paras{}; }); },
         "book_txt_empty", "book", "book", "", ""},
        {"Word sample refused", [&] { book_read(throws_on(".docx", [] { throw UserError("Не тот формат."); })); },
         "book_docx", "book", "book", "UserError", "selfcheck.cpp"},
        {"Word sample without the word",
         [&] {
             // Reads without error but yields a paragraph lacking the text looked for, which sets
             // "empty" apart from "refused".
             book_read([](const fs::path& p) {
                 return p.extension() == ".docx" ? text::Paras{text::Plain(U"Кошка")} : book::read_book(p);
             });
         },
         "book_docx_empty", "book", "book", "", ""},
        {"a code of no row", [&] { book_read(throws_on(".txt", [] { throw Fail("odd", "book"); })); }, "odd",
         "book", "load", "", ""},
        {"tokenizer unreadable",
         [&] { write_text(gigaam / "v3_e2e_rnnt_tokenizer.model", std::string(4096, 'x')); }, "model_read",
         "model", "model_read", "RuntimeError", "selfcheck.cpp"},
        {"checkpoint missing", [&] { fs::remove(gigaam / "v3_e2e_rnnt.ckpt"); }, "model_missing", "model",
         "model_missing", "", ""},
        {"model refuses to load",
         [&] { on_load = [] { throw UserError("Модель распознавания не загружается."); }; }, "load", "load", "load",
         "UserError", "selfcheck.cpp"},
        {"engine library missing", [&] { on_load = [] { throw ComponentError("Нет библиотеки."); }; }, "core",
         "load", "core", "ImportError", "selfcheck_test.cpp"},
        {"no memory for the model", [&] { on_recognise = [](const fs::path&) { throw std::bad_alloc(); }; },
         "memory", "load", "memory", "MemoryError", "selfcheck.cpp"},
        {"temporary folder", [&] { c.ascii_tmp = [] { throw std::runtime_error("tmp"); }; }, "core", "core", "core",
         "RuntimeError", "selfcheck.cpp"},
        {"self-check folder unwritable",
         [&] {
             // A plain file sits where DIR() should be a folder, so creating that folder fails on
             // any platform, whatever the user's rights.
             fs::create_directories(home / ".cache" / "selvarin");
             write_text(home / ".cache" / "selvarin" / "selfcheck", "a file in the way");
         },
         "core", "core", "core", "OSError", "selfcheck.cpp"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        k.arrange();
        // "full" ensures that the run reaches the load whatever the memo says, so the load cases
        // can fail there.
        Value res = sc().run("full", "panel");
        EXPECT_EQ(res["level"], "fail");
        EXPECT_EQ(res["code"], k.code);
        EXPECT_EQ(res["steps"][k.step], "fail");
        EXPECT_EQ(res["reason"], reason(k.reason));
        EXPECT_EQ(res["err"], k.err);
        EXPECT_EQ(res["warn"], "");
        std::string where = res["where"];
        // A place and a log exist only where an error was caught; otherwise the log member is left
        // out altogether.
        if (k.where.empty()) {
            EXPECT_EQ(where, "");
            EXPECT_FALSE(res.contains("log"));
        } else {
            // The place starts with the bare file name and a line number, and the function appears
            // without its parameter list, hence no parenthesis.
            EXPECT_EQ(where.substr(0, k.where.size() + 1), k.where + ":") << where;
            EXPECT_EQ(where.find('('), std::string::npos) << where;
            ASSERT_TRUE(res.contains("log"));
            std::string log = res["log"];
            EXPECT_NE(log.find(k.err + ": "), std::string::npos) << log;
            EXPECT_NE(log.find(k.where), std::string::npos) << log;
        }
        EXPECT_EQ(keys(res).back(), "sec");
        // Nothing is probed after a failure.
        EXPECT_FALSE(res["steps"].contains("pdf"));
    }
}

// PDF and second recogniser trouble only lowers the level to "warn". Their steps appear just when
// something is wrong, so a healthy run lists neither.
TEST_F(SelfCheckTest, Warnings) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string level, code;
        std::vector<std::string> steps;  // the warning entries
        std::string detail;              // of the last of them
    };
    // With both in trouble the PDF library comes first and supplies the code and the warning text,
    // while both steps are still recorded with their own details.
    const std::vector<Case> cases = {
        {"healthy", [] {}, "ok", "", {}, ""},
        {"no PDF library", [&] { c.pdf = [] { throw ComponentError("нет PDF"); }; }, "warn", "pdf_ImportError",
         {"pdf"}, "ImportError"},
        {"both", [&] { c.pdf = [] { throw std::bad_alloc(); }; fs::remove(exe(home / "selvarin-tools" / "whisper-cli")); },
         "warn", "pdf_MemoryError", {"pdf", "whisper"}, "missing"},
        {"no second recogniser model", [&] { fs::remove(home / "selvarin-models" / "ggml-large-v3-turbo.bin"); },
         "warn", "whisper_missing", {"whisper"}, "missing"},
        {"program not executable", [&] { make_program(home / "selvarin-tools" / "whisper-cli", false); }, "warn",
         "whisper_missing", {"whisper"}, "missing"},
        {"program in the whisper folder",
         [&] {
             // The program may also lie one folder deeper, in a whisper folder of its own.
             fs::remove(exe(home / "selvarin-tools" / "whisper-cli"));
             make_program(home / "selvarin-tools" / "whisper" / "whisper-cli");
         },
         "ok", "", {}, ""},
        {"program on the search path",
         [&] {
             fs::remove(exe(home / "selvarin-tools" / "whisper-cli"));
             make_program(t / "bin" / "whisper-cli");
             // The first entry does not exist, so the search has to carry on to the next one. The
             // bin folder lies outside home and is not cleared by SetUp.
             c.path = "/nonexistent" + std::string(1, os::PATH_SEP) + (t / "bin").string();
         },
         "ok", "", {}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        k.arrange();
        Value res = sc().run("quick", "panel");
        EXPECT_EQ(res["level"], k.level);
        EXPECT_EQ(res["code"], k.code);
        std::vector<std::string> got;
        for (auto& [s, v] : res["steps"].items())
            if (s == "pdf" || s == "whisper") got.push_back(s);
        EXPECT_EQ(got, k.steps);
        if (!k.steps.empty()) {
            // Relies on the order of WARN: the PDF text first, the second recogniser's next.
            EXPECT_EQ(res["warn"], k.steps[0] == "pdf" ? WARN[0].second : WARN[1].second);
            EXPECT_EQ(res["steps"][k.steps.back()], k.detail);
        }
    }
}

TEST_F(SelfCheckTest, SamplesAreWrittenWholeAndReplaced) {
    const fs::path dir = sc().DIR() / u8"книга";
    ASSERT_EQ(sc().run("quick")["steps"]["book"], "ok");
    EXPECT_EQ(read_text(dir / u8"Проверка книги.txt"), TEXT[0] + NL + TEXT[1] + NL);
    {  // closed before the next run: Windows renames over no open file
        auto a = zip::Archive::open(dir / u8"Проверка книги.docx", zip::Names::strict);
        EXPECT_EQ(a.names(), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml"}));
        // Each part must open with the XML declaration, followed at once by the first tag with no
        // line break between.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(a.read(i).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><", 0), 0u);
    }
    // Opens the archive again through libzip itself to ask how each part is stored; all three must
    // be uncompressed.
    int err;
    ::zip_t* z = zip_open(os::u8text(dir / u8"Проверка книги.docx").c_str(), ZIP_RDONLY, &err);
    zip_stat_t st;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(zip_stat_index(z, i, 0, &st), 0);
        EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    }
    // Like the block above, this handle has to be closed before the next run renames a new file
    // over this name.
    zip_close(z);
    // A reader that holds the old files keeps them whole: the next run
    // writes new files and renames them over the old names.
    fs::create_hard_link(dir / u8"Проверка книги.txt", t / "held.txt");
    fs::create_hard_link(dir / u8"Проверка книги.docx", t / "held.docx");
    ASSERT_EQ(sc().run("quick")["steps"]["book"], "ok");
    // A hard link is a second name for the same file. Had the run written in place, both names
    // would still be equivalent; a rename leaves the link with the old file. The text alone could
    // not show this, as both runs write the same words.
    EXPECT_FALSE(fs::equivalent(dir / u8"Проверка книги.txt", t / "held.txt"));
    EXPECT_FALSE(fs::equivalent(dir / u8"Проверка книги.docx", t / "held.docx"));
    EXPECT_EQ(read_text(t / "held.txt"), TEXT[0] + NL + TEXT[1] + NL);
    // The temporary names used while writing must be gone once the renames are done.
    for (auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".part");
}

TEST_F(SelfCheckTest, ToneIsItsOwnAndGoes) {
    std::vector<fs::path> tones;
    bool nested = false;
    // Runs while _load is waiting for the recogniser, which is the only time the tone can be
    // inspected.
    on_recognise = [&](const fs::path& wav) {
        tones.push_back(wav);
        SF_INFO info{};
        SNDFILE* f = sf_open(wav.string().c_str(), SFM_READ, &info);  // an ASCII name
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(info.samplerate, 16000);
        EXPECT_EQ(info.channels, 1);
        // 16000 frames at 16000 per second make exactly one second of sound.
        EXPECT_EQ(info.frames, 16000);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        std::vector<short> s(16000);
        sf_readf_short(f, s.data(), 16000);
        sf_close(f);
        EXPECT_EQ(s[0], 0);
        // Sample 13 lies near the first peak: 300 * 13 / 16000 = 0.24375 of a turn, whose sine is
        // about 0.9992, giving roughly 3274. The tolerance of 1 allows for either rounding or
        // cutting off.
        EXPECT_NEAR(s[13], 32767 * 0.1 * std::sin(2 * std::numbers::pi * 300 * 13 / 16000.0), 1.0);
        // A second self-check at the same moment keeps to its own tone.
        if (!nested) {
            // Set before the inner _load, which calls this same hook; otherwise the calls would
            // nest without end.
            nested = true;
            sc()._load();
            // The inner check has already removed its own tone by now, and must not have taken
            // this one with it.
            EXPECT_TRUE(fs::exists(wav));
        }
    };
    sc()._load();
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_NE(tones[0], tones[1]);
    for (auto& p : tones) {
        // The name is the same for both, so it is the folder that differs, and the folder must go
        // together with the file.
        EXPECT_EQ(p.filename(), "slv-selfcheck.wav");
        EXPECT_FALSE(fs::exists(p.parent_path()));
    }
    // A failing recognition still takes the tone away, and fails.
    on_recognise = [&](const fs::path& wav) {
        tones.push_back(wav);
        throw std::runtime_error("no");
    };
    // _load lets the recogniser's error out unchanged after cleaning up.
    EXPECT_THROW(sc()._load(), std::runtime_error);
    EXPECT_FALSE(fs::exists(tones.back()));
}

TEST_F(SelfCheckTest, RealModelLoadsAndHearsTheTone) {
    // The sparse checkpoint only satisfies the size check and cannot be loaded, so the matching
    // reference pair replaces it.
    fs::remove_all(gigaam);
    fs::create_directories(gigaam);
    for (const char* f : {"v3_e2e_rnnt.ckpt", "v3_e2e_rnnt_tokenizer.model"}) fs::copy_file(CFG1 / f, gigaam / f);
    c.load = real_context().load;
    // In a child of its own: the engine's libraries keep exit handlers that
    // must not meet the ones of this process's other tests.
    EXPECT_EXIT(
        {
            int status = 3;
            try {
                // The child reports through its status: 0 for success, 3 when loading or
                // recognising threw, with the message on stderr, and 4 when the checkpoint was
                // gone afterwards.
                sc()._load();
                status = fs::exists(gigaam / "v3_e2e_rnnt.ckpt") ? 0 : 4;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
            std::fflush(nullptr);
            std::_Exit(status);
        },
        ::testing::ExitedWithCode(0), "");
    // Without the checkpoint the real loader must fail with an error meant for the user.
    fs::remove(gigaam / "v3_e2e_rnnt.ckpt");
    EXPECT_THROW(sc()._load(), UserError);
}

// Checks how arguments turn into origin, mode and output file, and which record is written:
// "install" has its own file, the other origins share last.json.
TEST_F(SelfCheckTest, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::string record, origin, mode;  // mode seen through the load count
        bool out;
    };
    // A --from without a value keeps "panel", the first of two --from wins, and --full beats
    // --quick. Only a leading argument without dashes names the output file; "--out" is not one.
    const Case cases[] = {
        {{}, "last.json", "panel", "auto", false},
        {{"--from"}, "last.json", "panel", "auto", false},
        {{"--quick", "--from", "install"}, "install.json", "install", "quick", false},
        {{"OUT", "--quick", "--full"}, "last.json", "panel", "full", true},
        {{"--out", "--from", "x", "--from", "y"}, "last.json", "x", "auto", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args.size());
        SetUp();
        fs::remove_all(home / ".cache");
        // With a matching memo only "full" loads, so the load count reveals it; "auto" and "quick"
        // both give 0.
        write_memo("{\"key\": \"" + key() + "\", \"t\": 5}");
        loads = 0;
        std::vector<std::string> args = k.args;
        // The folder of this path does not exist yet, so the command has to create it.
        if (k.out) args[0] = (t / "вывод" / "out.txt").string();
        std::vector<std::string> lines;
        host::capture_out([&](std::string_view l) { lines.emplace_back(l); });
        int status = sc().cli(args);
        // The capture refers to lines, a local of this pass, so it is replaced before lines goes
        // away.
        host::capture_out({});
        EXPECT_EQ(status, 0);
        Value rec = json::parse(read_text(sc().DIR() / k.record));
        EXPECT_EQ(rec["from"], k.origin);
        EXPECT_EQ(loads, k.mode == "full" ? 1 : 0);
        EXPECT_EQ(fs::exists(t / "вывод" / "out.txt"), k.out);
        EXPECT_EQ(lines.at(0), k.mode == "full" ? "Самопроверка: всё работает (модель загрузилась за 2 с)"
                                                : "Самопроверка: всё работает");
        EXPECT_EQ(lines.size(), 1u);
        // This folder lies outside home, where SetUp does not clear it, and the next case expects
        // it to be absent.
        fs::remove_all(t / "вывод");
    }
}

TEST_F(SelfCheckTest, PrintedLinesOutFileAndStatus) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string origin;
        int status;
        std::vector<std::string> starts;  // the printed lines, by their starts
        std::vector<std::string> out;     // the seven lines
    };
    // The seven lines are level, code, reason, warning, model, place and error type, with empty
    // ones kept so positions stay fixed. "*" asks only for some text, as the place contains a line
    // number that moves with the source.
    const std::vector<Case> cases = {
        {"warning", [&] { c.pdf = [] { throw ComponentError("нет"); }; }, "panel", 0,
         {"Самопроверка: всё работает", "Замечание: " + WARN[0].second},
         {"warn", "pdf_ImportError", "", WARN[0].second, "remembered", "", ""}},
        {"failure at installation prints the log first",
         [&] { on_load = [] { throw UserError("Модель\n  не  загружается."); }; }, "install", 1,
         {"Traceback (most recent call last):", "Самопроверка: " + reason("load") + " [load]"},
         {"fail", "load", reason("load"), "", "", "*", "UserError"}},
        {"failure without an error prints no log", [&] { fs::remove(gigaam / "v3_e2e_rnnt.ckpt"); }, "install", 1,
         {"Самопроверка: " + reason("model_missing") + " [model_missing]"},
         {"fail", "model_missing", reason("model_missing"), "", "", "", ""}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        fs::remove_all(home / ".cache");
        k.arrange();
        // key() throws when the checkpoint is missing, so the memo is written only if arrange left
        // it there.
        if (fs::exists(gigaam / "v3_e2e_rnnt.ckpt")) write_memo("{\"key\": \"" + key() + "\", \"t\": 5}");
        // Without a memo the "auto" run has to load, which is what lets the arranged load error
        // occur.
        if (k.origin == "install") fs::remove(memo());
        std::vector<std::string> lines;
        host::capture_out([&](std::string_view l) { lines.emplace_back(l); });
        int status = sc().cli({(t / "out.txt").string(), "--from", k.origin});
        host::capture_out({});
        // A warning still ends with status 0; only a failure gives 1.
        EXPECT_EQ(status, k.status);
        // The whole log arrives as one captured entry, so a failure with a log counts two, however
        // many lines the log has.
        ASSERT_EQ(lines.size(), k.starts.size());
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, k.starts[i].size()), k.starts[i]);
        std::string out = read_text(t / "out.txt");
        std::vector<std::string> got;
        // Takes only pieces closed by a line end, so finding seven also proves that the last line
        // is terminated.
        for (size_t s = 0, e; (e = out.find(NL, s)) != std::string::npos; s = e + NL.size()) got.push_back(out.substr(s, e - s));
        ASSERT_EQ(got.size(), 7u);
        for (size_t i = 0; i < 7; ++i) {
            if (k.out[i] == "*") {
                EXPECT_NE(got[i], "");
            } else {
                EXPECT_EQ(got[i], k.out[i]) << i;
            }
        }
        EXPECT_FALSE(fs::exists(t / "out.txt.part"));
    }
    // The record's layout: one space per level, no final line break.
    std::string rec = read_text(sc().DIR() / "install.json");
    // The length is 1 for the brace, the line end, and 7 for the space and the characters up to
    // the opening quote of the value.
    EXPECT_EQ(rec.substr(0, 8 + NL.size()), "{" + NL + " \"v\": \"");
    EXPECT_NE(rec.find(NL + " \"steps\": {" + NL + "  \"core\": \"ok\"," + NL), std::string::npos);
    EXPECT_EQ(rec.back(), '}');
}

TEST(SelfCheckParts, TryWhereAndFlat) {
    // _try: the value passes, failures become the right Fail.
    EXPECT_EQ(_try("s", "c", [] { return 42; }), 42);
    struct Case {
        std::function<void()> raise;
        std::string code, step;
    };
    // A Fail keeps its own code and step, whereas the others take the step given to _try. Memory
    // and component errors override the code "c"; a user error and a file system error keep it.
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, "memory", "s"},
        {[] { throw Fail("model_missing", "model"); }, "model_missing", "model"},
        {[] { throw ComponentError("нет"); }, "core", "s"},
        {[] { throw UserError("Не вышло."); }, "c", "s"},
        {[] { throw fs::filesystem_error("x", std::make_error_code(std::errc::io_error)); }, "c", "s"},
    };
    for (const Case& k : cases) {
        try {
            _try("s", "c", k.raise);
            ADD_FAILURE();
        } catch (const Fail& f) {
            EXPECT_EQ(f.code, k.code);
            EXPECT_EQ(f.step, k.step);
            EXPECT_STREQ(f.what(), k.code.c_str());
        }
    }
    // An exit request must match none of the handlers in _try, so that it can end the program
    // instead of becoming a failed step.
    EXPECT_THROW(_try("s", "c", [] { throw ExitRequest(3); }), ExitRequest);

    const Frame own{"/src/diagnostics/selfcheck.cpp", 10, "run"};
    const Frame lib{"/usr/lib/python3/site-packages/x.cpp", 20, "load"};
    const Frame so{"/usr/lib/libtorch.so", 30, "forward"};
    const Frame none{"", 40, "engine"};
    struct W {
        std::vector<Frame> tb;
        std::string where;
    };
    // Frames run outermost first. The last one in our own source wins even when library frames are
    // nearer the failure; with none of our own, the last frame is used. A bare file name counts as
    // our own, and an unknown file is shown as "?".
    const W ws[] = {
        {{}, ""},
        {{lib, so}, "libtorch.so:30 forward"},
        {{own, so, lib}, "selfcheck.cpp:10 run"},
        {{own, none}, "selfcheck.cpp:10 run"},
        {{none}, "?:40 engine"},
        {{{"selfcheck.cpp", 10, "run"}}, "selfcheck.cpp:10 run"},
    };
    for (const W& w : ws) EXPECT_EQ(_where(w.tb), w.where);

    // The no-break space has to count as white space too, although it takes two bytes in UTF-8.
    for (auto [in, want] : {std::pair<std::string, std::string>{"", ""},
                            {"  a\t b\r\n\nc  ", "a b c"},
                            {"один\u00a0два", "один два"}})
        EXPECT_EQ(flat(in), want);
}

}  // namespace
}  // namespace slv::diagnostics::selfcheck
