/*
 * Runs both POST routes against a local HTTPS server that logs its requests, then the road from an
 * event queue to that server, first in-process and then through the built program. Routes are
 * registered before a request, and the server's log afterwards shows what arrived, or that nothing
 * did. To reach the second route alone, tests post to a dead address or call it directly, with
 * shell scripts standing in for curl at the front of PATH. The server and PATH are shared by the
 * whole process, so the fixtures reset them around each test.
 */
#include "online/stats_transport.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "online/stats.h"
#include "os/os.h"
#include "support/https_server.h"
#include "support/support.h"

namespace slv::online::stats {
namespace {

using test::HttpsServer;
using test::read_text;
using test::write_text;

// An address where nothing listens: the first route gets no answer.
const char* DEAD = "https://127.0.0.1:9/stats";

// The server outlives the single test, so its routes and log are emptied first; otherwise counts
// such as posts().size() would include earlier tests. The trusted options accept the server's own
// authority, which the default ones don't name.
class TransportTest : public ::testing::Test {
protected:
    HttpsServer& srv = HttpsServer::shared();
    PostOptions trusted;
    void SetUp() override {
        srv.clear_routes();
        srv.clear_log();
        trusted.ca_file = srv.ca_file();
    }
    // A header that is absent and one that is empty both give "", and names are compared with
    // their case.
    std::string header(const nlohmann::json& req, const std::string& name) {
        for (const auto& kv : req["headers"])
            if (kv[0].get<std::string>() == name) return kv[1];
        return "";
    }
};

TEST_F(TransportTest, ClientPostsCompactUtf8AndReadsSuccessReplies) {
    srv.route("/s", {{"status", 200}, {"body", "{\"latest\": \"1.4\"}"}});
    Value body = Value::object();
    body["id"] = "абв";
    body["events"] = Value::array({Value::object({{"e", "старт"}, {"x", 1.5}})});
    Reply r = _post(srv.url("/s"), body, trusted);
    EXPECT_EQ(r, (Reply{200, "{\"latest\": \"1.4\"}"}));
    ASSERT_EQ(srv.posts().size(), 1u);
    EXPECT_EQ(srv.posts()[0], "{\"id\": \"абв\", \"events\": [{\"e\": \"старт\", \"x\": 1.5}]}");
    auto req = srv.requests().at(0);
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(header(req, "Content-Type"), "application/json");
    EXPECT_EQ(header(req, "User-Agent"), "");
}

TEST_F(TransportTest, ClientStatusesAndBodies) {
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes its own U+FFFD in the expected
    // text.
    write_text(srv.root() / "bad.txt", "ok\xff\xfe!");
    srv.route("/500", {{"status", 500}, {"body", "{\"error\": \"down\"}"}});
    srv.route("/204", {{"status", 204}});
    srv.route("/moved", {{"redirect", "/elsewhere"}});
    struct Case { std::string path; Reply want; } cases[] = {
        {"/500", {500, ""}},
        {"/204", {204, ""}},
        {"/missing", {404, ""}},
        {"/moved", {302, ""}},
        {"/bad.txt", {200, "ok\xEF\xBF\xBD\xEF\xBF\xBD!"}},
    };
    for (const auto& c : cases) EXPECT_EQ(_post(srv.url(c.path), Value::object(), trusted), c.want) << c.path;
    // Had an error status counted as no answer, the curl route would have repeated the request and
    // the log would be longer than the table.
    EXPECT_EQ(srv.requests().size(), std::size(cases));  // no request went twice
}

TEST_F(TransportTest, UntrustedServerIsRefusedOnBothRoutes) {
    srv.route("/s", {{"status", 200}, {"body", "{}"}});
    PostOptions other;
    other.ca_file = srv.other_ca_file();
    EXPECT_EQ(_post_client(srv.url("/s"), "{}", other), std::nullopt);
    EXPECT_EQ(_post_curl(srv.url("/s"), "{}", other), Reply{});
    EXPECT_EQ(_post(srv.url("/s"), Value::object(), other), Reply{});
    // The certificate is refused during the TLS handshake, before a request is written, so the
    // body never reached the server.
    EXPECT_TRUE(srv.posts().empty());
}

// Under Wine there is neither Windows' own curl.exe nor a shell for the fake
// programs below; a Linux program started from Wine hands back no output.
#ifdef _WIN32
#define SKIP_WITHOUT_PROGRAMS() GTEST_SKIP() << "no curl or shell programs under Wine"
#else
// An expression that does nothing, so the macro can be followed by a semicolon as the skipping
// form is.
#define SKIP_WITHOUT_PROGRAMS() (void)0
#endif

// The 503 keeps its body here, where the first route would give an empty text. The line feed that
// ends the first reply survives as well, since the split is made at the later one added before the
// status.
TEST_F(TransportTest, CurlRouteSendsTheBodyAndPassesErrorReplies) {
    SKIP_WITHOUT_PROGRAMS();
    srv.route("/s", {{"status", 200}, {"body", "ответ\n"}});
    srv.route("/e", {{"status", 503}, {"body", "занято"}});
    EXPECT_EQ(_post_curl(srv.url("/s"), "{\"id\": \"я\"}", trusted), (Reply{200, "ответ\n"}));
    EXPECT_EQ(_post_curl(srv.url("/e"), "{}", trusted), (Reply{503, "занято"}));
    EXPECT_EQ(srv.posts().at(0), "{\"id\": \"я\"}");
    EXPECT_EQ(header(srv.requests().at(0), "Content-Type"), "application/json");
}

// A missing status after the line feed keeps the text with code 0, while one that is no number, as
// in "body\nxyz", drops the text too. Output without a line feed is read as a bare status, so
// "200" succeeds and "garbage" does not.
TEST_F(TransportTest, CurlOutputIsTheReplyThenTheStatus) {
    struct Case { std::string out; Reply want; } cases[] = {
        {"{\"a\": 1}\n200", {200, "{\"a\": 1}"}},
        {"line\n\n200", {200, "line\n"}},
        {"\n000", {0, ""}},
        {"text\n", {0, "text"}},
        {"", {0, ""}},
        {"200", {200, ""}},
        {"garbage", {0, ""}},
        {"body\nxyz", {0, ""}},
        {"\xff\n201", {201, "\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) EXPECT_EQ(_curl_reply(c.out), c.want) << c.out;
}

// Programs of our own first on the search path.
class FakeBin : public TransportTest {
protected:
    test::TempDir bin{"slv-fake-bin"};
    // Read when the fixture is built, before install changes PATH, so that TearDown can put the
    // same value back.
    std::string old_path = os::getenv("PATH").value_or("");
    void SetUp() override {
        // The skip returns from SetUp, and GoogleTest then leaves out the test body but still
        // calls TearDown, which merely sets PATH to the value it had.
        SKIP_WITHOUT_PROGRAMS();
        TransportTest::SetUp();
    }
    // PATH is rebuilt from old_path on each call, so repeated installs don't pile up entries. A
    // second script under the same name takes the place of the first.
    void install(const std::string& script, const std::string& name = "curl") {
        fs::path p = bin / name;
        write_text(p, "#!/bin/sh\n" + script);
        fs::permissions(p, fs::perms::owner_all);
        os::setenv("PATH", bin.path().string() + ":" + old_path);
    }
    void TearDown() override { os::setenv("PATH", old_path); }
};

TEST_F(FakeBin, SecondRouteRunsCurlFromTheSearchPathWithTheBodyOnItsInput) {
    // The script writes each argument followed by a line "--", which keeps the line feed inside
    // the -w argument visible, and copies its input to a file. Its output "reply\n\n201" must come
    // back as "reply\n" with status 201.
    install("for a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > \"" + (bin / "args").string() +
            "\"\ncat > \"" + (bin / "stdin").string() + "\"\nprintf 'reply\\n\\n201'\n");
    Value body = Value::object();
    body["id"] = "ид";
    Reply r = _post(DEAD, body);
    EXPECT_EQ(r, (Reply{201, "reply\n"}));
    EXPECT_EQ(read_text(bin / "stdin"), "{\"id\": \"ид\"}");
    EXPECT_EQ(read_text(bin / "args"),
              "-sS\n--\n-m\n--\n20\n--\n-w\n--\n\n%{http_code}\n--\n-H\n--\nContent-Type: application/json\n--\n"
              "--data-binary\n--\n@-\n--\n" + std::string(DEAD) + "\n--\n");
}

TEST_F(FakeBin, SecondRouteFailuresGiveNoAnswer) {
    // The script would answer 200 after five seconds; with a limit of half a second that answer
    // must not be seen.
    install("sleep 5\nprintf '{}\\n200'\n");
    PostOptions quick;
    quick.curl_timeout = 0.5;
    EXPECT_EQ(_post_curl(DEAD, "{}", quick), Reply{});  // ran past its time
    // What curl itself prints when it can't connect: an empty reply and status 000, with the
    // message on the error stream and exit status 7.
    install("echo 'curl: (7) Failed to connect' >&2\nprintf '\\n000'\nexit 7\n");
    EXPECT_EQ(_post(DEAD, Value::object()), Reply{});
    PostOptions missing;
    missing.curl = "slv-no-such-curl";
    EXPECT_EQ(_post(DEAD, Value::object(), missing), Reply{});
    // Only web addresses reach curl, which would read anything else as its own option.
    install("printf 'x\\n200'\n");
    // The script just installed answers 200 to whatever it is given, so an empty Reply shows that
    // it was not started at all. The next line differs in having a web address, in capitals, and
    // does get through.
    EXPECT_EQ(_post_curl("-K/etc/passwd", "{}", {}), Reply{});
    EXPECT_EQ(_post_curl("HTTPS://127.0.0.1:9/", "{}", {}), (Reply{200, "x"}));
}

TEST_F(FakeBin, ChildProgramsGiveTheirStrippedOutputOrNothing) {
    // The exit status 3 and the error stream don't matter. CR LF and a lone CR both become a line
    // feed, and the blanks at either end go.
    EXPECT_EQ(_run({"sh", "-c", "printf '  a\\r\\nb\\rc\\n\\n'; echo err >&2; exit 3"}), "a\nb\nc");
    EXPECT_EQ(_run({"slv-no-such-program"}), "");
    EXPECT_EQ(_run({"sleep", "5"}, 0.3), "");
    // nvidia-smi is asked for the card's name and memory when it is on the search path.
    EXPECT_EQ(real_context().nvidia_smi(), "");
    install("echo \"$1 $2\" > \"" + (bin / "args").string() + "\"\nprintf 'NVIDIA GeForce GTX 1650, 4096\\r\\n'\n",
            "nvidia-smi");
    EXPECT_EQ(real_context().nvidia_smi(), "NVIDIA GeForce GTX 1650, 4096");
    EXPECT_EQ(read_text(bin / "args"), "--query-gpu=name,memory.total --format=csv,noheader,nounits\n");
}

// The whole road of `--stats send`: consent, queue, the real transport, a
// local endpoint that records what it got.
TEST_F(TransportTest, SendDeliversTheQueueToTheEndpointOnlyWithConsent) {
    test::TempDir t{"slv-stats-e2e"};
    srv.route("/stats", {{"status", 200}, {"body", "{\"latest\": \"9.9\"}"}});
    Context c = real_context();
    c.root = t / "app";
    c.dir = t / "stats";
    c.home = t / "home";
    c.appdata.reset();
    c.url = srv.url("/stats");
    c.nvidia_smi = [] { return std::string(); };
    c.adapters = [] { return std::vector<std::string>{}; };
    PostOptions opt = trusted;
    c.post = [opt](const std::string& url, const Value& body) { return _post(url, body, opt); };
    fs::create_directories(c.dir);
    write_text(c.dir / "queue.jsonl", "{\"e\": \"start\", \"v\": \"1.0\"}\n{\"e\": \"run\"}\n");

    fs::create_directories(c.home / ".config/REAPER");
    // The refusal and the later delivery differ in the stats_ok value alone; queue, id and
    // endpoint stay the same, so consent is what decides.
    write_text(c.home / ".config/REAPER/reaper-extstate.ini", "[Selvarin]\nstats_ok=0\nstats_id=k1\n");
    EXPECT_EQ(Stats(c).send(), "нет согласия");
    EXPECT_TRUE(srv.posts().empty());

    write_text(c.home / ".config/REAPER/reaper-extstate.ini", "[Selvarin]\nstats_ok=1\nstats_id=k1\n");
    EXPECT_EQ(Stats(c).send(), "отправлено событий: 2");
    // Both queued events travel in one request, in queue order.
    ASSERT_EQ(srv.posts().size(), 1u);
    Value got = json::parse(srv.posts()[0]);
    EXPECT_EQ(got["id"], "k1");
    EXPECT_EQ(got["env"]["form"], "reaper");
#ifdef _WIN32
    EXPECT_EQ(got["env"]["os"], "win");
#else
    EXPECT_EQ(got["env"]["os"], "linux");
#endif
    EXPECT_EQ(json::dumps(got["events"]), "[{\"e\": \"start\", \"v\": \"1.0\"}, {\"e\": \"run\"}]");
    EXPECT_EQ(read_text(c.dir / "latest.json"), "{\"latest\": \"9.9\"}");
    // After a delivery neither the queue nor its ".sending" form may remain, or the same events
    // could go out again.
    EXPECT_FALSE(fs::exists(c.dir / "queue.jsonl"));
    EXPECT_FALSE(fs::exists(c.dir / "queue.jsonl.sending"));
}

// The program itself, from its own folder's settings. It does not trust the
// test authority, so the built-in client is refused and the delivery goes by
// the `curl` program, which is pointed at the authority.
TEST_F(TransportTest, ProgramSendsTheQueueOnlyWithConsent) {
    fs::path prog = test::binary_dir() / "selvarin";
    if (!fs::exists(prog)) GTEST_SKIP() << "the program is not built";
    test::TempDir t{"slv-stats-prog"};
    fs::path app = t / "app", home = t / "home", queue = home / ".cache/selvarin/stats/queue.jsonl";
    fs::create_directories(app);
    std::error_code ec;
    // The error code form doesn't throw, so where a hard link can't be made, for example across
    // file systems, the copy takes over.
    fs::create_hard_link(prog, app / "selvarin", ec);  // the program's folder is the link's
    if (ec) fs::copy_file(prog, app / "selvarin");
    write_text(app / "settings.toml", "[stats]\nurl = \"" + srv.url("/stats") + "\"\n");
    fs::create_directories(queue.parent_path());
    write_text(queue, "{\"e\": \"start\"}\n");
    fs::create_directories(home / ".config/REAPER");
    srv.route("/stats", {{"status", 200}, {"body", "{\"latest\": \"2.0\"}"}});
    os::RunOptions o;
    // HOME moves the queue and the consent file into the temporary folder. CURL_CA_BUNDLE passes
    // through the program to its curl child, which is how the second route comes to accept the
    // server.
    o.env = {{"HOME", home.string()}, {"APPDATA", std::nullopt}, {"CURL_CA_BUNDLE", srv.ca_file().string()}};
    o.timeout = 60;
    auto run = [&](const std::string& sub) { return os::run({(app / "selvarin").string(), "--stats", sub}, o); };

    // There is no stats_ok line here, unlike the 0 in the test above: consent not given counts as
    // refused. The exit status is still 0, and the queue has to stay for a later send.
    write_text(home / ".config/REAPER/reaper-extstate.ini", "[Selvarin]\nstats_id=p1\n");
    auto r = run("send");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "нет согласия\n");
    EXPECT_TRUE(srv.posts().empty());
    EXPECT_TRUE(fs::exists(queue));

    write_text(home / ".config/REAPER/reaper-extstate.ini", "[Selvarin]\nstats_ok=1\nstats_id=p1\n");
    r = run("send");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "отправлено событий: 1\n") << r.err;
    // One request in the log although two routes were tried: the built-in client was refused
    // before it sent its body.
    ASSERT_EQ(srv.posts().size(), 1u);
    Value got = json::parse(srv.posts()[0]);
    EXPECT_EQ(got["id"], "p1");
    EXPECT_EQ(got["events"][0]["e"], "start");
    EXPECT_EQ(read_text(home / ".cache/selvarin/stats/latest.json"), "{\"latest\": \"2.0\"}");

    // Prints the environment data as JSON on standard output. For vram_gb the test asks just that
    // the key exists, as its value depends on the machine.
    r = run("env");
    EXPECT_EQ(r.status, 0);
    Value env = json::parse(r.out);
    EXPECT_EQ(env["form"], "reaper");
    EXPECT_TRUE(env.contains("vram_gb"));
}

}  // namespace
}  // namespace slv::online::stats
