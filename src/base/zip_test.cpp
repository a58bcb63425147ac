/*
 * Exercises reading and writing of ZIP archives on files made in a temporary folder for each test.
 * The reading tests take archives built through make_zip, so the project's own writer plays no
 * part in them, and open them from disk, from memory or both. The writing tests go through
 * write_atomic, which hands a Writer to a callback, and then check the result with Archive and
 * with direct libzip calls. Failures are checked by exception type: BadZipFile for bad archives,
 * filesystem_error for paths that cannot be opened, UserError for an exceeded budget.
 */
#include "base/zip.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <functional>

#include "support/support.h"

namespace slv::zip {

namespace fs = std::filesystem;

namespace {
// An archive with the given members, written by libzip itself, kept as a.zip.
std::string make_zip(const test::TempDir& d, const std::vector<std::pair<std::string, std::string>>& members) {
    std::string bytes = test::zip_bytes(members);
    test::write_text(d / "a.zip", bytes);
    return bytes;
}
}  // namespace

TEST(Zip, ReadsMembersInDirectoryOrder) {
    test::TempDir d;
    // "b/…" stands before "a.opf", so a reader that sorted its names would fail.
    std::string bytes = make_zip(d, {{"b/книга.xhtml", "<p>Текст</p>"}, {"a.opf", std::string(100000, 'x')}});
    for (auto a : {Archive::open(d / "a.zip"), Archive::from_bytes(bytes)}) {
        EXPECT_EQ(a.names(), (std::vector<std::string>{"b/книга.xhtml", "a.opf"}));
        EXPECT_EQ(a.read("b/книга.xhtml"), "<p>Текст</p>");
        EXPECT_EQ(a.read(1).size(), 100000u);
        EXPECT_EQ(a.size(1), 100000u);
        EXPECT_TRUE(a.has("a.opf"));
        EXPECT_THROW(a.read("missing"), BadZipFile);
        // The second argument caps the size: 100000 bytes exceed 1000, and the read throws instead
        // of returning the first 1000.
        EXPECT_THROW(a.read(1, 1000), BadZipFile);
    }
}

TEST(Zip, ExtractAndNameModes) {
    test::TempDir d;
    std::string bytes = make_zip(d, {{"a.txt", "first"}, {"b/caf\xc3\xa9.txt", "x"}});
    // Clear the UTF-8 flag (bit 11) in every local and central header.
    for (auto [sig, off] : {std::pair<const char*, size_t>{"PK\x03\x04", 7}, {"PK\x01\x02", 9}})
        for (size_t at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 4))
            bytes[at + off] = char(bytes[at + off] & ~0x08);
    // The flags are a little-endian 16-bit field at offset 6 of a local header and 8 of a central
    // one. Bit 11 is therefore bit 3 (0x08) of the second byte, at 7 or 9. The patched bytes
    // replace the archive that make_zip saved.
    test::write_text(d / "a.zip", bytes);
    auto guess = Archive::open(d / "a.zip");
    auto strict = Archive::open(d / "a.zip", Names::strict);
    EXPECT_EQ(guess.names()[1], "b/caf\xc3\xa9.txt");
    // The two UTF-8 bytes of "é" become two characters: C3 is U+251C and A9 is U+2310.
    EXPECT_EQ(strict.names()[1], "b/caf\u251c\u2310.txt");  // code page 437 without the UTF-8 flag
    guess.extract(1, d / "out.bin");
    EXPECT_EQ(test::read_text(d / "out.bin"), "x");
    // extract does not create parent folders, and a bad destination is reported as a file-system
    // error, not as a bad archive.
    EXPECT_THROW(guess.extract(0, d / "no" / "such" / "folder"), std::filesystem::filesystem_error);
    EXPECT_EQ(guess.index_of("a.txt"), 0u);
    EXPECT_EQ(guess.index_of("zzz"), std::nullopt);
}

TEST(Zip, RefusesWhatIsNoArchive) {
    test::TempDir d;
    test::write_text(d / "x.zip", "%PDF-1.4 not a zip");
    EXPECT_THROW(Archive::open(d / "x.zip"), BadZipFile);
    // A local header's signature is not enough: the directory at the archive's end is missing.
    EXPECT_THROW(Archive::from_bytes("PK\x03\x04 truncated"), BadZipFile);
    std::string cut = make_zip(d, {{"a", std::string(5000, 'a')}});
    // The end record is the last thing in an archive, so any cut from the tail loses it.
    EXPECT_THROW(Archive::from_bytes(cut.substr(0, cut.size() / 2)), BadZipFile);
    try {
        Archive::open(d / "missing.zip");
        ADD_FAILURE() << "opened a missing file";
    } catch (const std::filesystem::filesystem_error& e) {
        // The code is compared too, which EXPECT_THROW alone could not do.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(Zip, TotalLimitOfInflatedBytes) {
    test::TempDir d;
    std::string bytes = make_zip(d, {{"a", std::string(300000, 'a')}, {"b", std::string(300000, 'b')}});
    Archive a = Archive::from_bytes(bytes);
    // This read is not charged later: if it were, the next one would reach 600000 and break the
    // limit of 500000.
    a.read("a");  // no limit yet
    a.limit_total(500000, "Слишком много.");
    EXPECT_EQ(a.read("a").size(), 300000u);
    Archive copy = a;  // copies share the budget
    try {
        // 300000 bytes are already spent through a, so these 300000 make 600000, over the limit of
        // 500000.
        copy.read("b");
        ADD_FAILURE() << "read past the limit";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "Слишком много.");
    }
}

TEST(ZipWriter, MembersReadBackWithMethodTimeAndUtf8Names) {
    test::TempDir d;
    test::write_text(d / "clip.wav", std::string(3000, 'w'));
    write_atomic(d / "out.zip", [&](Writer& w) {
        w.add("[Content_Types].xml", std::string(500, 'x'), Method::store, 0);
        w.add("папка/место.json", std::string(500, 'y'), Method::deflate, 1700000000);
        w.add_file("клип.wav", d / "clip.wav");
    });
    // The listing also shows that no temporary file stays beside the finished archive.
    EXPECT_EQ(test::names_in(d.path()), (std::vector<std::string>{"clip.wav", "out.zip"}));
    auto a = Archive::open(d / "out.zip", Names::strict);  // strict: only a flagged name reads as UTF-8
    ASSERT_EQ(a.names(), (std::vector<std::string>{"[Content_Types].xml", "папка/место.json", "клип.wav"}));
    EXPECT_EQ(a.read(2), std::string(3000, 'w'));
    int err;
    ::zip_t* z = zip_open(u8text(d / "out.zip").c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    zip_stat_t st;
    // An empty mtime means that the time is not compared in the loop; member 0 has its own check
    // after it.
    struct Want {
        int index;
        zip_uint16_t method;
        std::optional<time_t> mtime;
    };
    // Times before 1980 come out as the format's first days.
    for (Want w : {Want{0, ZIP_CM_STORE, std::nullopt}, Want{1, ZIP_CM_DEFLATE, 1700000000}, Want{2, ZIP_CM_DEFLATE, {}}}) {
        ASSERT_EQ(zip_stat_index(z, w.index, 0, &st), 0);
        EXPECT_EQ(st.comp_method, w.method) << w.index;
        if (w.mtime) {
            // ZIP's DOS times count in steps of two seconds, hence the tolerance.
            EXPECT_NEAR(double(st.mtime), double(*w.mtime), 2.0) << w.index;
        }
    }
    ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
    // Member 0 was written with time 0, in 1970. 315532800 is 1 January 1980 UTC, and the margins
    // leave room for the time zone, which DOS times do not record.
    EXPECT_GE(st.mtime, time_t(315532800 - 86400));
    EXPECT_LE(st.mtime, time_t(315532800 + 3 * 86400));
    zip_close(z);
}

TEST(ZipWriter, FailuresLeaveNoArchive) {
    test::TempDir d;
    test::write_text(d / "old.zip", "old");
    // A repeated name, a missing source file, an unwritable place.
    std::vector<std::function<void(Writer&)>> bad = {
        [](Writer& w) { w.add("a", "1"); w.add("a", "2"); },
        [&](Writer& w) { w.add_file("b", d / "missing.wav"); },
    };
    for (auto& fill : bad) {
        // Both callbacks fail inside write_atomic, which must then neither move anything over
        // old.zip nor leave its ".part" file.
        EXPECT_THROW(write_atomic(d / "old.zip", fill), BadZipFile);
        EXPECT_EQ(test::read_text(d / "old.zip"), "old");
        EXPECT_FALSE(fs::exists(d / "old.zip.part"));
    }
    // A missing folder gives BadZipFile here, while Archive::extract reports it as
    // filesystem_error.
    EXPECT_THROW(write_atomic(d / "no" / "such" / "a.zip", [](Writer& w) { w.add("a", "1"); }), BadZipFile);
    // An archive without members is still an archive.
    write_atomic(d / "empty.zip", [](Writer&) {});
    EXPECT_TRUE(Archive::open(d / "empty.zip").names().empty());
}

}  // namespace slv::zip
