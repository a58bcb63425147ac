/*
 * Runs the path rules against injected Windows facts, so they can be tested on other systems too.
 * A FakeWindows swaps the process-wide platform() for lambdas over its own maps; a test fills env,
 * shorts and tmp, calls safe_root, native, short_ or ascii_tmp, and reads the result or what was
 * written back into env and setting. The files themselves are real ones in a temporary directory,
 * so store entries can be opened and counted. Leaving the scope restores the previous facts, which
 * lets AsciiTmp use a new fake in each block.
 */
#include "host/winpath.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "os/os.h"
#include "support/support.h"

namespace slv::host::winpath {

namespace {

// Windows facts injected for the duration of one test; paths are joined
// with the separator this system's own paths use, so they compare.
struct FakeWindows {
    // Serves as both input and record: setenv writes here too, so a test sees what ascii_tmp
    // changed.
    std::map<std::string, std::string> env;
    // Keyed by the exact path string passed to short_path; a path without an entry has no short
    // name.
    std::map<std::string, std::string> shorts;
    fs::path tmp;
    // Stays empty until set_tempdir is called, which tells "not called" apart from any folder.
    std::optional<fs::path> setting;
    // Initialised before the constructor body runs, so it holds the facts that were in force
    // before the fake replaced them.
    Platform saved = platform();

    // The lambdas capture this, so the object must stay where it was built: a copy's facts would
    // still read the first object's maps.
    explicit FakeWindows(char sep = char(fs::path::preferred_separator)) {
        platform() = Platform{
            true, sep,
            [this](const std::string& n) -> std::optional<std::string> {
                auto it = env.find(n);
                if (it == env.end()) return std::nullopt;
                return it->second;
            },
            [this](const std::string& n, const std::string& v) { env[n] = v; },
            [this](const std::string& p) -> std::optional<std::string> {
                auto it = shorts.find(p);
                if (it == shorts.end()) return std::nullopt;
                return it->second;
            },
            [this] { return tmp; },
            [this](const fs::path& p) { setting = p; },
        };
    }
    // Also drops the lambdas that point into this dying object.
    ~FakeWindows() { platform() = saved; }
};

// A store entry's name: ten lower-case hexadecimal digits and the extension.
bool tag_named(const std::string& path, const std::string& ext) {
    // With ".wav" the name must have 14 characters, ten digits and four for the extension; with ""
    // exactly ten.
    std::string name = os::u8path(path).filename().string();
    if (name.size() != 10 + ext.size() || name.substr(10) != ext) return false;
    // isxdigit also accepts A to F, hence the second test. The casts matter because a negative
    // char is undefined input for both functions.
    for (size_t i = 0; i < 10; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// A missing folder counts as zero entries; directory_iterator would throw on it.
size_t entries(const fs::path& dir) {
    if (!fs::exists(dir)) return 0;
    return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(Winpath, Ascii) {
    EXPECT_TRUE(_ascii(""));
    EXPECT_TRUE(_ascii("C:\\Users\\reader\\book.fb2"));
    EXPECT_FALSE(_ascii("C:\\Users\\Чтец"));
    // The bytes C3 A9 are one UTF-8 letter; a byte of 0x80 or more makes the path non-ASCII.
    EXPECT_FALSE(_ascii("caf\xc3\xa9"));
}

// Walks the fallbacks from the last to the first: drive C: when nothing is set, then SystemDrive,
// then PUBLIC. The backslash is given explicitly so the expected strings are the same on every
// system.
TEST(Winpath, SafeRoot) {
    FakeWindows w('\\');
    EXPECT_EQ(safe_root(), "C:\\Users\\Public\\Selvarin");
    w.env["SystemDrive"] = "D:";
    EXPECT_EQ(safe_root(), "D:\\Users\\Public\\Selvarin");
    // A PUBLIC that is not ASCII is passed over, so the result stays on D:.
    w.env["PUBLIC"] = "C:\\Пользователи\\Общие";
    EXPECT_EQ(safe_root(), "D:\\Users\\Public\\Selvarin");
    // An empty PUBLIC counts as unset.
    w.env["PUBLIC"] = "";
    EXPECT_EQ(safe_root(), "D:\\Users\\Public\\Selvarin");
    w.env["PUBLIC"] = "E:\\Public";
    EXPECT_EQ(safe_root(), "E:\\Public\\Selvarin");
}

// The last dot of the last component decides: "b.tar.gz" gives ".gz", the leading dot of ".bashrc"
// starts no extension, and the dot in the folder "a.b" does not count.
TEST(Winpath, ExtensionAsPathSplittingGivesIt) {
    struct Case { const char* p; const char* ext; } cases[] = {
        {"a/b.wav", ".wav"}, {"a/b.tar.gz", ".gz"}, {"a/.bashrc", ""}, {"a.b/c", ""}, {"книга.фб2", ".фб2"},
    };
    for (auto& c : cases) EXPECT_EQ(extension(c.p), c.ext) << c.p;
}

#ifndef _WIN32
TEST(Winpath, NotWindowsChangesNothing) {
    ASSERT_FALSE(platform().win);
    EXPECT_EQ(native("/tmp/Чтец/запись.wav"), "/tmp/Чтец/запись.wav");
    EXPECT_EQ(short_("/tmp"), std::nullopt);
}
#endif

TEST(Winpath, NativeShortNamesAndUnchangedPaths) {
    test::TempDir d;
    FakeWindows w;
    // Any store would be made inside the temporary directory, where the check for "public" below
    // can see it.
    w.env["PUBLIC"] = (d / "public").string();
    auto file = d / "Чтец.wav";
    test::write_text(file, "RIFF");
    fs::create_directory(d / "папка");
    w.shorts[file.string()] = (d / "CHTEC~1.WAV").string();

    EXPECT_EQ(native((d / "ascii.wav").string()), (d / "ascii.wav").string());
    EXPECT_EQ(native(file.string()), (d / "CHTEC~1.WAV").string());
    // A folder without a short name comes back unchanged, and so does the missing file after it:
    // neither is copied to the store.
    EXPECT_EQ(native((d / "папка").string()), (d / "папка").string());
    EXPECT_EQ(native((d / "нет.wav").string()), (d / "нет.wav").string());
    // A short name that is not ASCII (a volume without short names) counts as none.
    w.shorts[(d / "папка").string()] = (d / "папка").string();
    EXPECT_EQ(short_((d / "папка").string()), std::nullopt);
    EXPECT_FALSE(fs::exists(d / "public"));

    // An ASCII path of MAX_PATH or more opens by no narrow name either: its
    // short name, else a copy in the store.
    const fs::path deep = d / std::string(150, 'a') / std::string(150, 'b');
    // Two names of 150 and the separator between them already make 301 characters, above the 260
    // of MAX_PATH wherever the temporary directory lies.
    fs::create_directories(deep);
    const std::string take = (deep / "take.wav").string();
    test::write_text(os::u8path(take), "RIFF");
    const std::string shortened = (d / "AAAAAA~1" / "BBBBBB~1" / "take.wav").string();
    w.shorts[take] = shortened;
    EXPECT_EQ(native(take), shortened);
    // A short name equal to the long one is still too long, so the store copy is taken.
    w.shorts[take] = take;
    EXPECT_TRUE(tag_named(native(take), ".wav"));
}

TEST(Winpath, NativeStoreEntries) {
    test::TempDir d;
    FakeWindows w;
    w.env["PUBLIC"] = (d / "public").string();
    fs::path store = d / "public" / "Selvarin" / "files";
    auto file = d / "Книга.fb2";
    test::write_text(file, "<FictionBook/>");

    std::string first = native(file.string());
    EXPECT_TRUE(tag_named(first, ".fb2")) << first;
    EXPECT_EQ(os::u8path(first).parent_path(), store);
    EXPECT_EQ(test::read_text(first), "<FictionBook/>");
    // An unchanged file gives the same tag and reuses its entry, so the store still holds one
    // file.
    EXPECT_EQ(native(file.string()), first);
    EXPECT_EQ(entries(store), 1u);

    // A non-ASCII extension gives an entry without one.
    auto odd = d / "книга.фб2";
    test::write_text(odd, "x");
    EXPECT_TRUE(tag_named(native(odd.string()), ""));

    // The file changed: another tag, the old entry stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The new text is longer than the first and is written after a pause, so both size and
    // modification time differ.
    test::write_text(file, "<FictionBook>новое</FictionBook>");
    std::string second = native(file.string());
    EXPECT_NE(second, first);
    EXPECT_TRUE(fs::exists(os::u8path(first)));
    EXPECT_EQ(test::read_text(second), "<FictionBook>новое</FictionBook>");
}

TEST(Winpath, NativeReplacesEntryOfWrongSize) {
    test::TempDir d;
    FakeWindows w;
    w.env["PUBLIC"] = (d / "public").string();
    auto file = d / "Запись.wav";
    test::write_text(file, "0123456789");
    std::string target = native(file.string());
    // Removing the name first makes the write below create a separate file, so the source keeps
    // its ten bytes even if the entry were a link to it.
    fs::remove(os::u8path(target));
    test::write_text(target, "012");  // as after an interrupted copy
    // The source did not change, so the path is the same; the entry's 3 bytes against the source's
    // 10 cause a new copy.
    EXPECT_EQ(native(file.string()), target);
    EXPECT_EQ(test::read_text(target), "0123456789");
    EXPECT_FALSE(fs::exists(os::u8path(target + ".part")));
}

TEST(Winpath, AsciiTmp) {
    test::TempDir d;
    {
        FakeWindows w;
        w.tmp = d / "Temp";
        ascii_tmp();
        // Neither the variables nor the process's temp folder are touched when the folder is ASCII
        // already.
        EXPECT_TRUE(w.env.empty());
        EXPECT_FALSE(w.setting);
    }
    {
        FakeWindows w;
        w.tmp = d / "Чтец" / "Temp";
        w.shorts[w.tmp.string()] = (d / "CHTEC~1" / "Temp").string();
        ascii_tmp();
        for (const char* v : {"TMP", "TEMP", "TMPDIR"}) EXPECT_EQ(w.env[v], (d / "CHTEC~1" / "Temp").string());
        EXPECT_EQ(w.setting, d / "CHTEC~1" / "Temp");
        // The test did not create this folder, so ascii_tmp must have made it.
        EXPECT_TRUE(fs::is_directory(d / "CHTEC~1" / "Temp"));
    }
    {
        FakeWindows w;
        w.env["PUBLIC"] = (d / "public").string();
        w.tmp = d / "Чтец" / "Temp";
        // No short name is registered here, so the folder falls back to "tmp" under safe_root().
        ascii_tmp();
        std::string want = (d / "public" / "Selvarin" / "tmp").string();
        for (const char* v : {"TMP", "TEMP", "TMPDIR"}) EXPECT_EQ(w.env[v], want);
        EXPECT_TRUE(fs::is_directory(os::u8path(want)));
    }
    {
        // A fallback folder that cannot be made leaves everything as it was.
        FakeWindows w;
        // A regular file stands where a parent folder is needed, so creating the folder fails
        // whatever rights the user has.
        test::write_text(d / "blocker", "x");
        w.env["PUBLIC"] = (d / "blocker").string();
        w.tmp = d / "Чтец";
        ascii_tmp();
        // Uses count because operator[] would insert the key it asks about.
        EXPECT_EQ(w.env.count("TMP"), 0u);
        EXPECT_FALSE(w.setting);
    }
}

TEST(Winpath, TokenizerLoadsFromNonAsciiFolder) {
    test::TempDir d;
    // The recogniser's own tokenizer, from the reference data.
    const fs::path model = test::gigaam_ref_dir() / "cfg1" / "v3_e2e_rnnt_tokenizer.model";
    auto dir = d / "модели";
    fs::create_directory(dir);
    const std::string prefix = (d / "m").string();
    // This copy is the one opened below as prefix + ".model", the ASCII counterpart of the same
    // model.
    fs::copy_file(model, d / "m.model");
    fs::copy_file(model, dir / os::u8path("токенизатор.model"));

    sentencepiece::SentencePieceProcessor sp;
    ASSERT_TRUE(load(sp, (dir / os::u8path("токенизатор.model")).string()).ok());
    std::vector<std::string> pieces;
    // Encoding a phrase shows that the model loaded from bytes really works, beyond the load
    // reporting success.
    ASSERT_TRUE(sp.Encode("мама мыла раму", &pieces).ok());
    EXPECT_FALSE(pieces.empty());

    sentencepiece::SentencePieceProcessor ascii;
    EXPECT_TRUE(load(ascii, prefix + ".model").ok());
    sentencepiece::SentencePieceProcessor missing;
    // A missing file in a non-ASCII folder comes back as a failed status, not as an exception.
    EXPECT_FALSE(load(missing, (dir / os::u8path("нет.model")).string()).ok());
}

}  // namespace slv::host::winpath
