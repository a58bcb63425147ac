// The model fetch over a transport that answers as servers do: whole bodies,
// ranges, ranges refused or misplaced, and bytes that are not a model.
#include "recognition/fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "host/out.h"
#include "os/os.h"
#include "recognition/gigaam.h"
#include "support/support.h"

namespace slv::recognition::fetch {
namespace {

// A server of one body; `from` of every GET is logged.
struct FakeServer {
    explicit FakeServer(std::string body) : body(std::move(body)) {}
    std::string body;
    bool ranges = true;
    std::uint64_t misplace = 0;  // a 206 that starts this many bytes after the asked byte
    size_t piece = 997;
    std::vector<std::uint64_t> asked;

    void operator()(const std::string&, std::uint64_t from, const std::function<void(const Head&)>& on_head,
                    const std::function<void(std::string_view)>& on_data) {
        asked.push_back(from);
        Head h{200, body.size(), ""};
        std::uint64_t first = 0;
        if (from && ranges) {
            if (from >= body.size()) throw StatusError(416);
            first = from + misplace;
            h = {206, body.size() - first,
                 "bytes " + std::to_string(first) + "-" + std::to_string(body.size() - 1) + "/" +
                     std::to_string(body.size())};
        }
        on_head(h);
        for (std::uint64_t i = first; i < body.size(); i += piece) on_data(std::string_view(body).substr(i, piece));
    }
};

// The transport and the output channel for one test.
struct Connected {
    std::vector<std::string> lines;
    explicit Connected(FakeServer& s) {
        transport() = [&s](auto&&... a) { s(a...); };
        host::capture_out([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~Connected() {
        transport() = nullptr;
        host::capture_out({});
    }
};

std::string bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7919) % 251);
    return s;
}

TEST(ModelFetch, PartIsResumedWhereTheServerAllowsAndReplacedWhereItDoesNot) {
    const std::string body = bytes(300000);
    struct Case {
        std::string name;
        std::string part;  // in the ".part" before
        bool ranges;
        std::uint64_t misplace;
        std::vector<std::uint64_t> asked;
        std::string first_line;
    };
    const std::string whole = "Скачиваю модель распознавания «model.bin»: 0,3 МБ...";
    const Case cases[] = {
        {"fresh", "", true, 0, {0}, whole},
        {"resumed", body.substr(0, 100000), true, 0, {100000}, "Докачиваю модель распознавания «model.bin»: осталось 0,2 МБ из 0,3 МБ..."},
        {"range ignored", body.substr(0, 100000), false, 0, {100000}, whole},
        {"range misplaced", body.substr(0, 100000), true, 5, {100000, 0}, whole},
        {"part longer than the file", body + "xyz", true, 0, {300003, 0}, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir t;
        const fs::path dest = t / "model.bin";
        if (!c.part.empty()) write_atomic(t / "model.bin.part", c.part);
        FakeServer s{body};
        s.ranges = c.ranges;
        s.misplace = c.misplace;
        {
            Connected on(s);
            file("http://x/model.bin", dest);
            ASSERT_FALSE(on.lines.empty());
            EXPECT_EQ(on.lines[0], c.first_line);
            // One progress line per whole percent reached, ending at the end.
            std::vector<std::string> progress(on.lines.begin() + 1, on.lines.end());
            for (size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]);
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back(), "@1.00");
            EXPECT_EQ(progress.front(), c.first_line == whole ? "@0.00" : "@0.33");
        }
        EXPECT_EQ(s.asked, c.asked);
        EXPECT_EQ(read_file(dest), body);
        EXPECT_FALSE(fs::exists(t / "model.bin.part"));
    }
}

TEST(ModelFetch, BytesThatAreNoModelAreDroppedAndFetchedAnewNextTime) {
    for (const char* name : {MODEL_FILE, TOKENIZER_FILE}) {
        SCOPED_TRACE(name);
        test::TempDir t;
        FakeServer s{"<html>нет такой страницы</html>"};
        Connected on(s);
        try {
            file("http://x/m", t / name);
            ADD_FAILURE() << "no failure";
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Не удалось скачать модель распознавания «") + name +
                                                 "»: скачанный файл повреждён, при следующем запуске Селварин "
                                                 "скачает её заново.");
        }
        EXPECT_FALSE(fs::exists(t / name));
        EXPECT_FALSE(fs::exists(t / (std::string(name) + ".part")));
    }
}

TEST(ModelFetch, OnlyMissingFilesAreAskedForAtTheModelAddress) {
    test::TempDir t;
    write_atomic(t / MODEL_FILE, "present");
    std::vector<std::string> urls;
    transport() = [&](const std::string& url, std::uint64_t, const std::function<void(const Head&)>&,
                      const std::function<void(std::string_view)>&) {
        urls.push_back(url);
        throw StatusError(404);
    };
    os::setenv("SLV_MODEL_URL", "http://127.0.0.1:1/модели/");
    EXPECT_THROW(missing(t.path()), UserError);
    os::unsetenv("SLV_MODEL_URL");
    transport() = nullptr;
    EXPECT_EQ(urls, (std::vector<std::string>{std::string("http://127.0.0.1:1/модели/") + TOKENIZER_FILE}));
    EXPECT_FALSE(fs::exists(t / (std::string(TOKENIZER_FILE) + ".part")));
    // Without a transport nothing is fetched: the loader reports the files missing.
    EXPECT_NO_THROW(missing(t.path()));
}

// Two runs bringing one file: whichever holds the ".part" first fetches it,
// the other says it waits, waits, and then finds the file in place.
TEST(ModelFetch, ASecondRunWaitsForTheFirstAndFindsTheFileInPlace) {
    test::TempDir t;
    const fs::path dest = t / "model.bin";
    const std::string body = bytes(300000);
    std::mutex m;
    std::condition_variable cv;
    bool waiting = false;
    int gets = 0, waits = 0;
    host::capture_out([&](std::string_view l) {
        std::lock_guard g(m);
        if (l == "Модель распознавания скачивает другой запуск Селварина: жду, пока он закончит.") {
            ++waits;
            waiting = true;
            cv.notify_all();
        }
    });
    transport() = [&](const std::string&, std::uint64_t, const std::function<void(const Head&)>& on_head,
                      const std::function<void(std::string_view)>& on_data) {
        {
            std::lock_guard g(m);
            ++gets;
        }
        on_head(Head{200, body.size(), ""});
        on_data(std::string_view(body).substr(0, 1000));
        {
            // The fetch goes on once the other run waits; a lock that does
            // not hold lets both fetch, which the counts below tell.
            std::unique_lock g(m);
            cv.wait_for(g, std::chrono::seconds(60), [&] { return waiting; });
        }
        on_data(std::string_view(body).substr(1000));
    };
    std::vector<std::string> errors(2);
    auto run = [&](std::string& error) {
        try {
            file("http://x/model.bin", dest);
        } catch (const std::exception& e) {
            error = e.what();
        }
    };
    std::thread a(run, std::ref(errors[0])), b(run, std::ref(errors[1]));
    a.join();
    b.join();
    transport() = nullptr;
    host::capture_out({});
    EXPECT_EQ(errors, std::vector<std::string>(2));
    EXPECT_EQ(gets, 1);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(read_file(dest), body);
    EXPECT_EQ(test::names_in(t.path()), std::vector<std::string>{"model.bin"});
}

}  // namespace
}  // namespace slv::recognition::fetch
