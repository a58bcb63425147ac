/*
 * Runs the package download, the installation and the rollback against a local HTTPS server, then
 * checks the files on disk, the status record and the returned line. The download tests hand a
 * package object straight to _download. The installation tests first publish a manifest whose
 * "win" entry points at a package, then call install and rollback directly or through cli. An
 * install leaves backup.json and copies of the files it replaced, and the rollback works from that
 * record, so the order of calls within a test matters. Logged requests show how far a refused run
 * got before it stopped.
 */
#include <gtest/gtest.h>

#include "base/utf.h"
#include "host/out.h"
#include "online/update_fixture.h"

namespace slv::online::update::test {
namespace {

// The value is turned into JSON text so that the tables can hold it as a string: 32 becomes "32",
// and a record without "pct" gives "-", which no number can look like.
std::string pct_of(const json::Value& rec) { return rec.contains("pct") ? json::dumps(rec["pct"]) : "-"; }

// ---- Download ----

TEST_F(UpdateTest, DownloadChecksSizeAndDigest) {
    // The declared size is twice the real one on purpose. The download still succeeds, because
    // below the limit the size only scales the percentage while the digest decides whether the
    // package is accepted.
    fs::path dst = tmp / "p.zip";
    std::string body(100000, 'z');  // two blocks
    server.route("/p.zip", {{"body", body}});
    json::Value pkg = {{"url", server.url("/p.zip")}, {"size", 200000}, {"sha256", sha256(body)}};
    _download(pkg, dst, "1.4");
    EXPECT_EQ(read_file(dst), body);
    json::Value rec = read_status();
    EXPECT_EQ(keys(rec), (std::vector<std::string>{"state", "version", "pct", "t"}));
    EXPECT_EQ(rec["state"], "downloading");
    EXPECT_EQ(rec["version"], "1.4");
    // The second block would give 100 * 100000 / 200000 = 50, but the last record is still the one
    // of the first block. The check relies on the second block leaving no record of its own.
    EXPECT_EQ(rec["pct"], 32);  // the first block: 100 * 65536 / 200000, cut

    // The percentage is neither capped nor required. With size 1000 the first block gives 100 *
    // 65536 / 1000 = 6553, without a size it stays 0, and at the limit the quotient is below one
    // and is cut to 0.
    struct Case {
        const char* name;
        json::Value size;
        std::string sha;
        std::string pct;  // of the last record
    } ok[] = {
        {"no size", nullptr, sha256(body), "0"},
        {"size smaller than the package", 1000, sha256(body), "6553"},
        {"upper-case digest, one block", "100000", "", "100"},
        {"declared size at the limit", MAX_SIZE, sha256(body), "0"},
    };
    server.route("/one.zip", {{"body", body.substr(0, 50000)}});
    for (const auto& c : ok) {
        SCOPED_TRACE(c.name);
        json::Value p = pkg;
        // A null in the table means that the key is absent, which is a different input from a JSON
        // null under "size".
        if (c.size.is_null()) p.erase("size");
        else p["size"] = c.size;
        // An empty sha marks the case that swaps address, size and digest together. 50000 bytes
        // fit into one block of 65536, so the only record says 100 * 50000 / 50000 = 100.
        if (c.sha.empty()) {  // a package that arrives in one block
            p["url"] = server.url("/one.zip");
            p["size"] = 50000;
            std::string up = sha256(body.substr(0, 50000));
            // std::toupper is defined only for EOF and values that fit unsigned char, hence the
            // cast. Digits stay and a to f become A to F, so the digest passes only if letter case
            // is ignored.
            for (char& ch : up) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            p["sha256"] = up;
        }
        _download(p, dst, "1.4");
        EXPECT_EQ(pct_of(read_status()), c.pct);
    }

    // A wrong digest keeps the whole file and names the failure.
    status({{"state", "before"}});
    // The address and the size stay as they were, so the digest is the only thing that can fail
    // here.
    pkg["sha256"] = sha256("other");
    try {
        _download(pkg, dst, "1.4");
        ADD_FAILURE();
    } catch (const PackageError& e) {
        EXPECT_EQ(std::string(e.what()), "пакет скачался с ошибкой (контрольная сумма не сошлась)");
    }
    EXPECT_EQ(read_file(dst), body);

    // An empty body writes no progress record and an empty file.
    status({{"state", "before"}});
    server.route("/empty.zip", {{"body", ""}});
    // dst still holds the 100000 bytes of the step before, so the empty file also proves that the
    // old content is cut off even when no piece arrives.
    _download({{"url", server.url("/empty.zip")}, {"sha256", sha256("")}}, dst, "1.4");
    EXPECT_EQ(read_status()["state"], "before");
    EXPECT_EQ(read_file(dst), "");
}

// The limit is applied twice: to the declared size before any request, and to the bytes that
// really arrive. The first check spares the transfer, the second holds when the declared size is
// wrong.
TEST_F(UpdateTest, DownloadRefusesTooBigPackages) {
    fs::path dst = tmp / "p.zip";
    write_text(dst, "earlier");
    server.clear_log();
    json::Value pkg = {{"url", server.url("/big.zip")}, {"size", MAX_SIZE + 1}, {"sha256", "00"}};
    try {
        _download(pkg, dst, "2");
        ADD_FAILURE();
    } catch (const PackageError& e) {
        EXPECT_EQ(std::string(e.what()), "пакет слишком большой");
    }
    // The refusal rests on the manifest's number alone: nothing was asked of the server, and the
    // file from before is intact.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(read_text(dst), "earlier");

    // Exactly the limit passes; one byte more fails whatever "size" says.
    server.route("/big.zip", {{"repeat", {97, MAX_SIZE}}});
    // The declared 10 is far below what arrives. The transfer must not be cut or refused at that
    // size, only at the limit.
    pkg["size"] = 10;
    // 97 is the code of 'a', so this string has the same bytes as the repeated body the server
    // sends.
    pkg["sha256"] = sha256(std::string(std::size_t(MAX_SIZE), 'a'));
    EXPECT_NO_THROW(_download(pkg, dst, "2"));
    EXPECT_EQ(fs::file_size(dst), std::uintmax_t(MAX_SIZE));
    server.route("/big.zip", {{"repeat", {97, MAX_SIZE + 1}}});
    EXPECT_THROW(_download(pkg, dst, "2"), PackageError);
    // The byte over the limit must not reach the disk: the count is checked before a block is
    // written, or the file would end up larger than MAX_SIZE.
    EXPECT_LE(fs::file_size(dst), std::uintmax_t(MAX_SIZE));
}

// Separates failures before a success status, which leave an earlier dst alone, from failures
// during or after the body, when dst has already been overwritten.
TEST_F(UpdateTest, DownloadFailuresOfTheTransport) {
    fs::path dst = tmp / "p.zip";
    write_text(dst, "earlier");
    EXPECT_THROW(_download({{"url", "https://127.0.0.1:1/p.zip"}, {"sha256", "00"}}, dst, "2"),
                 http::ConnectionFailure);
    EXPECT_EQ(read_text(dst), "earlier");  // not touched before the answer
    // An error status arrives over a working connection, so it is a StatusFailure and not a
    // ConnectionFailure. It also comes before dst is opened.
    server.route("/gone.zip", {{"status", 404}});
    EXPECT_THROW(_download({{"url", server.url("/gone.zip")}, {"sha256", "00"}}, dst, "2"), http::StatusFailure);
    EXPECT_EQ(read_text(dst), "earlier");
    // The server announces 100 bytes and sends 3. A body that ends early has to count as a lost
    // connection, otherwise a cut package would only show up as a wrong digest.
    server.route("/cut.zip", {{"body", "abc"}, {"length", 100}});
    EXPECT_THROW(_download({{"url", server.url("/cut.zip")}, {"sha256", "00"}}, dst, "2"), http::ConnectionFailure);
    server.clear_log();
    // Without "url" the call fails before a request goes out. Only std::exception is asked for, so
    // the exact type is left open.
    EXPECT_THROW(_download({{"size", 3}, {"sha256", "00"}}, dst, "2"), std::exception);
    EXPECT_TRUE(server.requests().empty());
    server.route("/x.zip", {{"body", "abc"}});
    EXPECT_THROW(_download({{"url", server.url("/x.zip")}}, dst, "2"), std::exception);
    EXPECT_EQ(read_text(dst), "abc");  // the digest is missing only after the transfer
}

// ---- Installation and rollback ----

class InstallTest : public UpdateTest {
protected:
    // The "win" key goes with the name of the downloaded file, for example selvarin-1.3-win.zip.
    json::Value manifest_for(const json::Value& pkg, const std::string& ver = "1.3") {
        return {{"version", ver}, {"win", pkg}};
    }
    // Lays out an installation of the given version. It writes over what is there and clears
    // nothing, so files added by an earlier install stay. lib/keep.txt is in no package of these
    // tests and shows that an install leaves files it does not carry alone.
    void installed(const std::string& ver) {
        set_panel_version(panel_dir / PANEL_FILE, ver);
        set_panel_version(root / "reaper" / PANEL_FILE, ver);
        put(root / "version.txt", ver + "\n");
        put(root / "slvcore.exe", "core " + ver);
        put(root / "lib" / "keep.txt", "untouched");
    }
    // Must equal byte for byte what set_panel_version writes, since after a rollback the restored
    // panel is compared with this text.
    std::string panel_of(const std::string& ver) { return "-- Селварин\nlocal VERSION = \"" + ver + "\"\n"; }
    // The order of the members matters: backup.json lists the files in the same order, and a test
    // compares its whole text. "code/" is a folder entry and gets no record. run.sh and
    // new/added.txt are missing from installed(), so they are the files that did not exist before.
    std::vector<std::pair<std::string, std::string>> release(const std::string& ver) {
        return {{"code/", ""},
                {"code/slvcore.exe", "core " + ver},
                {"code/run.sh", "#!/bin/sh\n"},
                {"code/reaper/" + PANEL, panel_of(ver)},
                {"code/new/added.txt", "added in " + ver},
                {"reaper/" + PANEL, panel_of(ver)}};
    }
    // The order of a directory_iterator is unspecified, so the names are sorted before they are
    // compared with a fixed list.
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(DIR())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Goes through the whole cycle by command: check, install, backup, rollback, backup, rollback. The
// second rollback has to fail, because the first one uses the backup up.
TEST_F(InstallTest, InstallBackupRollbackThroughTheCommandLine) {
    installed("1.2");
    // An older backup with a file of its own. The install has to replace it as a whole; if it
    // merged the two, stale.txt would survive and backup.json would not describe the folder.
    put(BACKUP() / "backup.json", "{\"version\": \"1.0\", \"replaced_by\": \"1.1\", \"files\": []}");
    put(BACKUP() / "code" / "stale.txt", "from an earlier backup");
    publish(manifest_for(package("p13.zip", release("1.3"))));
    std::vector<std::string> lines;
    host::capture_out([&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(cli({"check", "1.2"}), 0);
    EXPECT_EQ(read_status()["state"], "available");
    EXPECT_EQ(cli({"install", reaper.string()}), 0);
    // Read now, because the rollback below writes its own record over this one.
    json::Value done = read_status();
    EXPECT_EQ(cli({"backup"}), 0);

    // Installed: new files, the backup of what was replaced, the new version.
    EXPECT_EQ(read_text(root / "slvcore.exe"), "core 1.3");
    EXPECT_EQ(read_text(panel_dir / PANEL_FILE), panel_of("1.3"));
    EXPECT_EQ(read_text(root / "new" / "added.txt"), "added in 1.3");
#ifdef _WIN32
    // Windows keeps only the read-only flag.
    EXPECT_EQ(fs::status(root / "run.sh").permissions(), fs::perms(0666));
#else
    EXPECT_EQ(fs::status(root / "run.sh").permissions(), fs::perms(0755));
#endif
    EXPECT_EQ(read_text(root / "lib" / "keep.txt"), "untouched");
    EXPECT_EQ(read_text(root / "version.txt"), text_mode("1.3\n"));  // CR LF on Windows
    EXPECT_EQ(version(reaper.string()), "1.3");
    // "t" differs from run to run, so it is taken out before the whole record is compared.
    done.erase("t");
    EXPECT_EQ(done, (json::Value{{"state", "done"}, {"version", "1.3"}, {"previous", "1.2"}}));
    std::string record = read_file(BACKUP() / "backup.json");
    // The text is compared as a whole, key order and spacing included. "existed" steers the
    // rollback: true means put the saved copy back, false means delete the file, which is why
    // run.sh has an entry here but no copy in the backup.
    EXPECT_EQ(record,
              "{\"version\": \"1.2\", \"replaced_by\": \"1.3\", \"files\": ["
              "{\"top\": \"code\", \"path\": \"slvcore.exe\", \"existed\": true}, "
              "{\"top\": \"code\", \"path\": \"run.sh\", \"existed\": false}, "
              "{\"top\": \"code\", \"path\": \"reaper/" + PANEL + "\", \"existed\": true}, "
              "{\"top\": \"code\", \"path\": \"new/added.txt\", \"existed\": false}, "
              "{\"top\": \"reaper\", \"path\": \"" + PANEL + "\", \"existed\": true}]}");
    EXPECT_EQ(read_text(BACKUP() / "code" / "slvcore.exe"), "core 1.2");
    EXPECT_EQ(read_text(BACKUP() / "reaper" / PANEL_FILE), panel_of("1.2"));
    EXPECT_FALSE(fs::exists(BACKUP() / "code" / "stale.txt"));
    EXPECT_FALSE(fs::exists(BACKUP() / "code" / "run.sh"));
    // The downloaded zip and any working folder must be gone after a success; only the backup and
    // the status remain.
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"backup", "status.json"}));

    EXPECT_EQ(cli({"rollback", reaper.string()}), 0);
    json::Value back = read_status();
    EXPECT_EQ(cli({"backup"}), 0);
    EXPECT_EQ(cli({"rollback", reaper.string()}), 0);
    // The handler refers to the local lines, so it is replaced by an empty one before the test
    // ends.
    host::capture_out({});

    EXPECT_EQ(read_text(root / "slvcore.exe"), "core 1.2");
    EXPECT_EQ(read_text(panel_dir / PANEL_FILE), panel_of("1.2"));
    EXPECT_FALSE(fs::exists(root / "new" / "added.txt"));
    EXPECT_FALSE(fs::exists(root / "run.sh"));
    EXPECT_EQ(read_text(root / "version.txt"), text_mode("1.2\n"));
    // The backup goes once it has been restored. That is why the second backup command prints an
    // empty line and the second rollback finds no earlier version.
    EXPECT_FALSE(fs::exists(BACKUP()));
    back.erase("t");
    EXPECT_EQ(back, (json::Value{{"state", "rolled_back"}, {"version", "1.2"}, {"previous", "1.3"}}));
    EXPECT_EQ(read_status()["msg"], "прошлой версии нет: обновлений ещё не было");
    EXPECT_EQ(lines, (std::vector<std::string>{"вышла версия 1.3", "поставлена версия 1.3", "1.2",
                                               "вернул версию 1.2", "", "нет прошлой версии"}));
}

// The refusals are ordered by how far install gets: no request at all, then the manifest only. The
// request log is cleared before a count so that earlier steps do not add to it.
TEST_F(InstallTest, RefusalsBeforeAnyDownload) {
    installed("1.2");
    json::Value pkg = package("p.zip", release("1.3"));
    publish(manifest_for(pkg));
    // A .git folder marks a working copy. Both install and rollback stop there, since either would
    // overwrite files that git looks after.
    fs::create_directories(root / ".git");
    server.clear_log();
    EXPECT_EQ(install(reaper.string()), "здесь рабочая копия из GitHub: обновляйте через git");
    EXPECT_EQ(read_status()["state"], "blocked");
    EXPECT_EQ(rollback(reaper.string()), "здесь рабочая копия из GitHub: обновляйте через git");
    EXPECT_EQ(read_status()["state"], "blocked");
    EXPECT_TRUE(server.requests().empty());
    fs::remove_all(root / ".git");

    EXPECT_EQ(install((tmp / "no-reaper").string()), "нет панели");
    EXPECT_EQ(read_status()["msg"], "не нашёл панель Селварина в папке REAPER");
    EXPECT_TRUE(server.requests().empty());

    // A "win" entry without an address counts as no package for this computer, even though the
    // entry itself exists.
    publish(json::Value{{"version", "1.3"}, {"win", {{"size", 5}}}});
    EXPECT_EQ(install(reaper.string()), "ошибка: для этого компьютера пакета нет");
    EXPECT_EQ(read_status()["msg"], "для этого компьютера пакета нет");

    json::Value m = manifest_for(pkg);
    // With this "comp" the package must not be fetched at all: the answer is that an installer is
    // needed, and it is a state of its own, not an error.
    m["comp"] = 2;
    publish(m);
    server.clear_log();
    EXPECT_EQ(install(reaper.string()), "нужен установщик");
    json::Value rec = read_status();
    rec.erase("t");
    EXPECT_EQ(rec, (json::Value{{"state", "need_installer"}, {"version", "1.3"}, {"url", ""}}));
    EXPECT_EQ(server.requests().size(), 1u);  // the manifest only

    // The version becomes part of a file name.
    for (const char* ver : {"../1.3", "1.3/..", "1\\3", "..", "1..3", "1.3 beta", "1:3", "1.3ё"}) {
        // ver ends up in selvarin-<version>-win.zip, so separators could lead out of the folder.
        // Dots are allowed one at a time: "1.3" passes, "1..3" and ".." do not. The last case
        // shows that a letter has to be Latin.
        publish(manifest_for(pkg, ver));
        server.clear_log();
        EXPECT_EQ(install(reaper.string()),
                  "ошибка: версия в манифесте может состоять только из латинских букв, цифр, точек, дефисов и "
                  "подчёркиваний") << ver;
        EXPECT_EQ(server.requests().size(), 1u) << ver;  // the manifest only
    }
    publish(manifest_for(pkg, "1.3-rc_2"));
    EXPECT_EQ(install(reaper.string()), "поставлена версия 1.3-rc_2");
    // The accepted version above was really installed, so the files are set back to 1.2 for the
    // last check.
    installed("1.2");

    publish(json::Value{{"win", pkg}});
    // rfind with position 0 is a test for a prefix: it gives 0 only when the line starts with the
    // text. What follows is not fixed here.
    EXPECT_EQ(install(reaper.string()).rfind("ошибка: ", 0), 0u);
    EXPECT_EQ(read_status()["state"], "error");
    EXPECT_EQ(read_text(root / "slvcore.exe"), "core 1.2");
}

// Only the exact name directly under reaper/ counts as the panel. A copy under code/, one in a
// subfolder and one in lower case are all turned down before a file is replaced.
TEST_F(InstallTest, PackageWithoutPanelChangesNothing) {
    installed("1.2");
    std::vector<std::vector<std::pair<std::string, std::string>>> packages = {
        {{"code/slvcore.exe", "x"}, {"code/" + PANEL, "x"}},
        {{"code/slvcore.exe", "x"}, {"reaper/sub/" + PANEL, "x"}},
        {{"code/slvcore.exe", "x"}, {"reaper/селварин - панель.lua", "x"}},
    };
    for (const auto& p : packages) {
        publish(manifest_for(package("nopanel.zip", p), "1.4.2"));
        EXPECT_EQ(install(reaper.string()), "ошибка: в пакете нет панели");
        EXPECT_EQ(read_status()["msg"], "в пакете нет панели");
        EXPECT_EQ(read_text(root / "slvcore.exe"), "core 1.2");
        // The package stays on disk after a refusal, unlike after a success.
        EXPECT_TRUE(fs::exists(DIR() / "selvarin-1.4.2-win.zip"));
    }
    // There is no "backup" in the list: the refusal comes before a backup is left behind.
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"selvarin-1.4.2-win.zip", "status.json"}));
}

TEST_F(InstallTest, ForeignMemberAndDamagedPackage) {
    installed("1.2");
    // The colon makes the name foreign. Its length serves the cut below: 5 + 150 + 1 + 150 + 4 =
    // 310 characters.
    std::string long_name = "code/" + std::string(150, 'a') + "/" + std::string(150, 'b') + "/x:y";
    auto files = release("1.3");
    files.push_back({long_name, "x"});
    publish(manifest_for(package("foreign.zip", files)));
    std::string line = install(reaper.string());
    EXPECT_EQ(line, "ошибка: в пакете чужой файл: " + long_name);
    // The whole message would have 21 + 310 = 331 characters, and the record keeps 300. They are
    // counted after decoding, because a Cyrillic letter takes two bytes in UTF-8. The returned
    // line above is not cut.
    EXPECT_EQ(from_utf8(read_status()["msg"].get<std::string>()).size(), 300u);
    EXPECT_EQ(read_text(root / "slvcore.exe"), "core 1.2");

    fs::create_directories(server.root() / "pkg");
    write_text(server.root() / "pkg" / "junk.zip", "not a zip at all");
    // The digest matches the junk, so the download passes and it is the reading of the archive
    // that has to fail.
    publish(manifest_for({{"url", server.url("/pkg/junk.zip")}, {"sha256", sha256("not a zip at all")}}));
    EXPECT_EQ(install(reaper.string()).rfind("ошибка: ", 0), 0u);
    EXPECT_EQ(read_status()["state"], "error");
    EXPECT_EQ(read_text(root / "slvcore.exe"), "core 1.2");

    // A member whose data fails its CRC-32.
    auto files13 = release("1.3");
    files13.push_back({"code/data.bin", "DAMAGE-ME-DAMAGE-ME"});
    fs::path damaged = server.root() / "pkg" / "crc.zip";
    // The search below looks for the member's text in the raw archive, so it has to stand there
    // uncompressed.
    make_zip(damaged, files13, true);
    std::string bytes = read_file(damaged);
    bytes[bytes.find("DAMAGE-ME")] = 'X';
    write_text(damaged, bytes);
    // The digest is taken after the byte was changed. Otherwise the download would already fail
    // and the CRC-32 of the member would not be reached.
    publish(manifest_for({{"url", server.url("/pkg/crc.zip")}, {"sha256", sha256(bytes)}}));
    line = install(reaper.string());
    EXPECT_EQ(line.rfind("ошибка: пакет повреждён: code/data.bin", 0), 0u) << line;
    EXPECT_EQ(read_text(root / "slvcore.exe"), "core 1.2");

    json::Value pkg = package("p.zip", release("1.3"));
    pkg["sha256"] = sha256("other");
    publish(manifest_for(pkg));
    EXPECT_EQ(install(reaper.string()), "ошибка: пакет скачался с ошибкой (контрольная сумма не сошлась)");
}

// A lost connection gets a longer lead in the status than in the returned line; the reason behind
// both leads is the same, but the status keeps at most 200 characters of it.
TEST_F(InstallTest, LostConnectionIsAWriteFailure) {
    installed("1.2");
    // 5000 bytes are announced and 2 are sent, so the connection ends in the middle of the body.
    server.route("/cut.zip", {{"body", "PK"}, {"length", 5000}});
    publish(manifest_for({{"url", server.url("/cut.zip")}, {"size", 5000}, {"sha256", "00"}}));
    std::string line = install(reaper.string());
    std::string msg = read_status()["msg"];
    const std::string lead = "не скачалось или не записалось: ";
    ASSERT_EQ(msg.rfind(lead, 0), 0u) << msg;
    EXPECT_LE(from_utf8(msg.substr(lead.size())).size(), 200u);
    // Holds exactly when the line begins with "ошибка: ": the first 14 bytes are swapped for that
    // text, and nothing may change.
    EXPECT_EQ(line, "ошибка: " + line.substr(std::string("ошибка: ").size()));
    // The reason in the status must be the beginning of the reason in the line, as long as the cut
    // left it.
    EXPECT_EQ(msg.substr(lead.size()), line.substr(std::string("ошибка: ").size()).substr(0, msg.size() - lead.size()));
}

// An install that fails halfway has to look as if it had not begun: the first two files are as
// before, the last two do not appear, and the panel, version.txt and the earlier backup keep their
// content.
TEST_F(InstallTest, ThirdOfFiveReplacementsFails) {
    installed("1.2");
    put(BACKUP() / "backup.json", "{\"version\": \"1.1\", \"replaced_by\": \"1.2\", \"files\": []}");
    // A plain file named "blocker" stands where code/blocker/third.txt needs a folder, so the
    // third file cannot be placed.
    put(root / "blocker", "a file where the package wants a folder");
    publish(manifest_for(package("p.zip", {{"code/slvcore.exe", "core 1.3"},
                                            {"code/first-added.txt", "added"},
                                            {"code/blocker/third.txt", "cannot be placed"},
                                            {"code/fourth.txt", "4"},
                                            {"reaper/" + PANEL, panel_of("1.3")}})));
    std::string line = install(reaper.string());
    EXPECT_EQ(line.rfind("ошибка: ", 0), 0u) << line;
    EXPECT_EQ(read_status()["state"], "error");
    EXPECT_EQ(read_text(root / "slvcore.exe"), "core 1.2");
    EXPECT_FALSE(fs::exists(root / "first-added.txt"));
    EXPECT_FALSE(fs::exists(root / "fourth.txt"));
    EXPECT_EQ(read_text(panel_dir / PANEL_FILE), panel_of("1.2"));
    EXPECT_EQ(read_text(root / "version.txt"), "1.2\n");
    // The earlier backup still describes the version before 1.2. Had the failed install replaced
    // it, there would be nothing left to go back to.
    EXPECT_EQ(read_text(BACKUP() / "backup.json"), "{\"version\": \"1.1\", \"replaced_by\": \"1.2\", \"files\": []}");
    EXPECT_TRUE(fs::exists(DIR() / "selvarin-1.3-win.zip"));
    // No working folder whose name begins with "tmp" may stay behind after the failure.
    for (const auto& e : fs::directory_iterator(DIR())) EXPECT_NE(e.path().filename().string().rfind("tmp", 0), 0u);
}

// installed() is not called, so there is no version to go back to and no file to save. The install
// still writes a record, with an empty version, so that a rollback could delete what was added.
TEST_F(InstallTest, PackageThatOnlyAddsFiles) {
    publish(manifest_for(package("p.zip", release("1.3"))));
    EXPECT_EQ(install(reaper.string()), "поставлена версия 1.3");
    json::Value record = json::parse(read_file(BACKUP() / "backup.json"));
    EXPECT_EQ(record["version"], "");
    for (const auto& f : record["files"]) EXPECT_EQ(f["existed"], false);
    std::vector<std::string> in_backup;
    // The recursive walk also lists folders, so a single name proves that not even an empty "code"
    // folder was made.
    for (const auto& e : fs::recursive_directory_iterator(BACKUP())) in_backup.push_back(e.path().filename().string());
    EXPECT_EQ(in_backup, std::vector<std::string>{"backup.json"});
    EXPECT_EQ(read_status()["previous"], "");
}

// A file in use cannot be replaced in place. It is renamed to a name with the process id, and the
// new file takes the old name; the rollback has to manage the same with the new core.
TEST_F(InstallTest, RunningCoreIsMovedAsideOnInstallAndRollback) {
    installed("1.5");  // an older offer is installed all the same
    publish(manifest_for(package("p.zip", release("1.3"))));
    InUse in_use;
    in_use.held.insert(root / "slvcore.exe");
    EXPECT_EQ(install(reaper.string()), "поставлена версия 1.3");
    std::string aside = "slvcore.exe.slv-old" + std::to_string(::getpid());
    EXPECT_EQ(read_text(root / "slvcore.exe"), "core 1.3");
    EXPECT_EQ(read_text(root / aside), "core 1.5");
    in_use.held = {root / "slvcore.exe"};  // now the new core runs
    EXPECT_EQ(rollback(reaper.string()), "вернул версию 1.5");
    EXPECT_EQ(read_text(root / "slvcore.exe"), "core 1.5");
    // The same process uses the same aside name again, so core 1.3 has taken the place of core 1.5
    // there. The restored core came from the backup, not from this file.
    EXPECT_EQ(read_text(root / aside), "core 1.3");
}

// Whether the old Python sources go depends on the version before the install, not on the one
// installed, which is 1.3 in all four cases. An empty string means that there was no installation.
TEST_F(InstallTest, OldSourcesGoOnlyAfterAtLeast09) {
    struct Case {
        std::string before;
        bool dropped;
    } cases[] = {{"0.8.5", false}, {"0.9", true}, {"1.0", true}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path(), ec);
        fs::remove_all(panel_dir, ec);
        fs::create_directories(panel_dir);
        // The loop has just emptied root, settings included. Without this address install would
        // not find the manifest of the test server.
        write_text(root / "settings.toml", "[update]\nurl = \"" + server.url(manifest_path) + "\"\n");
        if (!c.before.empty()) installed(c.before);
        put(root / "selvarin" / "main.py", "old core");
        publish(manifest_for(package("p.zip", release("1.3"))));
        EXPECT_EQ(install(reaper.string()), "поставлена версия 1.3");
        EXPECT_EQ(fs::exists(root / "selvarin" / "main.py"), !c.dropped);
    }
}

// Goes through damaged backup records from the worst to the mildest. Text that is not JSON counts
// as no backup; JSON of the wrong shape is an error that keeps the backup; a record with an empty
// file list is accepted.
TEST_F(InstallTest, RollbackFailures) {
    installed("1.3");
    EXPECT_EQ(backup_version(), "");
    put(BACKUP() / "backup.json", "not json");
    EXPECT_EQ(rollback(reaper.string()), "нет прошлой версии");
    EXPECT_EQ(backup_version(), "");

    for (const char* bad : {"[1, 2]", "{\"version\": \"1.2\"}"}) {
        put(BACKUP() / "backup.json", bad);
        EXPECT_EQ(rollback(reaper.string()).rfind("ошибка: ", 0), 0u) << bad;
        EXPECT_EQ(read_status()["msg"].get<std::string>().rfind("не вышло вернуть прошлую версию: ", 0), 0u);
        EXPECT_TRUE(fs::exists(BACKUP() / "backup.json"));
    }
    put(BACKUP() / "backup.json", "[1]");
    // Valid JSON that is not an object makes backup_version throw, while unreadable text above
    // gives an empty string. A caller has to be ready for both.
    EXPECT_THROW(backup_version(), std::exception);

    // A damaged record cannot make the rollback write outside the roots.
    std::string far = "../../" + std::string(250, 'x');
    put(BACKUP() / "backup.json",
        "{\"version\": \"1.2\", \"files\": [{\"top\": \"code\", \"path\": \"" + far + "\", \"existed\": true}]}");
    std::string line = rollback(reaper.string());
    EXPECT_EQ(line, "ошибка: в резервной копии чужой файл: code/" + far);
    std::string msg = read_status()["msg"];
    // The path alone has 6 + 250 = 256 characters, so the reason is cut to 200 behind the lead,
    // while the returned line carries it whole.
    EXPECT_EQ(from_utf8(msg).size(), from_utf8("не вышло вернуть прошлую версию: ").size() + 200);
    EXPECT_EQ(read_text(root / "version.txt"), "1.3\n");

    // A saved copy that is gone: the rollback does not report success and keeps the backup.
    put(BACKUP() / "backup.json",
        "{\"version\": \"1.2\", \"files\": [{\"top\": \"code\", \"path\": \"slvcore.exe\", \"existed\": true}]}");
    // The record promises a saved core, but the backup holds none. The installed core and
    // version.txt have to stay as they are, so that the state on disk still agrees with the
    // version it names.
    EXPECT_EQ(rollback(reaper.string()).rfind("ошибка: ", 0), 0u);
    EXPECT_EQ(read_text(root / "slvcore.exe"), "core 1.3");
    EXPECT_EQ(read_text(root / "version.txt"), "1.3\n");
    EXPECT_TRUE(fs::exists(BACKUP() / "backup.json"));

    // A record without "version": version.txt gets only a line end.
    put(BACKUP() / "backup.json", "{\"files\": []}");
    EXPECT_EQ(rollback(reaper.string()), "вернул версию ");
    EXPECT_EQ(read_text(root / "version.txt"), text_mode("\n"));
    json::Value rec = read_status();
    EXPECT_EQ(rec["version"], "");
    // "previous" comes out empty although 1.3 was installed: the record has no "replaced_by", and
    // the installed version is not used in its place.
    EXPECT_EQ(rec["previous"], "");
}

}  // namespace
}  // namespace slv::online::update::test
