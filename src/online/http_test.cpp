// The HTTPS client's extra request headers and the head of the final answer.
#include "online/http.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/https_server.h"

namespace slv::online::http {
namespace {

using slv::test::HttpsServer;

TEST(Http, RangeAskedAndTheFinalAnswersHeadHandedOver) {
    HttpsServer& server = HttpsServer::shared();
    testing::set_ca_file(server.ca_file());
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += char('a' + i % 26);
    write_atomic(server.root() / "range.bin", bytes);
    server.route("/moved.bin", {{"redirect", "/range.bin"}});
    struct Case {
        std::string path;
        std::vector<std::string> headers;
        int status;
        std::uint64_t length;
        std::string range, body;
    };
    const Case cases[] = {
        {"/range.bin", {"Range: bytes=400-"}, 206, 600, "bytes 400-999/1000", bytes.substr(400)},
        // The redirect's own head (a length of 0) is not the answer's.
        {"/moved.bin", {}, 200, 1000, "", bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server.clear_log();
        std::string body;
        std::vector<Head> heads;
        get(
            server.url(c.path), 10, c.headers,
            [&](std::string_view piece) {
                EXPECT_EQ(heads.size(), 1u);
                body += piece;
                return true;
            },
            [&](const Head& h) { heads.push_back(h); });
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_EQ(heads[0].status, c.status);
        EXPECT_EQ(heads[0].length, c.length);
        EXPECT_EQ(heads[0].range, c.range);
        EXPECT_EQ(body, c.body);
        std::string asked;
        for (const auto& q : server.requests())
            for (const auto& h : q["headers"])
                if (h[0] == "Range") asked = h[1];
        EXPECT_EQ(asked, c.headers.empty() ? "" : "bytes=400-");
    }
    try {
        get(server.url("/range.bin"), 10, {"Range: bytes=1000-"}, [](std::string_view) { return true; },
            [](const Head&) { ADD_FAILURE() << "no success answer"; });
        ADD_FAILURE() << "no failure";
    } catch (const StatusFailure& e) {
        EXPECT_EQ(e.code, 416);
    }
    testing::set_ca_file({});
}

// A file carries its validators in the head; a body slower than the rate
// asked for is given up as too slow once the time passes.
TEST(Http, ValidatorsInTheHeadAndABodyTooSlow) {
    HttpsServer& server = HttpsServer::shared();
    testing::set_ca_file(server.ca_file());
    write_atomic(server.root() / "tagged.bin", std::string(100, 'x'));
    server.route("/tagged.bin", {{"file", (server.root() / "tagged.bin").string()},
                                 {"etag", "\"v7\""},
                                 {"headers", {{"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}}}});
    Head head;
    get(server.url("/tagged.bin"), 10, {}, [](std::string_view) { return true; }, [&](const Head& h) { head = h; });
    EXPECT_EQ(head.etag, "\"v7\"");
    EXPECT_EQ(head.last_modified, "Tue, 01 Dec 2026 10:00:00 GMT");

    server.route("/slow.bin", {{"body", std::string(20, 'y')}, {"rate", 2}});
    std::string got;
    EXPECT_THROW(get(server.url("/slow.bin"), 2, {}, [&](std::string_view p) { got += p; return true; },
                     [](const Head&) {}, 1024),
                 TooSlow);
    EXPECT_LT(got.size(), 20u);
    server.clear_routes();
    testing::set_ca_file({});
}

// curl's own texts are English; the reason reaches the narrator inside a
// Russian sentence.
TEST(Http, ConnectionFailuresInRussian) {
    // Nothing listens on the discard port.
    try {
        get("http://127.0.0.1:9/x", 10, [](std::string_view) { return true; });
        ADD_FAILURE() << "connected";
    } catch (const ConnectionFailure& e) {
        EXPECT_STREQ(e.what(), "сервер не принимает подключение");
    }
}

}  // namespace
}  // namespace slv::online::http
