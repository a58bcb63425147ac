/*
 * Checks how a run's arguments and settings are read, from the raw words to the values the run
 * acts on. Argument lists go through parse_options, and the fields or the exact Russian message
 * are compared. TOML text goes through Config::parse or Config::load, then apply_overrides or
 * check with an Options beside it, since the command line can make a key of the file irrelevant.
 * The sample file in the source tree serves twice: as the base that single lines are altered in,
 * and as the list of keys that must be present. The tests of help and devices also touch state
 * shared by the process, the output capture and the environment.
 */
#include "pipeline/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/utf.h"
#include "host/out.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::pipeline {

using S = std::vector<std::string>;

// The full sentence is compared, so a change of wording in the parser needs the same change here.
// Several rows put the bad word before or between the two file names, which shows that an option
// is judged where it stands and not after the files are counted.
TEST(Options, UsageErrorsInRussian) {
    struct Case {
        S args;
        std::string message;
    } cases[] = {
        {{}, "Не указана запись: первым аргументом идёт файл записи."},
        {{"rec.wav"}, "Не указана книга: вторым аргументом идёт файл книги."},
        {{"rec.wav", "book.txt", "more.txt"}, "Лишний аргумент «more.txt»: нужны только запись и книга."},
        {{"rec.wav", "book.txt", "--bogus"}, "Неизвестный параметр «--bogus»."},
        {{"rec.wav", "--bogus=1", "book.txt"}, "Неизвестный параметр «--bogus=1»."},
        // A side-mode flag with the wrong count reaches the parser.
        {{"--book-text", "book.fb2"}, "Неизвестный параметр «--book-text»."},
        {{"rec.wav", "book.txt", "--out"}, "После параметра --out нет его значения."},
        {{"rec.wav", "book.txt", "--slovnik"}, "После параметра --slovnik нет его значения."},
        {{"rec.wav", "book.txt", "--format", "WAV"}, "У параметра --format нет значения «WAV»: можно wav, flac или mp3."},
        {{"rec.wav", "book.txt", "--gpu=maybe"}, "У параметра --gpu нет значения «maybe»: можно yes, no или auto."},
        {{"--channels", "Mono", "rec.wav", "book.txt"},
         "У параметра --channels нет значения «Mono»: можно mono, stereo или same."},
        {{"rec.wav", "book.txt", "--chapter-names", "да"},
         "У параметра --chapter-names нет значения «да»: можно yes или no."},
        // A value option does not take the next option as its value, and a
        // flag takes no value.
        {{"rec.wav", "book.txt", "--out", "--plan-only"},
         "После параметра --out нет его значения: «--plan-only» — это параметр."},
        {{"rec.wav", "--svc", "-h", "book.txt"}, "После параметра --svc нет его значения: «-h» — это параметр."},
        {{"rec.wav", "book.txt", "--plan-only=no"}, "Параметр --plan-only пишется без значения, а дано «--plan-only=no»."},
        {{"--plan-only=", "rec.wav", "book.txt"}, "Параметр --plan-only пишется без значения, а дано «--plan-only=»."},
    };
    for (const Case& c : cases) {
        // The failing row's arguments are printed with the failure, as the loop gives the rows no
        // names.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        try {
            // Reaching the next line means the arguments were taken. Just UsageError is caught, so
            // another kind of exception also fails the test.
            parse_options(c.args);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(Options, DefaultsWhenOnlyTheTwoFilesAreGiven) {
    Options x = parse_options({"rec.wav", "book.txt"});
    EXPECT_EQ(x.audio, "rec.wav");
    EXPECT_EQ(x.book, "book.txt");
    // The default settings path is absolute to the program's folder, not to the folder the run was
    // started from.
    EXPECT_EQ(x.settings, os::u8text(ROOT() / "settings.toml"));
    EXPECT_FALSE(x.plan_only);
    EXPECT_EQ(x.format, "wav");
    EXPECT_EQ(x.chapter_names, "yes");
    EXPECT_EQ(x.giga_dev, "auto");
    EXPECT_EQ(x.channels, "same");
    // The options are joined with || so that a single one holding a value, even an empty string,
    // fails the check. Nullopt has to stay distinct from a given value, because the overrides
    // apply just when the option was given.
    EXPECT_FALSE(x.out || x.chapters || x.redo || x.second || x.gpu || x.reuse || x.map || x.svc);
    EXPECT_TRUE(x.slovnik.empty() && x.source.empty());
}

TEST(Options, ValuesThatLookLikeOptionsOnlyWhenTheyAreNot) {
    // A lone "-" and "-1.tsv" begin with a dash but name no option, so they are taken as values.
    // After "=" the rest is the value whatever it looks like: "--redo=--plan-only" fills redo and
    // leaves plan_only false.
    Options x = parse_options({"rec.wav", "book.txt", "--out", "-", "--map", "-1.tsv", "--redo=--plan-only"});
    EXPECT_EQ(x.out, "-");
    EXPECT_EQ(x.map, "-1.tsv");
    EXPECT_EQ(x.redo, "--plan-only");
    EXPECT_FALSE(x.plan_only);
    // Paths that begin with a slash are files on Windows too, not "/option"s.
    Options y = parse_options({"/home/anna/rec.wav", "/book.txt", "--out", "/out/Глава"});
    EXPECT_EQ(y.audio, "/home/anna/rec.wav");
    EXPECT_EQ(y.book, "/book.txt");
    EXPECT_EQ(y.out, "/out/Глава");
}

TEST(Options, OptionsAnywhereRepeatsAndLastValue) {
    // Both spellings, "--slovnik a.txt" and "--slovnik=b.txt", feed the same list in the order
    // given. A single-value option keeps its last value instead: out is first "a", then "b". The
    // two files are found by being the words left over, here fourth and tenth among the options.
    Options x = parse_options({"--out=a", "--slovnik", "a.txt", "rec.flac", "--plan-only", "--source", "s1.wav",
                               "--out", "b", "book.fb2", "--slovnik=b.txt", "--source", "s2.wav", "--format", "mp3",
                               "--chapters", "no", "--second=yes", "--reuse", "r.json", "--svc", "служебное"});
    EXPECT_EQ(x.audio, "rec.flac");
    EXPECT_EQ(x.book, "book.fb2");
    EXPECT_EQ(x.out, "b");
    EXPECT_TRUE(x.plan_only);
    EXPECT_EQ(x.slovnik, (S{"a.txt", "b.txt"}));
    EXPECT_EQ(x.source, (S{"s1.wav", "s2.wav"}));
    EXPECT_EQ(x.format, "mp3");
    EXPECT_EQ(x.chapters, "no");
    EXPECT_EQ(x.second, "yes");
    EXPECT_EQ(x.reuse, "r.json");
    EXPECT_EQ(x.svc, "служебное");
}

// A word list that is not UTF-8 stops the run as its options are read, not
// after hours of recognition; a readable UTF-8 list and a missing one pass.
TEST(Options, WordListThatIsNotUtf8IsRefusedAtOnce) {
    // The folder and the file names are not plain ASCII on purpose or by need of the message check
    // below: the path has to come back in the error as it was passed.
    test::TempDir t{"slv-options-slovnik"};
    const std::string good = (t / os::u8path("свои.txt")).string(), bad = (t / os::u8path("чужие.txt")).string();
    test::write_text(good, "Аксинья\n");
    // The byte C0 cannot occur in UTF-8, so the very first letter makes the list unreadable.
    test::write_text(bad, "\xc0\xea\xf1\xe8\xed\xfc\xff\n");  // Windows-1251
    // The missing list is given after a good one and still passes: at this stage a list is refused
    // for its encoding, not for its absence.
    EXPECT_NO_THROW(parse_options({"rec.wav", "book.txt", "--slovnik", good, "--slovnik", (t / os::u8path("нет.txt")).string()}));
    try {
        // The good list stands first, so the parser has to look at the later lists as well to find
        // the bad one.
        parse_options({"rec.wav", "book.txt", "--slovnik", good, "--slovnik", bad});
        FAIL() << "no refusal";
    } catch (const UserError& e) {
        // The user may have given several lists, so the message must contain the path of the one
        // at fault.
        EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
}

TEST(Options, HelpListsTheOptionsAndEndsWithStatusZero) {
    std::string printed;
    // Help goes through the host's output, so it can be collected here piece by piece; it may
    // arrive in more than one call.
    host::capture_out([&](std::string_view s) { printed += s; });
    // A value that is not an exit status the test expects: if nothing is thrown, the comparison
    // with 0 below fails.
    int status = -1;
    try {
        // The book is missing here, yet help is printed and no usage error is raised, so the help
        // switch wins over the count of files.
        parse_options({"rec.wav", "--help"});
    } catch (const ExitRequest& r) {
        status = exit_status(r);
    }
    // The capture holds a reference to the local string, so it is taken off before the string goes
    // out of scope.
    host::capture_out({});
    EXPECT_EQ(status, 0);
    EXPECT_NE(printed.find("selvarin"), std::string::npos);
    EXPECT_NE(printed.find("только проверка: отчёт и спорные места, без файлов чистовика"), std::string::npos);
    EXPECT_NE(printed.find("--giga-dev"), std::string::npos);
    // The two options must keep this order in the listing.
    EXPECT_LT(printed.find("--plan-only"), printed.find("--svc"));

    // Every help text starts in the same column, counted in characters:
    // "ЗНАЧЕНИЕ" is eight of them, sixteen bytes.
    std::istringstream lines(printed);
    int described = 0;
    for (std::string line; std::getline(lines, line);) {
        // Option lines are indented by two spaces and begin with a dash; headings and continuation
        // lines are passed over.
        if (line.rfind("  -", 0) != 0) continue;
        // Decoded to one element per character, so that the indexes below are columns and not
        // bytes.
        const std::u32string u = from_utf8(line);
        // The search starts at 2 to step over the indent, and the first double space after it ends
        // the option and its value name. For a flag such as "  --plan-only", 13 characters long,
        // the gap begins at index 13 and 17 spaces must follow for the text to start at 30.
        const size_t gap = u.find(U"  ", 2);
        if (gap == std::u32string::npos) continue;  // no help text
        const size_t text = u.find_first_not_of(U' ', gap);
        if (text == std::u32string::npos) continue;
        ++described;
        EXPECT_EQ(text, 30u) << line;
    }
    // Without a lower bound the loop would pass on a help text whose option lines it failed to
    // recognise.
    EXPECT_GE(described, 9);
}

// ---- Settings ----

const char* const BASIC = "[report]\nsecond_opinion = true\n[cuts]\nfade = 0.005\n";

TEST(Settings, ByteOrderMarkAccepted) {
    // The three bytes of the mark stand directly before "[report]"; taken as text they would spoil
    // the first section's header.
    Config c = Config::parse(std::string("\xEF\xBB\xBF") + BASIC);
    EXPECT_TRUE(c.second_opinion());
    // The exact comparison holds because the parser and the compiler both turn 0.005 into the
    // nearest double.
    EXPECT_EQ(c.cfg.number("cuts", "fade"), 0.005);
    // BASIC has a [cuts] section without "mode", which is the case where the default applies.
    EXPECT_EQ(c.mode(), "v4");
}

TEST(Settings, MissingOrBrokenFileIsAUserError) {
    test::TempDir d;
    // The section header is not closed, so the file exists and opens but is not TOML.
    test::write_text(d / "bad.toml", "[cuts\nmode = 1\n");
    // Three failures of different origin, no file, broken text and a folder in place of a file,
    // have to end in the same exception type.
    for (const fs::path& p : {d / "absent.toml", d / "bad.toml", d.path()}) {
        SCOPED_TRACE(p.string());
        EXPECT_THROW(Config::load(p), UserError);
    }
    // The same folder with a good file loads, so the failures above come from the files and not
    // from the place.
    test::write_text(d / "good.toml", BASIC);
    EXPECT_TRUE(Config::load(d / "good.toml").second_opinion());
}

TEST(Settings, OverridesAndWhatAbsentKeysMean) {
    struct Case {
        std::string toml;
        std::optional<std::string> chapters, second;
        bool by_sections;
        // Unlike the other three values, this one has no default, so a row has to be able to
        // expect an exception.
        std::optional<bool> second_opinion;  // none: the lookup fails
        bool keep_whole = false, in_folder = false;
    } cases[] = {
        {BASIC, {}, {}, true, true},
        {"[output]\nby_sections = false\n" + std::string(BASIC), {}, {}, false, true},
        {"[output]\nby_sections = false\n" + std::string(BASIC), "yes", {}, true, true},
        {BASIC, "no", "no", false, false},
        {"[output]\nkeep_whole = true\nreport_in_folder = true\n", {}, "yes", true, true, true, true},
        // Without the key and without --second the run cannot decide.
        {"[output]\n", {}, {}, true, std::nullopt},
        {"[report]\n", {}, "no", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        Config cfg = Config::parse(c.toml);
        // The Options is built by hand, without the parser, and holds just the two values that are
        // under test.
        Options x;
        x.chapters = c.chapters;
        x.second = c.second;
        // The override goes on top of the parsed file. In the third row the file says by_sections
        // = false and "yes" turns it to true; in the last row second_opinion is not in the file at
        // all and "no" still gives false, because the file is then not asked.
        apply_overrides(cfg, x);
        EXPECT_EQ(cfg.by_sections(), c.by_sections);
        EXPECT_EQ(cfg.keep_whole(), c.keep_whole);
        EXPECT_EQ(cfg.report_in_folder(), c.in_folder);
        if (c.second_opinion)
            EXPECT_EQ(cfg.second_opinion(), *c.second_opinion);
        else
            EXPECT_THROW(cfg.second_opinion(), SettingError);
    }
}

// Every key the run will read is checked as the settings are loaded, by the
// planning mode and the command line's overrides; a key the run does not
// read is not asked for.
TEST(Settings, CheckedForWhatTheRunWillRead) {
    // Starting from the sample keeps every other key valid, so a row's error can come from the
    // lines it changes and from nothing else.
    const std::string sample = test::read_text(test::source_dir() / "install" / "settings.toml");
    using Lines = std::vector<std::pair<std::string, std::string>>;
    // The sample with the lines of these keys replaced ("" drops the line).
    auto with = [&](const Lines& lines) {
        std::string t = sample;
        for (const auto& [key, by] : lines) {
            // The newline before and the space after the key make it match a whole key at the
            // start of a line: "sentence_m" or a key that merely ends in "fade" is not found. The
            // first match in the file is the one changed.
            const size_t at = t.find("\n" + key + " ");
            // A key that is gone from the sample fails the test here; otherwise a row that expects
            // no error would pass without having changed anything.
            if (at == std::string::npos) {
                ADD_FAILURE() << key;
                continue;
            }
            // The replacement starts after the newline that was matched and takes the line with
            // its own newline. In "\nfade = 0.005\n" at is 0 and the next newline is at 13, so 13
            // characters go: the 12 of the line and its end. With an empty replacement no blank
            // line is left.
            t.replace(at + 1, t.find('\n', at + 1) - at, by.empty() ? "" : by + "\n");
        }
        return t;
    };
    // Config::parse is called without a file name below, so the messages carry its default,
    // "settings.toml".
    const std::string in = " файла настроек «settings.toml»";
    const std::string flag = " должен быть true или false.";
    // What a mode reads decides which faults are reported. By these rows "v4" needs "heading" and
    // passes over "sound_min" and "enabled"; "v2" needs "sound_min" and passes over the other two;
    // "v3" needs "enabled" and "sentence_max" and passes over "heading". A key that a planner
    // starts to read needs a row for its mode. Of the levels, "voice" may be negative while
    // "breath_max" may not.
    struct Case {
        Lines lines;
        S args;             // options after the two files
        std::string error;  // "" when the settings do
    } cases[] = {
        {{}, {}, ""},
        {{{"by_sections", "by_sections = \"yes\""}}, {}, "Ключ «by_sections» в разделе [output]" + in + flag},
        // --chapters decides, so the file's value is not read.
        {{{"by_sections", "by_sections = \"yes\""}}, {"--chapters", "no"}, ""},
        {{{"by_sections", ""}}, {}, ""},
        {{{"keep_whole", "keep_whole = 1"}}, {}, "Ключ «keep_whole» в разделе [output]" + in + flag},
        {{{"report_in_folder", "report_in_folder = \"нет\""}}, {"--chapters", "yes"},
         "Ключ «report_in_folder» в разделе [output]" + in + flag},
        {{{"second_opinion", ""}}, {}, "Нет ключа «second_opinion» в разделе [report]" + in + "."},
        {{{"second_opinion", ""}}, {"--second", "no"}, ""},
        {{{"second_opinion", "second_opinion = \"no\""}}, {"--second", "yes"}, ""},
        {{{"mode", "mode = 4"}}, {}, "Ключ «mode» в разделе [cuts]" + in + " должен быть текстом."},
        {{{"voice", ""}}, {}, "Нет ключа «voice» в разделе [levels]" + in + "."},
        {{{"fade", "fade = \"0.005\""}}, {}, "Ключ «fade» в разделе [cuts]" + in + " должен быть числом."},
        // The default planner reads the pauses after headings, and neither the
        // shortest sound nor whether pauses are changed.
        {{{"heading", ""}}, {}, "Нет ключа «heading» в разделе [pauses]" + in + "."},
        {{{"heading", "heading = true"}}, {}, "Ключ «heading» в разделе [pauses]" + in + " должен быть числом."},
        {{{"sound_min", ""}, {"enabled", "enabled = 1"}}, {}, ""},
        // The simple planner the other way round.
        {{{"mode", "mode = \"v2\""}, {"heading", ""}, {"enabled", "enabled = 1"}}, {}, ""},
        {{{"mode", "mode = \"v2\""}, {"sound_min", ""}}, {}, "Нет ключа «sound_min» в разделе [cuts]" + in + "."},
        {{{"mode", "mode = \"v3\""}, {"heading", ""}}, {}, ""},
        {{{"mode", "mode = \"v3\""}, {"enabled", "enabled = 1"}}, {}, "Ключ «enabled» в разделе [pauses]" + in + flag},
        {{{"mode", "mode = \"v3\""}, {"sentence_max", ""}}, {},
         "Нет ключа «sentence_max» в разделе [pauses]" + in + "."},
        // Numbers no level or length can mean; levels are decibels below zero.
        {{{"voice", "voice = nan"}}, {}, "Ключ «voice» в разделе [levels]" + in + " должен быть обычным числом, а не nan или inf."},
        {{{"drop", "drop = inf"}}, {}, "Ключ «drop» в разделе [levels]" + in + " должен быть обычным числом, а не nan или inf."},
        {{{"silence", "silence = -inf"}}, {},
         "Ключ «silence» в разделе [levels]" + in + " должен быть обычным числом, а не nan или inf."},
        {{{"fade", "fade = -5.0"}}, {}, "Ключ «fade» в разделе [cuts]" + in + " не может быть меньше нуля."},
        {{{"breath_max", "breath_max = -1"}}, {}, "Ключ «breath_max» в разделе [levels]" + in + " не может быть меньше нуля."},
        {{{"chapter", "chapter = -0.5"}}, {}, "Ключ «chapter» в разделе [pauses]" + in + " не может быть меньше нуля."},
        {{{"mode", "mode = \"v2\""}, {"sound_min", "sound_min = -0.25"}}, {},
         "Ключ «sound_min» в разделе [cuts]" + in + " не может быть меньше нуля."},
        {{{"fade", "fade = 0"}, {"voice", "voice = -35.5"}}, {}, ""},
    };
    for (const Case& c : cases) {
        const std::string toml = with(c.lines);
        SCOPED_TRACE(::testing::PrintToString(c.lines) + " " + ::testing::PrintToString(c.args));
        S args = {"rec.wav", "book.txt"};
        // The row's options follow the two files, so they pass through the real parser and check
        // receives what a run would give it.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Options x = parse_options(args);
        try {
            Config::parse(toml).check(x);
            // Reached when check raised nothing, which is right just for rows whose expected error
            // is empty.
            EXPECT_EQ(c.error, "");
        } catch (const SettingError& e) {
            // For a row that expects no error, this comparison fails and shows the message that
            // came instead.
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

// An absent section is an error while an absent key gives the default. The value is returned as
// written: "V4" is not folded to "v4", so code that compares modes sees the difference.
TEST(Settings, ModeNeedsTheCutsSection) {
    EXPECT_THROW(Config::parse("[levels]\nvoice = -35\n").mode(), SettingError);
    EXPECT_EQ(Config::parse("[cuts]\n").mode(), "v4");
    EXPECT_EQ(Config::parse("[cuts]\nmode = \"V4\"\n").mode(), "V4");
}

TEST(Environment, DeviceChoicesForTheRecognisers) {
    struct Case {
        std::optional<std::string> gpu;
        std::string giga, whisper_dev;
    } cases[] = {{{}, "auto", "auto"}, {"auto", "cpu", "auto"}, {"yes", "gpu", "gpu"}, {"no", "auto", "cpu"}};
    for (const Case& c : cases) {
        // A value left from outside must not survive. Without --gpu the variable still has to
        // become "auto", so it is overwritten and not left alone.
        os::setenv("SLV_WHISPER_DEV", "stale");
        Options x;
        x.gpu = c.gpu;
        x.giga_dev = c.giga;
        set_device_env(x);
        // The yes and no of --gpu become the device words "gpu" and "cpu", and both "auto" and an
        // absent option become "auto". The --giga-dev value is passed on unchanged.
        EXPECT_EQ(os::getenv("SLV_WHISPER_DEV"), c.whisper_dev);
        EXPECT_EQ(os::getenv("SLV_GIGA_DEV"), c.giga);
    }
}

}  // namespace slv::pipeline

namespace slv::pipeline {

// The sample in the installation folder holds every key the run and the
// services it calls read, each of the kind they read it as.
TEST(Settings, SampleHoldsEveryKey) {
    Config c = Config::load(test::source_dir() / "install" / "settings.toml");
    // The keys are read through cfg directly, with the kind the services expect, and the failing
    // key is named in the output.
    for (const char* k : {"voice", "drop", "silence", "breath_max"}) EXPECT_NO_THROW(c.cfg.number("levels", k)) << k;
    for (const char* k : {"inside_max", "inside_cut", "sentence_min", "sentence_max", "sentence_cut", "paragraph_min",
                          "paragraph_max", "paragraph_cut", "heading", "title", "chapter"})
        EXPECT_NO_THROW(c.cfg.number("pauses", k)) << k;
    EXPECT_NO_THROW(c.cfg.flag("pauses", "enabled"));
    EXPECT_NO_THROW(c.cfg.number("cuts", "sound_min"));
    EXPECT_NO_THROW(c.cfg.number("cuts", "fade"));
    // This passes both for a sample that says "v4" and for one that leaves the mode out, but not
    // for one without [cuts].
    EXPECT_EQ(c.mode(), "v4");
    // These three are read as flags of the file and not through by_sections() and its like, which
    // would hide an absent key behind a default.
    for (const char* k : {"by_sections", "keep_whole", "report_in_folder"}) EXPECT_NO_THROW(c.cfg.flag("output", k)) << k;
    EXPECT_NO_THROW(c.second_opinion());
    // Both addresses are checked for being present as text; their content is not looked at.
    EXPECT_NO_THROW(c.cfg.text("update", "url"));
    EXPECT_NO_THROW(c.cfg.text("stats", "url"));
}

}  // namespace slv::pipeline
