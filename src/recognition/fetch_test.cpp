// The model fetch over a transport that answers as servers do: whole bodies,
// ranges, ranges refused or misplaced, and bytes that are not a model.
#include "recognition/fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    std::string etag, last_modified;  // of the body; If-Range is held against them
    std::vector<std::uint64_t> asked;
    std::vector<std::string> if_ranges;

    void operator()(const std::string&, std::uint64_t from, const std::string& if_range,
                    const std::function<void(const Head&)>& on_head,
                    const std::function<void(std::string_view)>& on_data) {
        asked.push_back(from);
        if_ranges.push_back(if_range);
        Head h{200, body.size(), "", etag, last_modified};
        std::uint64_t first = 0;
        const bool same = if_range.empty() || if_range == etag || if_range == last_modified;
        if (from && ranges && same) {
            if (from >= body.size()) throw StatusError(416);
            first = from + misplace;
            h = {206, body.size() - first,
                 "bytes " + std::to_string(first) + "-" + std::to_string(body.size() - 1) + "/" +
                     std::to_string(body.size()),
                 etag, last_modified};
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
    transport() = [&](const std::string& url, std::uint64_t, const std::string&, const std::function<void(const Head&)>&,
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
    transport() = [&](const std::string&, std::uint64_t, const std::string&, const std::function<void(const Head&)>& on_head,
                      const std::function<void(std::string_view)>& on_data) {
        {
            std::lock_guard g(m);
            ++gets;
        }
        on_head(Head{200, body.size(), "", "", ""});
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

// A resumed range is asked only of the file the ".part" began with: the
// validator of the first answer (a strong ETag, else the date) is kept beside
// the ".part" and sent as If-Range; a server whose file has changed sends it
// whole. The validator goes with the finished file.
TEST(ModelFetch, ResumesOnlyTheFileThePartBeganWith) {
    const std::string body = bytes(300000);
    struct Case {
        std::string name;
        std::string etag, last_modified;  // of the first answer
        std::string now;                  // the server's ETag when resumed; another one: another file
        std::string tag;                  // kept beside the ".part"
        std::string first_line;           // of the second GET
    };
    const std::string resumed = "Докачиваю модель распознавания «model.bin»: осталось 0,2 МБ из 0,3 МБ...";
    const Case cases[] = {
        {"same file", "\"v1\"", "", "\"v1\"", "\"v1\"", resumed},
        {"changed file", "\"v1\"", "", "\"v2\"", "\"v1\"", "Скачиваю модель распознавания «model.bin»: 0,3 МБ..."},
        {"weak tag: the date", "W/\"v1\"", "Tue, 01 Dec 2026 10:00:00 GMT", "W/\"v1\"",
         "Tue, 01 Dec 2026 10:00:00 GMT", resumed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir t;
        const fs::path dest = t / "model.bin", part = t / "model.bin.part", tag = t / "model.bin.part.tag";
        // The first answer breaks off after 100000 bytes.
        FakeServer s{body};
        s.etag = c.etag;
        s.last_modified = c.last_modified;
        {
            Connected on(s);
            auto whole = transport();
            transport() = [&](const std::string& u, std::uint64_t from, const std::string& ir, const auto& head,
                              const auto& data) {
                whole(u, from, ir, head, [&](std::string_view p) {
                    if (from == 0 && s.asked.size() == 1 && p.data() - s.body.data() >= 100000)
                        throw std::runtime_error("обрыв");
                    data(p);
                });
            };
            EXPECT_THROW(file("http://x/model.bin", dest), UserError);
            EXPECT_EQ(read_file(tag), c.tag);
            fs::resize_file(part, 100000);
            if (c.now != s.etag) std::reverse(s.body.begin(), s.body.end());
            s.etag = c.now;
            transport() = whole;
            on.lines.clear();
            file("http://x/model.bin", dest);
            ASSERT_FALSE(on.lines.empty());
            EXPECT_EQ(on.lines[0], c.first_line);
        }
        EXPECT_EQ(s.asked, (std::vector<std::uint64_t>{0, 100000}));
        EXPECT_EQ(s.if_ranges.at(1), c.tag);
        EXPECT_EQ(read_file(dest), s.body);
        EXPECT_EQ(test::names_in(t.path()), std::vector<std::string>{"model.bin"});
    }
}

// The checkpoint is checked member by member before it takes its name: a
// ".part" that began as another file (or with bytes flipped) and was resumed
// fails its CRCs and is fetched whole once more; a whole answer that fails
// them is dropped.
TEST(ModelFetch, ArchiveCrcsAreCheckedBeforeTheRename) {
    std::string member(200000, '\0');
    for (size_t i = 0; i < member.size(); ++i) member[i] = char((i * 31 + i / 97) % 253);
    const std::string model = test::zip_bytes({{"archive/data.pkl", member}, {"archive/data/0", member}});
    std::string other = model;
    other[other.size() / 4] ^= 0x55;  // a byte inside the first member's deflated data
    {
        SCOPED_TRACE("resumed from other bytes");
        test::TempDir t;
        write_atomic(t / (std::string(MODEL_FILE) + ".part"), other.substr(0, other.size() / 2));
        FakeServer s{model};
        Connected on(s);
        file("http://x/m", t / MODEL_FILE);
        EXPECT_EQ(s.asked, (std::vector<std::uint64_t>{other.size() / 2, 0}));
        EXPECT_EQ(read_file(t / MODEL_FILE), model);
        EXPECT_EQ(test::names_in(t.path()), std::vector<std::string>{MODEL_FILE});
    }
    {
        SCOPED_TRACE("whole answer damaged");
        test::TempDir t;
        FakeServer s{other};
        Connected on(s);
        try {
            file("http://x/m", t / MODEL_FILE);
            ADD_FAILURE() << "no failure";
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Не удалось скачать модель распознавания «") + MODEL_FILE +
                                                 "»: скачанный файл повреждён, при следующем запуске Селварин "
                                                 "скачает её заново.");
        }
        EXPECT_EQ(s.asked, (std::vector<std::uint64_t>{0}));
        EXPECT_TRUE(test::names_in(t.path()).empty());
    }
}

// A server too slow is given up with what arrived kept for the next run; a
// file the server does not have promises nothing.
TEST(ModelFetch, TooSlowKeepsThePartAndNotFoundPromisesNothing) {
    struct Case {
        std::string name;
        std::function<void()> fail;
        std::string message;
        bool kept;
    };
    const Case cases[] = {
        {"too slow", [] { throw TooSlow("Operation too slow"); },
         "Не удалось скачать модель распознавания «model.bin»: сервер присылает его слишком медленно (меньше 1 КБ в "
         "секунду целую минуту), при следующем запуске Селварин продолжит загрузку.",
         true},
        {"not found", [] { throw StatusError(404); },
         "Не удалось скачать модель распознавания «model.bin»: на сервере нет этого файла (код 404).", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir t;
        write_atomic(t / "model.bin.part", "начало");
        transport() = [&](const std::string&, std::uint64_t, const std::string&, const std::function<void(const Head&)>&,
                          const std::function<void(std::string_view)>&) { c.fail(); };
        try {
            file("http://x/model.bin", t / "model.bin");
            ADD_FAILURE() << "no failure";
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        transport() = nullptr;
        EXPECT_EQ(read_file(t / "model.bin.part"), "начало");
        EXPECT_FALSE(fs::exists(t / "model.bin"));
    }
}

// A damaged model in place is moved aside and fetched again; without a
// transport nothing is touched.
TEST(ModelFetch, DamagedFileInPlaceIsFetchedAgain) {
    test::TempDir t;
    write_atomic(t / "model.bin", "испорчено");
    EXPECT_FALSE(again(t.path(), "model.bin"));
    EXPECT_EQ(read_file(t / "model.bin"), "испорчено");
    const std::string body = bytes(5000);
    FakeServer s{body};
    {
        Connected on(s);
        EXPECT_TRUE(again(t.path(), "model.bin"));
        ASSERT_FALSE(on.lines.empty());
        EXPECT_EQ(on.lines[0], "Файл модели распознавания «model.bin» повреждён: он отложен как «model.bin.damaged», "
                               "Селварин скачает модель заново.");
    }
    EXPECT_EQ(s.asked, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(read_file(t / "model.bin"), body);
    EXPECT_EQ(test::names_in(t.path()), std::vector<std::string>{"model.bin"});
}

}  // namespace
}  // namespace slv::recognition::fetch
