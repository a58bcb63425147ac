/*
 * Exercises how an update is found and reported, from the status record up to the command line. In
 * the fixture tests, a manifest signed with the fixture's key is placed on the local HTTPS server,
 * settings.toml points at it, and the result is read back from the returned line and from
 * status.json. The server object is shared between tests, so the fixture clears its routes and log
 * before each one, and a test that needs an empty log halfway clears it again. The lower steps
 * (address, installed version, number lists, components) come first because check builds its
 * decision on them.
 */
#include <gtest/gtest.h>

#include "base/utf.h"
#include "host/out.h"
#include "online/update_fixture.h"

namespace slv::online::update::test {
namespace {

// ---- Status file, settings ----

TEST_F(UpdateTest, StatusRecordIsOneLineWithCyrillicAndTimeLast) {
    status({{"state", "error"}, {"msg", "нет \"связи\"\n"}, {"required", 1}});
    std::string text = read_file(STATUS());
    // The time differs on each run, so the text is compared as a prefix that ends just before the
    // value of "t". It fixes the spacing, keeps Cyrillic as plain UTF-8, and shows the newline in
    // the message escaped, which is what holds the record on one line.
    EXPECT_EQ(text.rfind("{\"state\": \"error\", \"msg\": \"нет \\\"связи\\\"\\n\", \"required\": 1, \"t\": ", 0), 0u)
        << text;
    EXPECT_EQ(text.back(), '}');
    auto v = json::parse(text);
    EXPECT_EQ(keys(v), (std::vector<std::string>{"state", "msg", "required", "t"}));
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    // Five seconds of slack cover a slow machine, while a time in milliseconds or in local hours
    // would still fail.
    EXPECT_LE(std::abs(v["t"].get<std::int64_t>() - now), 5);
    // A new record keeps nothing of the previous one.
    status({{"state", "done"}});
    EXPECT_EQ(keys(read_status()), (std::vector<std::string>{"state", "t"}));
}

TEST_F(UpdateTest, FailedStatusWriteKeepsThePreviousRecord) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit on a process's file size to fill the disk with";
#else
    status({{"state", "uptodate"}, {"version", "1.0"}});
    // The disk is full: not one byte of the new record can be written.
    int r = slv::test::with_file_limit(1, [&] {
        // The outcome is turned into a number: 0 when the write reports its failure by throwing, 1
        // when it returns as if the record had been stored.
        try {
            status({{"state", "error"}});
        } catch (const std::exception&) {
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(read_status()["state"], "uptodate");
    // A failed write must also clean up after itself, so no partly written ".part" file may stay
    // next to the record.
    for (const std::string& n : slv::test::names_in(STATUS().parent_path())) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
#endif
}

TEST_F(UpdateTest, ManifestAddressFallsBackToTheBuiltInOne) {
    // In order: no file, bytes that are not UTF-8, broken TOML, a file without the update table,
    // and an empty address. Each one counts as "not set" and gives the built-in address.
    const char* cases[] = {nullptr, "\xff\xfe not text", "[update\nurl=", "[other]\nurl = \"https://x\"\n",
                           "[update]\nurl = \"\"\n"};
    for (const char* c : cases) {
        fs::remove(root / "settings.toml");
        if (c) write_text(root / "settings.toml", c);
        EXPECT_EQ(_url(), URL()) << (c ? c : "(no file)");
    }
    write_text(root / "settings.toml", "[update]\nurl = \"https://example.org/u.json\"\n");
    EXPECT_EQ(_url(), "https://example.org/u.json");
    write_text(root / "settings.toml", "update = 5\n");
    // This file is valid TOML but "update" is a number instead of a table. Unlike a file that
    // cannot be parsed, it raises an error and does not fall back.
    EXPECT_THROW(_url(), std::exception);
}

// ---- Installed version ----

TEST_F(UpdateTest, VersionPrefersReapersPanelThenTheCopyThenVersionTxt) {
    // The sources are added from the weakest to the strongest, so each new file must override the
    // answer of the one before: version.txt, then the copy under root, then the panel in REAPER's
    // folder.
    fs::path mine = panel_dir / PANEL_FILE, copy = root / "reaper" / PANEL_FILE;
    EXPECT_EQ(version(reaper.string()), "");
    write_text(root / "version.txt", " 1.3\n");
    EXPECT_EQ(version(reaper.string()), "1.3");
    set_panel_version(copy, "1.4.2");
    EXPECT_EQ(version(reaper.string()), "1.4.2");
    set_panel_version(mine, "1.5");
    EXPECT_EQ(version(reaper.string()), "1.5");
    EXPECT_EQ(version(), "1.4.2");  // without REAPER's folder only the copy counts

    // The copy still says 1.4.2, so a wanted "1.4.2" means that the line in REAPER's panel was not
    // recognised and the search went on. Accepted values are read up to the first character that
    // does not fit, so "1.4b" gives "1.4"; the first matching line wins, and a lone \r ends a line
    // too. An indent, other spacing, single quotes, an empty value or a leading byte order mark
    // prevents a match.
    struct Case {
        std::string text, want;
    } cases[] = {
        {"local VERSION = \"1.4b\"\n", "1.4"},
        {"x = 1\r\nlocal VERSION = \"2.0\"\r\nlocal VERSION = \"3.0\"\n", "2.0"},
        {"x = 1\rlocal VERSION = \"2.1\"\r", "2.1"},
        {"  local VERSION = \"9.9\"\n", "1.4.2"},
        {"local VERSION=\"9.9\"\n", "1.4.2"},
        {"local VERSION = '9.9'\n", "1.4.2"},
        {"local VERSION = \"\"\n", "1.4.2"},
        {"\xEF\xBB\xBFlocal VERSION = \"9.9\"\n", "1.4.2"},
    };
    for (const auto& c : cases) {
        write_text(mine, c.text);
        EXPECT_EQ(version(reaper.string()), c.want) << c.text;
    }
    // The bad byte comes after a perfectly good version line and still raises an error, so a
    // damaged panel file is not skipped in favour of the copy.
    write_text(mine, "local VERSION = \"1.0\"\n\xff\n");
    EXPECT_THROW(version(reaper.string()), UnicodeError);
}

TEST(UpdateVersion, VnumComparesAsNumbers) {
    EXPECT_EQ(vnum("1.2.10"), (Vnum{1, 2, 10}));
    // Each run of digits becomes one number and whatever lies between is a separator, so the 1 of
    // "rc1" counts as a third part.
    EXPECT_EQ(vnum("2.0-rc1"), (Vnum{2, 0, 1}));
    EXPECT_EQ(vnum("1..2"), (Vnum{1, 2}));
    EXPECT_EQ(vnum("2024"), (Vnum{2024}));
    EXPECT_EQ(vnum("beta"), Vnum{});
    // Lists compare part by part, and a list that is the beginning of a longer one is smaller: {1,
    // 2} < {1, 2, 0}. The check relies on this and offers 1.2.0 to an installed 1.2.
    EXPECT_LT(vnum("1.2"), vnum("1.2.0"));
    EXPECT_GT(vnum("1.10"), vnum("1.9"));
    EXPECT_EQ(vnum("1.01"), vnum("1.1"));
    // No digits give an empty list, which is below every version that has a number, so an unknown
    // installed version counts as the oldest.
    EXPECT_LT(vnum(""), vnum("0"));
}

TEST_F(UpdateTest, InstalledComponents) {
    // Must run before the folder and file are made below; a missing file means 1.
    EXPECT_EQ(installed_components(), 1);  // no file
    struct Case {
        std::string text;
        // Text that is not one whole number gives 1, the same as no file, while surrounding white
        // space and a sign are accepted.
        std::int64_t want;
    } cases[] = {{"3\n", 3}, {" \n\t", 1}, {"2.5", 1}, {"word", 1}, {"1 2", 1}, {"-1", -1}, {"+2", 2}};
    fs::create_directories(COMP_FILE().parent_path());
    for (const auto& c : cases) {
        write_text(COMP_FILE(), c.text);
        EXPECT_EQ(installed_components(), c.want) << c.text;
    }
}

// ---- Signed manifest ----

TEST_F(UpdateTest, ManifestAcceptsOnlyTheSignedBytes) {
    std::string inner = "{\"version\": \"1.4\", \"win\": {}}";
    std::string sig = hex(signer.sign(inner));
    // Puts the parts into an outer document without checking them, so that a test can pair any
    // text with any signature. The unrelated "extra" key shows that unknown keys do not matter.
    auto doc = [&](const std::string& m, const std::string& s) {
        return json::dumps(json::Value{{"extra", {1, 2}}, {"m", m}, {"sig", s}});
    };
    EXPECT_EQ(manifest(doc(base64(inner), sig))["version"], "1.4");
    // A leading byte order mark and upper-case hex digits are tolerated, since neither changes the
    // signed bytes.
    EXPECT_EQ(manifest("\xEF\xBB\xBF" + doc(base64(inner), hex(signer.sign(inner), true)))["version"], "1.4");
    std::string b64 = base64(inner);
    EXPECT_EQ(manifest(doc(b64.substr(0, 10) + "\r\n" + b64.substr(10), sig))["version"], "1.4");
    // Spaces between byte pairs of the signature are skipped.
    EXPECT_EQ(manifest(doc(b64, sig.substr(0, 2) + " " + sig.substr(2)))["version"], "1.4");
    // A signed document that is not an object is returned as it is.
    EXPECT_EQ(manifest(doc(base64("[1, 2]"), hex(signer.sign("[1, 2]")))), json::parse("[1, 2]"));

    // An empty `text` means any FormatFailure except the signature mismatch. This keeps apart
    // input that cannot be decoded or parsed and input that is well formed but not signed by the
    // key.
    auto fails_with = [&](const std::string& raw, const std::string& text) {
        try {
            manifest(raw);
            ADD_FAILURE() << "accepted: " << raw;
        } catch (const http::FormatFailure& e) {
            if (!text.empty()) EXPECT_EQ(std::string(e.what()), text) << raw;
            else EXPECT_NE(std::string(e.what()), "подпись обновления не сошлась") << raw;
        }
    };
    const std::string MISMATCH = "подпись обновления не сошлась";
    for (size_t i = 0; i < inner.size(); ++i) {  // any changed byte, white space included
        std::string t = inner;
        // A space becomes a tab, which leaves the JSON value the same; the refusal therefore shows
        // that the raw bytes are verified and not the parsed content. Other bytes get their lowest
        // bit flipped.
        t[i] = t[i] == ' ' ? '\t' : char(t[i] ^ 0x01);
        fails_with(doc(base64(t), sig), MISMATCH);
    }
    // 126 digits are valid hex for 63 bytes, so decoding succeeds and the wrong length shows up as
    // a mismatch; the same goes for 65 bytes below. With 127 digits or "zz" the hex itself cannot
    // be decoded, which is the other kind of failure.
    fails_with(doc(b64, sig.substr(0, 126)), MISMATCH);
    fails_with(doc(b64, sig + "00"), MISMATCH);
    fails_with(doc(b64, sig.substr(0, 127)), "");
    fails_with(doc(b64, sig.substr(0, 126) + "zz"), "");
    std::string s_big = sig.substr(0, 64) + std::string(64, 'f');  // s >= L
    fails_with(doc(b64, s_big), MISMATCH);
    // The inner text has 29 bytes, so its base64 form is 40 characters with one "=" at the end;
    // the 39 that remain are not accepted as base64.
    fails_with(doc(b64.substr(0, b64.size() - 1), sig), "");  // closing "=" missing
    fails_with("", "");
    fails_with("[]", "");
    fails_with("{\"m\": 5, \"sig\": \"00\"}", "");
    fails_with("{\"sig\": \"00\"}", "");
    // The signature is right here, so the failure comes from parsing the signed text.
    fails_with(doc(base64("{nope"), hex(signer.sign("{nope"))), "");
}

TEST_F(UpdateTest, ManifestIsReadUpToTheLimit) {
    std::string inner = "{\"version\": \"2.0\"}";
    std::string body = outer(inner);
    // The padding goes in before the closing brace. Its fixed part takes 11 characters, 10 for `,
    // "pad": "` and 1 for the closing quote, so the body ends at exactly MANIFEST_LIMIT bytes. It
    // lies outside "m" and leaves the signature valid.
    body.insert(body.size() - 1, ", \"pad\": \"" + std::string(MANIFEST_LIMIT - body.size() - 11, 'x') + "\"");
    ASSERT_EQ(body.size(), MANIFEST_LIMIT);
    server.route(manifest_path, {{"body", body}});
    EXPECT_EQ(manifest()["version"], "2.0");
    // Two from the end is just before the pad's closing quote, so the document stays valid JSON
    // with a valid signature and is one byte too long. The size alone causes the refusal.
    body.insert(body.size() - 2, "y");
    server.route(manifest_path, {{"body", body}});
    EXPECT_THROW(manifest(), http::FormatFailure);
    auto reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    bool agent = false;
    for (const auto& h : reqs.back()["headers"]) {
        if (h[0] == "User-Agent") agent = h[1] == "Selvarin";
        // The request must not offer compression.
        EXPECT_NE(h[0], "Accept-Encoding");
    }
    EXPECT_TRUE(agent);
}

TEST_F(UpdateTest, ManifestFailureKinds) {
    server.route(manifest_path, {{"status", 404}});
    try {
        manifest();
        ADD_FAILURE();
    } catch (const http::StatusFailure& e) {
        EXPECT_EQ(e.code, 404);
    }
    // A redirect is followed, and the document found at the new address is verified like any
    // other.
    server.route(manifest_path, {{"redirect", "/moved.json"}});
    server.route("/moved.json", {{"body", outer("{\"version\": \"3\"}")}});
    EXPECT_EQ(manifest()["version"], "3");
    // A certificate from an authority we do not trust is refused.
    http::testing::set_ca_file(server.other_ca_file());
    EXPECT_THROW(manifest(), http::ConnectionFailure);
    http::testing::set_ca_file(server.ca_file());
    write_text(root / "settings.toml", "[update]\nurl = \"no-scheme/update.json\"\n");
    // Emptied so that the check below sees just the requests of the next call: an address without
    // a scheme must fail before anything is sent.
    server.clear_log();
    EXPECT_THROW(manifest(), http::FormatFailure);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateTest, TransportTimesOutOnASilentServer) {
    server.route("/slow", {{"delay", 3}, {"body", "late"}});
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(http::get(server.url("/slow"), 1, [](std::string_view) { return true; }), http::ConnectionFailure);
    // The bound lies below the server's delay of 3, so the failure has to come from the time limit
    // and not from the end of the late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

// ---- Check ----

struct CheckCase {
    const char* name;
    json::Value route;  // the manifest's answer; "inner" means a signed document
    // The installed version handed to check.
    std::string cur;
    // The exact line that check returns.
    std::string line;
    json::Value record;  // expected status record without "t"
    // Makes a .git folder in the root, the mark of a working copy.
    bool git = false;
    // Content of the components file; when empty the file is absent, which counts as 1.
    std::string components;
};

TEST_F(UpdateTest, CheckOutcomes) {
    json::Value pkg = {{"url", "https://x/p.zip"}, {"size", 1234}, {"sha256", "00"}};
    auto signed_route = [&](json::Value inner) { return json::Value{{"body", outer(json::dumps(inner))}}; };
    // Appends the fields of `tail` to `head`. The order matters because the keys of the record are
    // compared in sequence below.
    auto common = [](json::Value head, json::Value tail) {
        for (auto it = tail.begin(); it != tail.end(); ++it) head[it.key()] = it.value();
        return head;
    };
    // The fields shared by the records that offer 1.3 over 1.2; a case adds its own state in
    // front.
    json::Value offer = {{"version", "1.3"}, {"current", "1.2"}, {"notes", "n"}, {"size", 1234}, {"required", 0}};
    // The cases also fix which rule wins. A missing package is reported before components are
    // looked at ("comp" 5 changes nothing), and the need for an installer comes before the block
    // for a working copy. "comp" may be text or a fraction: "2" exceeds the default 1, and 3.7
    // exceeds an installed 2, while 2 against 2 is enough. In "required", 1.2 is below the "min"
    // of 1.5, a package without a size gives 0, and a message of blank text adds no msg fields.
    std::vector<CheckCase> cases = {
        {"404", {{"status", 404}}, "1.2", "сервер ответил 404",
         {{"state", "error"}, {"msg", "обновлений на сервере пока нет"}}},
        {"403", {{"status", 403}}, "1.2", "сервер ответил 403",
         {{"state", "error"}, {"msg", "обновлений на сервере пока нет"}}},
        {"500", {{"status", 500}}, "1.2", "сервер ответил 500",
         {{"state", "error"}, {"msg", "сервер обновлений не отвечает"}}},
        {"tampered", {{"body", json::dumps(json::Value{{"m", base64("{\"version\": \"9\"}")},
                                                       {"sig", hex(signer.sign("{\"version\": \"8\"}"))}})}},
         "1.2", "плохой update.json: подпись обновления не сошлась",
         {{"state", "error"}, {"msg", "файл обновления повреждён или подделан"}}},
        {"equal", signed_route({{"version", "1.2"}, {"win", pkg}}), "1.2", "последняя версия: 1.2",
         {{"state", "uptodate"}, {"version", "1.2"}}},
        {"no version", signed_route({{"win", pkg}, {"message", {{"text", "Привет"}, {"id", "a1"}}}}), "1.2",
         "последняя версия: 1.2",
         {{"state", "uptodate"}, {"version", "1.2"}, {"msg_id", "a1"}, {"msg_title", ""}, {"msg_text", "Привет"}}},
        {"no package", signed_route({{"version", "1.3"}, {"notes", "n"}, {"comp", 5}}), "1.2", "нет пакета для win",
         common({{"state", "none"}, {"msg", "Версия 1.3 для этого компьютера ещё не готова"}},
                {{"version", "1.3"}, {"current", "1.2"}, {"notes", "n"}, {"size", 0}, {"required", 0}})},
        {"installer", signed_route({{"version", "1.3"}, {"notes", "n"}, {"win", pkg}, {"comp", "2"}}), "1.2",
         "нужен установщик", common({{"state", "need_installer"}, {"url", ""}}, offer), true},
        {"installer url", signed_route({{"version", "1.3"}, {"notes", "n"}, {"win", pkg}, {"comp", 3.7},
                                        {"installer", {{"win", "https://x/setup.exe"}}}}),
         "1.2", "нужен установщик", common({{"state", "need_installer"}, {"url", "https://x/setup.exe"}}, offer),
         false, "2"},
        {"enough components", signed_route({{"version", "1.3"}, {"notes", "n"}, {"win", pkg}, {"comp", 2}}), "1.2",
         "вышла версия 1.3", common({{"state", "available"}}, offer), false, "2"},
        {"blocked", signed_route({{"version", "1.3"}, {"notes", "n"}, {"win", pkg}}), "1.2",
         "здесь рабочая копия из GitHub: обновляйте через git",
         common({{"state", "blocked"}, {"msg", "здесь рабочая копия из GitHub: обновляйте через git"}}, offer), true},
        {"available", signed_route({{"version", "1.2.0"}, {"win", pkg}, {"min", ""}}), "1.2", "вышла версия 1.2.0",
         {{"state", "available"}, {"version", "1.2.0"}, {"current", "1.2"}, {"notes", ""}, {"size", 1234},
          {"required", 0}}},
        {"required", signed_route({{"version", "2.0"}, {"win", {{"url", "u"}}}, {"min", "1.5"}, {"notes", 7},
                                   {"message", {{"text", " "}, {"id", "x"}}}}),
         "1.2", "вышла версия 2.0 (обязательная)",
         {{"state", "available"}, {"version", "2.0"}, {"current", "1.2"}, {"notes", 7}, {"size", 0},
          {"required", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route(manifest_path, c.route);
        std::error_code ec;
        // The root and home are shared by the whole loop, so the .git folder and the components
        // file of the previous case must go first.
        fs::remove_all(root / ".git", ec);
        if (c.git) fs::create_directories(root / ".git");
        fs::remove(COMP_FILE(), ec);
        if (!c.components.empty()) {
            fs::create_directories(COMP_FILE().parent_path());
            write_text(COMP_FILE(), c.components);
        }
        EXPECT_EQ(check(c.cur), c.line);
        json::Value rec = read_status();
        ASSERT_TRUE(rec.contains("t"));
        // The time cannot be predicted; once its presence is confirmed it is removed so that the
        // rest can be compared exactly.
        rec.erase("t");
        EXPECT_EQ(rec, c.record) << json::dumps(rec);
        EXPECT_EQ(keys(rec), keys(c.record));
    }
}

TEST_F(UpdateTest, CheckWithoutConnectionOrTrust) {
    // Nothing is expected to listen on port 1, so the connection is refused at once.
    write_text(root / "settings.toml", "[update]\nurl = \"https://127.0.0.1:1/update.json\"\n");
    EXPECT_EQ(check("1.0").rfind("нет связи: ", 0), 0u);
    EXPECT_EQ(read_status()["msg"], "нет связи с сервером обновлений");
    write_text(root / "settings.toml", "[update]\nurl = \"" + server.url(manifest_path) + "\"\n");
    // A correctly signed manifest is on offer, so the untrusted certificate is the one thing that
    // can stop the check. The user sees the same message as for a dead connection.
    publish(json::Value{{"version", "2.0"}});
    http::testing::set_ca_file(server.other_ca_file());
    EXPECT_EQ(check("1.0").rfind("нет связи: ", 0), 0u);
    EXPECT_EQ(read_status()["msg"], "нет связи с сервером обновлений");
}

TEST_F(UpdateTest, CheckWithNothingInstalledAndAnAnnouncement) {
    publish(json::Value{{"version", "1.0"},
                        {"min", "0.1"},
                        {"win", {{"url", "u"}}},
                        {"message", {{"text", "Новое "}, {"id", 0}, {"title", 5}}}});
    // With no installed version the number list is empty and lies below {0, 1}, so even a "min" of
    // 0.1 makes the update required.
    EXPECT_EQ(check(""), "вышла версия 1.0 (обязательная)");
    json::Value rec = read_status();
    EXPECT_EQ(rec["current"], "");
    EXPECT_EQ(rec["required"], 1);
    // The id 0 counts as missing, and the first 12 hex digits of the text's SHA-256 take its
    // place. The trailing space is part of the hashed and the shown text.
    EXPECT_EQ(rec["msg_id"], sha256("Новое ").substr(0, 12));
    EXPECT_EQ(rec["msg_title"], "5");
    EXPECT_EQ(rec["msg_text"], "Новое ");
    EXPECT_EQ(keys(rec), (std::vector<std::string>{"state", "version", "current", "notes", "size", "required",
                                                   "msg_id", "msg_title", "msg_text", "t"}));
}

TEST_F(UpdateTest, CheckFailureAfterTheManifestWritesNoRecord) {
    // A marker record: if either failing check below wrote a status, "before" would be gone.
    status({{"state", "before"}});
    // The signature is fine but "comp" is not a number; in the second document "version" is a
    // number where text is needed. Both errors reach the caller.
    publish(json::Value{{"version", "2.0"}, {"win", {{"url", "u"}}}, {"comp", "two"}});
    EXPECT_THROW(check("1.0"), std::exception);
    publish(json::Value{{"version", 2}});
    EXPECT_THROW(check("1.0"), std::exception);
    EXPECT_EQ(read_status()["state"], "before");
}

TEST_F(UpdateTest, BuildWithoutKeyRefuses) {
    testing::set_public("");
    publish(json::Value{{"version", "2.0"}});
    EXPECT_EQ(check("1.0"), "в этой сборке нет ключа для проверки обновлений");
    EXPECT_EQ(read_status()["msg"], "в этой сборке нет ключа для проверки обновлений");
    EXPECT_EQ(install(reaper.string()), "ошибка: в этой сборке нет ключа для проверки обновлений");
    EXPECT_EQ(read_status()["msg"], "в этой сборке нет ключа для проверки обновлений");
    // The server has a manifest ready, so an empty log shows that the missing key stops both check
    // and install before any request.
    EXPECT_TRUE(server.requests().empty());
}

// ---- Command line ----

TEST_F(UpdateTest, CommandLine) {
    std::vector<std::string> lines;
    host::capture_out([&](std::string_view l) { lines.emplace_back(l); });
    // Wrong argument counts and an unknown command; command names are case-sensitive, so "Check"
    // is one of these.
    std::vector<std::vector<std::string>> usage = {
        {}, {"check", "1", "2"}, {"install"}, {"install", "a", "b"}, {"rollback"}, {"backup", "x"}, {"Check"}};
    for (const auto& a : usage) {
        // Removed before each call, so the folder found afterwards was made by that call, even
        // though it ended with the usage code 2.
        fs::remove_all(DIR());
        EXPECT_EQ(cli(a), 2);
        EXPECT_TRUE(fs::is_directory(DIR()));
    }
    // Drops what the usage calls printed, so that the indexes below start with "backup".
    lines.clear();
    // There is no backup, which is not an error: the line is empty and the code is 0.
    EXPECT_EQ(cli({"backup"}), 0);
    publish(json::Value{{"version", "1.0"}});
    EXPECT_EQ(cli({"check", "1.0"}), 0);
    set_panel_version(root / "reaper" / PANEL_FILE, "0.5");
    EXPECT_EQ(cli({"check"}), 0);
    // Ends the capture before the ASSERT, which leaves the test at once on failure; the callback
    // refers to the local `lines` and must not outlive it.
    host::capture_out({});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "последняя версия: 1.0");
    EXPECT_EQ(lines[2], "нет пакета для win");  // the installed 0.5 was looked up
}

}  // namespace
}  // namespace slv::online::update::test
