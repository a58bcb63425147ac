// Sound files written by the run take their final names only when complete,
// and their failures are told in Russian.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "audio/audio.h"
#include "audio/channels.h"
#include "audio/chapters.h"
#include "audio/sndfile.h"
#include "audio/testing.h"
#include "support/support.h"

namespace slv::audio {
namespace {

using testing::noise;
using testing::read_sound;
using testing::settings;
using testing::write_sound;

// One second of 16-bit mono takes 16,000 bytes, so a limit of 64 KiB is met a little after four
// seconds.
constexpr int SR = 8000;

// Direct entries only, without their folder; a set, because directory iteration has no fixed
// order.
[[maybe_unused]] std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// The message without the names it quotes in «»: what must be Russian.
bool latin_outside_names(const std::string& msg) {
    int depth = 0;
    for (size_t i = 0; i < msg.size(); ++i) {
        // Each guillemet is two bytes in UTF-8, hence the compare of two bytes at every offset.
        if (msg.compare(i, 2, "«") == 0) ++depth;
        if (msg.compare(i, 2, "»") == 0) --depth;
        // In the default C locale isalpha holds only for ASCII letters, so the bytes of Cyrillic
        // text pass. "файл «/tmp/a.wav»" gives false, "error «a»" gives true at its first letter.
        if (depth == 0 && std::isalpha(static_cast<unsigned char>(msg[i]))) return true;
    }
    return false;
}

#ifndef _WIN32
// Runs fn in a child process whose files may not grow past `limit` bytes (a
// write beyond fails, as on a full disk); returns the child's failure
// message, or "" when fn succeeded.
std::string with_file_limit(rlim_t limit, const fs::path& note, const std::function<void()>& fn) {
    // Pending stdio output would be copied into the child by the fork and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // By default this signal kills the process at the limit; ignored, it lets the write fail
        // with EFBIG, which the code under test can report.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        std::string said;
        try {
            fn();
        } catch (const std::exception& e) {
            said = e.what();
        }
        // The temporary stream is flushed and closed at the end of this statement, which matters
        // because _exit flushes nothing. The note falls under the same limit, so it must stay
        // short.
        std::ofstream(note, std::ios::binary) << said;
        // Leaves without running destructors or exit handlers that belong to the parent's state,
        // and keeps the child from going on with the rest of the test.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An exception from fn still ends in exit code 0 and goes into the note; anything else here
    // means the child itself broke down.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
    return fs::exists(note) ? test::read_text(note) : "(no note)";
}
#endif

// The stretch from s to e gives way to a pause of keep seconds: cut(1, 2, 0.5) makes the recording
// half a second shorter.
[[maybe_unused]] Cut cut(double s, double e, double keep) { return {s, e, keep, "", "пауза"}; }

// For each case, prepare runs in the test process without a limit, and act runs in a child that
// cannot write a file past 64 KiB. Afterwards the folder must hold just the names in left, with
// the prepared files unchanged.
TEST(Output, AWriteThatFailsPartWayLeavesNothingUnderFinalNames) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit on the size of a process's files to make a write fail part-way";
#else
    // 20 s of 16-bit noise: 320 kB, where no file may pass 64 kB.
    test::TempDir d;
    const std::vector<float> x = noise(20 * SR, 0.5f, 9);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;
        std::function<void(const fs::path&)> act;
        std::set<std::string> left;  // the folder after the failure
        bool russian;                // the message is ours alone
    };
    const Case cases[] = {
        {"the clean copy",
         [&](const fs::path& dir) { write_sound(dir / "in.wav", SR, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, x); },
         [](const fs::path& dir) {
             Audio a(dir / "in.wav", settings());
             a.path = dir / "in.wav";
             // The result would last 19.5 s, about 312 kB, so the limit strikes in the middle of
             // the writing.
             render(a, {cut(1, 2, 0.5)}, settings(), dir / u8"Книга.wav");
         },
         {"in.wav"},
         true},
        {"chapter files: the finished one stays whole",
         [&](const fs::path& dir) { write_sound(dir / u8"Книга.wav", SR, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, x); },
         [](const fs::path& dir) {
             // The first chapter is one second, about 16 kB, and fits under the limit; the second
             // has the other 19 s and fails. So one finished file is expected beside the source.
             write_sections(dir / u8"Книга.wav", {{1.0, U"Лес"}}, U"Начало", SF_FORMAT_PCM_16);
         },
         {"Книга.wav", "Книга — 01 Начало.wav"},
         true},
        {"a channel conversion",
         [&](const fs::path& dir) { write_sound(dir / "a.wav", SR, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, x); },
         [](const fs::path& dir) { channels::convert(dir / "a.wav", "stereo"); },
         {"a.wav"},
         true},
        {"ffmpeg's FLAC",
         [&](const fs::path& dir) { write_sound(dir / "a.wav", SR, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, x); },
         [](const fs::path& dir) { convert(dir / "a.wav", "flac"); },
         {"a.wav"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = d / "out";
        // A fresh folder for each case, so that files of an earlier one cannot count as leftovers
        // of this one.
        fs::remove_all(dir);
        fs::create_directory(dir);
        c.prepare(dir);
        // Contents are kept as well as names: a conversion that spoiled a.wav in place would leave
        // the same set of names.
        const std::map<std::string, std::string> before = [&] {
            std::map<std::string, std::string> m;
            for (const std::string& n : names_in(dir)) m[n] = test::read_text(dir / n);
            return m;
        }();
        // The note lies beside the folder, not in it, or it would show up among the names compared
        // next.
        const std::string said = with_file_limit(64 << 10, d / "note", [&] { c.act(dir); });
        EXPECT_NE(said, "") << "the write did not fail";
        // Equality of the sets also catches a partial file left under a temporary name.
        EXPECT_EQ(names_in(dir), c.left);
        for (const auto& [name, bytes] : before) EXPECT_EQ(test::read_text(dir / name), bytes) << name;
        if (c.russian) {
            EXPECT_FALSE(latin_outside_names(said)) << said;
            // The message must quote the file with its full folder, opening guillemet included.
            EXPECT_NE(said.find("«" + dir.string() + "/"), std::string::npos) << said;
        }
    }
    // The chapter finished before the failure holds all its frames.
    fs::remove_all(d / "out");
    fs::create_directory(d / "out");
    // The case is run again because later turns of the loop have emptied the folder.
    cases[1].prepare(d / "out");
    with_file_limit(64 << 10, d / "note", [&] { cases[1].act(d / "out"); });
    // The chapter runs from 0 to 1.0 s, which is SR frames.
    EXPECT_EQ(read_sound(d / "out" / u8"Книга — 01 Начало.wav").info.frames, SR);
#endif
}

// SIGKILL cannot be caught, so no destructor or handler in the child can tidy up. The test passes
// only if the final name does not exist while the sound is still being written.
TEST(Output, AKilledRenderLeavesNoFileUnderTheFinalName) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no fork to kill a render half-way through";
#else
    test::TempDir d;
    write_sound(d / "in.wav", SR, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, noise(2 * SR, 0.5f, 3));
    Audio a(d / "in.wav", settings());
    a.path = d / "in.wav";
    // The output has a folder of its own, so the polling below sees only what the render writes.
    fs::create_directory(d / "out");
    const fs::path out = d / "out" / u8"Книга.wav";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // A pause that would never end; the limit only guards the disk.
        const rlimit r{256 << 20, 256 << 20};
        setrlimit(RLIMIT_FSIZE, &r);
        // Ten million seconds at 16 bits a sample would come to 160 GB, so the render cannot
        // finish before it is killed.
        render(a, {cut(1.0, 1.0, 1e7)}, settings(), out);
        // Reached only if render returns; the parent then sees a normal exit and the WIFSIGNALED
        // check fails.
        _exit(0);
    }
    // Killed once it has written a megabyte.
    bool writing = false;
    // Gives up after 60,000 sleeps of a millisecond, at least a minute, rather than waiting
    // forever for a render that never starts.
    for (int i = 0; i < 60000 && !writing; ++i) {
        for (const auto& e : fs::directory_iterator(d / "out")) {
            std::error_code ec;
            writing = writing || fs::file_size(e.path(), ec) > (1u << 20);
        }
        if (!writing) usleep(1000);
    }
    // Sent even when the wait above gave up, since waitpid would otherwise block on a child still
    // running.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(writing) << "the render never got going";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(fs::exists(out));
#endif
}

TEST(Output, CyrillicNamesInACyrillicFolder) {
    // Recordings read and every file a run writes, by names that are not
    // ASCII in a folder that is not either, with the decoded copies of lossy
    // recordings in such a temporary folder too. On Windows a name made from
    // UTF-8 bytes through the ANSI code page would be another file.
    std::optional<test::PathFront> fake;
    // Optional, so that the object is made only on Windows yet lives until the test ends.
    if (os::WIN) fake.emplace(testing::fake_ffmpeg_dir());
    test::TempDir d;
    const fs::path dir = d.path() / u8"Записи Ивана", tmp = d.path() / u8"Временные файлы";
    fs::create_directory(dir);
    fs::create_directory(tmp);
    const std::optional<std::string> tmpdir = os::getenv("TMPDIR");
    os::setenv("TMPDIR", os::u8text(tmp));
    const std::vector<float> x = noise(3 * SR, 0.5f, 4);
    struct Case {
        const char* name;
        int format;
    };
    // Collects the names expected in dir, to be compared with the whole folder at the end.
    std::set<std::string> made;
    for (const Case& c : {Case{"Запись.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16}, Case{"Запись.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                          Case{"Запись.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
                          Case{"Запись.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}}) {
        SCOPED_TRACE(c.name);
        const fs::path rec = dir / os::u8path(c.name);
        write_sound(rec, SR, 1, c.format, x);
        // The recording's own extension stays in the name ("Чистовая Запись.mp3.wav"), or the four
        // clean copies would overwrite each other.
        const std::string clean = std::string("Чистовая ") + c.name + ".wav";
        {
            // The recording goes out of scope with this block, before the check after the loop
            // that tmp is empty.
            Audio a(rec, settings());
            a.path = rec;
            EXPECT_EQ(a.sr, SR);
            render(a, {cut(1, 2, 0.5)}, settings(), dir / os::u8path(clean));
            // The same render under an ASCII name, outside dir so that it is not counted there.
            // The two must match byte for byte.
            render(a, {cut(1, 2, 0.5)}, settings(), d / "plain.wav");
        }
        EXPECT_EQ(test::read_text(dir / os::u8path(clean)), test::read_text(d / "plain.wav"));
        EXPECT_EQ(decode(rec).sr, SR);
        made.insert({c.name, clean});
    }
    EXPECT_EQ(names_in(tmp), std::set<std::string>{}) << "a decoded copy outlived its recording";
    // Put back before the ASSERT_EQ below, which can leave the test early; a variable that was
    // unset before is unset again.
    if (tmpdir) os::setenv("TMPDIR", *tmpdir);
    else os::unsetenv("TMPDIR");

    // Chapter files, a channel conversion and ffmpeg's FLAC of the clean copy.
    const fs::path clean = dir / u8"Чистовая Запись.wav.wav";
    const std::vector<SectionFile> files = write_sections(clean, {{1.0, U"Лес"}}, U"Начало", SF_FORMAT_PCM_16);
    ASSERT_EQ(files.size(), 2u);
    const testing::Read second = read_sound(files[1].path);
    // The second chapter starts one second in, so it has all the frames of the clean copy but SR.
    EXPECT_EQ(second.info.frames, read_sound(clean).info.frames - SR);
    EXPECT_TRUE(channels::convert(files[0].path, "stereo"));
    EXPECT_EQ(read_sound(files[0].path).info.channels, 2);
    const fs::path flac = convert(files[1].path, "flac");
    EXPECT_EQ(read_sound(flac).frames, second.frames);
    // The WAV of the second chapter is not added: its FLAC must have replaced it. The first
    // chapter keeps its name through the stereo conversion.
    for (const fs::path& p : {files[0].path, flac}) made.insert(os::u8text(p.filename()));
    EXPECT_EQ(names_in(dir), made);
}

TEST(Output, FailuresToldInRussian) {
    test::TempDir d;
    test::write_text(d.path() / u8"книга.mp3", "это текст, а не звук");
    // A file that is not sound, wherever it is opened.
    const std::function<void()> opens[] = {
        [&] { Audio(d.path() / u8"книга.mp3", settings()); },
        [&] { decode(d.path() / u8"книга.mp3"); },
        [&] { Track(d.path() / u8"книга.mp3"); },
    };
    for (const auto& open : opens) {
        try {
            open();
            // Records a failure without throwing, so the catch below cannot swallow it.
            ADD_FAILURE() << "a text passed for sound";
        } catch (const Error& e) {
            const std::string msg = e.what();
            // All three ways of opening must give this same text, word for word.
            EXPECT_EQ(msg, "Не удалось прочитать звуковой файл «" + (d.path() / u8"книга.mp3").string() +
                               "»: это не звуковой файл, или его формат не распознан.");
        }
    }
    // System failures as libsndfile reports them.
    struct Case {
        int err;
        const char* said;
    };
    for (const Case& c : {Case{ENOSPC, "на диске не осталось места"},
                          Case{EFBIG, "файл превысил наибольший размер, который разрешён"},
                          Case{EACCES, "нет прав на доступ к файлу"}, Case{EROFS, "диск открыт только для чтения"},
                          Case{ENOENT, "такой папки или файла нет"}}) {
        // The text is built with strerror, so that it has the wording of the system the test runs
        // on, as reason would receive it.
        const std::string text = std::string("System error : ") + std::strerror(c.err) + ".";
        EXPECT_EQ(detail::reason(SF_ERR_SYSTEM, text), c.said) << text;
    }
    // The list type is spelled out because the enumerators and the plain 27 differ in type, and
    // none could be deduced.
    for (int code : std::initializer_list<int>{SF_ERR_NO_ERROR, SF_ERR_SYSTEM, SF_ERR_MALFORMED_FILE, SF_ERR_UNSUPPORTED_ENCODING, 27}) {
        // An unknown text must yield some explanation, but its English words must not pass
        // through.
        const std::string why = detail::reason(code, "System error : Something odd.");
        EXPECT_FALSE(why.empty() || latin_outside_names(why)) << code << ": " << why;
    }
}

}  // namespace
}  // namespace slv::audio
