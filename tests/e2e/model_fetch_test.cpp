// The main recogniser's model files fetched by the program from a local
// server when they are missing: the words of the fetched model, resumed and
// failed downloads, two runs at once, and the installation's self-check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "e2e.h"
#include "os/os.h"
#include "support/https_server.h"
#include "support/support.h"

namespace slv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path REF = test::gigaam_ref_dir();
const char* const CKPT = "v3_e2e_rnnt.ckpt";
const char* const TOKENIZER = "v3_e2e_rnnt_tokenizer.model";

// One plain HTTP server for the file: the reference model under /ref and
// the padded one under /padded.
test::HttpsServer& server() {
    static test::HttpsServer* s = [] {
        auto* srv = new test::HttpsServer(/*plain=*/true);
        for (const char* d : {"ref", "padded"}) {
            fs::create_directories(srv->root() / d);
            fs::copy_file(REF / "cfg1" / TOKENIZER, srv->root() / d / TOKENIZER);
        }
        fs::copy_file(REF / "cfg1" / CKPT, srv->root() / "ref" / CKPT);
        e2e::padded_checkpoint(srv->root() / "padded" / CKPT);
        return srv;
    }();
    return *s;
}

struct Ran {
    os::RunResult r;
    std::vector<std::string> lines;  // standard output
};

class ModelFetch : public ::testing::Test {
protected:
    test::TempDir t{"slv-e2e-fetch"};
    fs::path home = t / "дом";
    fs::path models = home / "selvarin-models" / "gigaam";

    void SetUp() override {
        server().clear_routes();
        server().clear_log();
        fs::create_directories(home);
    }
    // `selvarin --asr-transcribe` on the reference speech with the model at
    // `address` (default: the server's /ref), through `wrap` (a shell line
    // ending in `exec "$@"`) when given.
    Ran transcribe(const std::string& wrap = "", const std::string& address = "") const {
        std::vector<std::string> argv;
        if (!wrap.empty()) argv = {"sh", "-c", wrap, "sh"};
        argv.insert(argv.end(), {(test::binary_dir() / "selvarin").string(), "--asr-transcribe", models.string(),
                                 (REF / "wavs" / "speech_2s.wav").string()});
        return run(argv, address.empty() ? server().url("/ref") : address);
    }
    Ran run(const std::vector<std::string>& argv, const std::string& address) const {
        os::RunOptions o;
        o.timeout = 300;
        o.env = {{"HOME", home.string()}, {"SLV_MODEL_URL", address}};
        Ran out{os::run(argv, o), {}};
        for (size_t s = 0, e; s < out.r.out.size(); s = e + 1) {
            e = out.r.out.find('\n', s);
            if (e == std::string::npos) e = out.r.out.size();
            out.lines.push_back(out.r.out.substr(s, e - s));
        }
        return out;
    }
    static json reference_words() {
        return json::parse(read_file(REF / "cfg1" / "cases" / "speech_2s" / "expected.json"))["transcribe"]["words"];
    }
    // The recognised words printed last, and the model files as served.
    void expect_words_and_files(const Ran& run) const {
        ASSERT_EQ(run.r.status, 0) << run.r.out << run.r.err;
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(json::parse(run.lines.back()), reference_words());
        for (const char* f : {CKPT, TOKENIZER}) {
            EXPECT_EQ(read_file(models / f), read_file(REF / "cfg1" / f)) << f;
            EXPECT_FALSE(fs::exists(models / (std::string(f) + ".part"))) << f;
        }
    }
    // The GETs of one file, with the Range header each asked for ("" for none).
    std::vector<std::string> ranges_asked(const std::string& path) const {
        std::vector<std::string> out;
        for (const json& q : server().requests()) {
            if (q["path"] != path) continue;
            std::string range;
            for (const json& h : q["headers"])
                if (h[0] == "Range") range = h[1];
            out.push_back(range);
        }
        return out;
    }
};

TEST_F(ModelFetch, MissingModelIsFetchedWithItsSizeAndProgressAndHearsTheReferenceWords) {
    Ran run = transcribe();
    expect_words_and_files(run);
    ASSERT_GE(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[0], "Скачиваю модель распознавания «v3_e2e_rnnt.ckpt»: 1,1 МБ...");
    // Progress: whole percents, each at most once, up to the end of each file.
    std::vector<std::string> progress, said;
    for (size_t i = 0; i + 1 < run.lines.size(); ++i)
        (run.lines[i].rfind("@", 0) == 0 ? progress : said).push_back(run.lines[i]);
    EXPECT_EQ(said, (std::vector<std::string>{"Скачиваю модель распознавания «v3_e2e_rnnt.ckpt»: 1,1 МБ...",
                                              "Скачиваю модель распознавания «v3_e2e_rnnt_tokenizer.model»: 0,2 МБ..."}));
    EXPECT_EQ(std::count(progress.begin(), progress.end(), "@1.00"), 2);
    EXPECT_LE(progress.size(), 2u * 101u);
    for (size_t i = 1; i < progress.size(); ++i)
        if (progress[i - 1] != "@1.00") {
            EXPECT_LT(progress[i - 1], progress[i]) << i;
        }
    EXPECT_EQ(ranges_asked("/ref/" + std::string(CKPT)), (std::vector<std::string>{""}));
    // Present files are not fetched again.
    server().clear_log();
    expect_words_and_files(transcribe());
    EXPECT_TRUE(server().requests().empty());
}

TEST_F(ModelFetch, ConnectionClosedHalfWayLeavesAPartThatTheNextRunResumes) {
    const std::string path = "/ref/" + std::string(CKPT);
    const auto size = fs::file_size(REF / "cfg1" / CKPT), half = size / 2;
    for (bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "server resumes" : "server starts anew");
        SetUp();
        fs::remove_all(models);
        server().route(path, {{"file", (server().root() / "ref" / CKPT).string()}, {"cut", half}});
        Ran first = transcribe();
        EXPECT_EQ(first.r.status, 1);
        EXPECT_EQ(first.r.err,
                  "Не удалось скачать модель распознавания «v3_e2e_rnnt.ckpt»: передача оборвалась на 0,6 МБ из 1,1 МБ, "
                  "при следующем запуске Селварин продолжит загрузку.\n");
        EXPECT_FALSE(fs::exists(models / CKPT));
        ASSERT_EQ(fs::file_size(models / (std::string(CKPT) + ".part")), half);

        server().route(path, {{"file", (server().root() / "ref" / CKPT).string()}, {"ranges", ranges}});
        server().clear_log();
        Ran second = transcribe();
        expect_words_and_files(second);
        EXPECT_EQ(ranges_asked(path), (std::vector<std::string>{"bytes=" + std::to_string(half) + "-"}));
        ASSERT_FALSE(second.lines.empty());
        EXPECT_EQ(second.lines[0], ranges ? "Докачиваю модель распознавания «v3_e2e_rnnt.ckpt»: осталось 0,6 МБ из 1,1 МБ..."
                                          : "Скачиваю модель распознавания «v3_e2e_rnnt.ckpt»: 1,1 МБ...");
    }
}

TEST_F(ModelFetch, FailedFetchesSayWhatFailedAndLeaveNoFinalFile) {
    const std::string path = "/ref/" + std::string(CKPT);
    const std::string file = (server().root() / "ref" / CKPT).string();
    const auto size = fs::file_size(REF / "cfg1" / CKPT);
    struct Case {
        std::string name;
        json route;        // null: the file as it is
        std::string wrap;  // the shell line the program runs under
        std::string why;
        std::string address = "";  // "": the server's
    };
    const Case cases[] = {
        // Nothing to go on with: no promise for the next run.
        {"not found", {{"status", 404}, {"body", "нет"}}, "", "на сервере нет этого файла (код 404)."},
        {"fewer bytes than promised", {{"file", file}, {"length", size + 5000}}, "",
         "передача оборвалась на 1,1 МБ из 1,1 МБ"},
        // A file-size limit stands for a full disk: writes past it fail
        // (the signal it raises is ignored, as a full disk raises none).
        {"full disk", nullptr, "trap '' XFSZ; ulimit -f 1000; exec \"$@\"", "на диске не хватает места"},
        {"nothing listening", nullptr, "", "нет связи с сервером", "http://127.0.0.1:9/GigaAM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fs::remove_all(models);
        if (!c.route.is_null()) server().route(path, c.route);
        Ran run = transcribe(c.wrap, c.address);
        EXPECT_EQ(run.r.status, 1) << run.r.out;
        const std::string start = "Не удалось скачать модель распознавания «v3_e2e_rnnt.ckpt»: " + c.why;
        EXPECT_EQ(run.r.err.rfind(start, 0), 0u) << run.r.err;
        const std::string end = c.why.back() == '.' ? ".\n" : ", при следующем запуске Селварин продолжит загрузку.\n";
        ASSERT_GE(run.r.err.size(), end.size());
        EXPECT_EQ(run.r.err.substr(run.r.err.size() - end.size()), end);
        EXPECT_EQ(std::count(run.r.err.begin(), run.r.err.end(), '\n'), 1);
        EXPECT_FALSE(fs::exists(models / CKPT));
    }
}

// A model in place whose bytes were damaged is moved aside and fetched
// again, once; a ".part" of other bytes is resumed only when the server's
// file is the one it began with (If-Range), else fetched whole.
TEST_F(ModelFetch, DamagedModelInPlaceAndForeignPartAreFetchedAgain) {
    fs::remove_all(models);
    fs::create_directories(models);
    std::string damaged = read_file(REF / "cfg1" / CKPT);
    damaged[damaged.size() / 3] ^= 0x40;
    write_atomic(models / CKPT, damaged);
    fs::copy_file(REF / "cfg1" / TOKENIZER, models / TOKENIZER);
    Ran run = transcribe();
    expect_words_and_files(run);
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                        "Файл модели распознавания «v3_e2e_rnnt.ckpt» повреждён: он отложен как "
                        "«v3_e2e_rnnt.ckpt.damaged», Селварин скачает модель заново."),
              run.lines.end())
        << run.r.out;
    EXPECT_FALSE(fs::exists(models / (std::string(CKPT) + ".damaged")));

    // The ".part" began as another file, whose validator it keeps.
    const std::string path = "/ref/" + std::string(CKPT);
    fs::remove(models / CKPT);
    write_atomic(models / (std::string(CKPT) + ".part"), read_file(server().root() / "padded" / CKPT).substr(0, 300000));
    write_atomic(models / (std::string(CKPT) + ".part.tag"), "\"other\"");
    server().clear_log();
    expect_words_and_files(transcribe());
    EXPECT_EQ(ranges_asked(path), (std::vector<std::string>{"bytes=300000-"}));
    EXPECT_FALSE(fs::exists(models / (std::string(CKPT) + ".part.tag")));
}

TEST_F(ModelFetch, TwoRunsAtOnceFetchEachFileOnce) {
    // The server waits before answering, so that the second run starts while
    // the first one holds the download.
    for (const char* f : {CKPT, TOKENIZER})
        server().route("/ref/" + std::string(f), {{"file", (server().root() / "ref" / f).string()}, {"delay", 1}});
    Ran a, b;
    std::thread other([&] { a = transcribe(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    b = transcribe();
    other.join();
    expect_words_and_files(a);
    expect_words_and_files(b);
    EXPECT_EQ(ranges_asked("/ref/" + std::string(CKPT)).size(), 1u);
    EXPECT_EQ(ranges_asked("/ref/" + std::string(TOKENIZER)).size(), 1u);
}

TEST_F(ModelFetch, InstallSelfCheckInAnEmptyHomeFetchesTheModelAndPasses) {
    Ran run = this->run({(test::binary_dir() / "selvarin").string(), "--selfcheck", "--from", "install"},
                        server().url("/padded"));
    ASSERT_EQ(run.r.status, 0) << run.r.out << run.r.err;
    EXPECT_EQ(run.lines.at(0), "Скачиваю модель распознавания «v3_e2e_rnnt.ckpt»: 101 МБ...");
    EXPECT_NE(std::find_if(run.lines.begin(), run.lines.end(),
                           [](const std::string& l) {
                               return l.rfind("Самопроверка: всё работает (модель загрузилась за ", 0) == 0;
                           }),
              run.lines.end())
        << run.r.out;
    EXPECT_EQ(read_file(models / CKPT), read_file(server().root() / "padded" / CKPT));
    const auto rec =
        nlohmann::ordered_json::parse(read_file(home / ".cache" / "selvarin" / "selfcheck" / "install.json"));
    EXPECT_EQ(rec["model"], "loaded");
    EXPECT_TRUE(rec.contains("load_sec"));
    std::vector<std::string> steps;
    for (auto it = rec["steps"].begin(); it != rec["steps"].end(); ++it) steps.push_back(it.key());
    steps.resize(std::min<size_t>(steps.size(), 4));
    EXPECT_EQ(steps, (std::vector<std::string>{"core", "book", "load", "model"}));
}

}  // namespace
}  // namespace slv
