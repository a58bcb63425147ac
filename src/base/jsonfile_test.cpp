#include "base/jsonfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "base/files.h"
#include "base/py.h"
#include "support/support.h"

namespace slv::text {
namespace {

TEST(Fmt, RoundsFirstThenFloorDivides) {
    struct Case { double t; const char* want; };
    for (auto c : {Case{0, "0:00.0"}, Case{5.34, "0:05.3"}, Case{59.94, "0:59.9"}, Case{59.95, "1:00.0"},
                   Case{59.96, "1:00.0"}, Case{60, "1:00.0"}, Case{61.25, "1:01.2"}, Case{61.35, "1:01.4"},
                   Case{3600, "60:00.0"}, Case{3725.06, "62:05.1"}, Case{-0.04, "0:00.0"}, Case{-5.0, "-1:55.0"},
                   Case{-0.06, "-1:59.9"}, Case{119.96, "2:00.0"}, Case{1e17, "1666666666666666:40.0"}})
        EXPECT_EQ(fmt(c.t), c.want) << c.t;
    EXPECT_EQ(fmt(5), "0:05.0");
    EXPECT_EQ(fmt(-5), "-1:55.0");
    EXPECT_EQ(fmt(std::int64_t(3600)), "60:00.0");
    // As int(t // 60) in Python: NaN and infinities have no minutes.
    EXPECT_THROW(fmt(std::numeric_limits<double>::quiet_NaN()), py::ValueError);
    EXPECT_THROW(fmt(std::numeric_limits<double>::infinity()), py::ValueError);
}

class JsonFile : public ::testing::Test {
protected:
    test::TempDir dir{"slv-jsonfile"};
};

TEST_F(JsonFile, SavesOneLineWithCyrillicAndReadsItBack) {
    json::Value v = json::Value::object();
    v["\u0442\u0435\u043a\u0441\u0442"] = "\u0451\u043b\u043a\u0430";
    v["W"] = json::Value::array({json::Value::array({"\u0430", 0.5, 1.25}), json::Value::array({"b", 2, 3.0})});
    v["nan"] = std::numeric_limits<double>::quiet_NaN();
    auto p = dir / "cache.json";
    save_json(p, v);
    std::string text = test::read_text(p);
    EXPECT_EQ(text,
              "{\"\u0442\u0435\u043a\u0441\u0442\": \"\u0451\u043b\u043a\u0430\", "
              "\"W\": [[\"\u0430\", 0.5, 1.25], [\"b\", 2, 3.0]], \"nan\": NaN}");
    EXPECT_FALSE(fs::exists(dir / "cache.json.part"));
    auto back = load_json(p);
    ASSERT_TRUE(back);
    EXPECT_EQ(json::dumps(*back), text);
    EXPECT_TRUE((*back)["W"][1][2].is_number_float());
}

TEST_F(JsonFile, SaveReplacesAndFailureKeepsTheOldFile) {
    auto p = dir / "a.json";
    save_json(p, json::Value::array({1}));
    save_json(p, json::Value::array({2}));
    EXPECT_EQ(test::read_text(p), "[2]");
    // A folder in the way of the temporary name: the write fails, the file stays.
    fs::create_directory(dir / "a.json.part");
    EXPECT_THROW(save_json(p, json::Value::array({3})), std::exception);
    EXPECT_EQ(test::read_text(p), "[2]");
    EXPECT_THROW(save_json(dir / "missing" / "b.json", json::Value::array()), fs::filesystem_error);
}

TEST_F(JsonFile, UnreadableOrBrokenFilesGiveNothing) {
    struct Case { const char* name; const char* content; };
    for (auto c : {Case{"empty.json", ""}, Case{"cut.json", "{\"a\": [1, 2"}, Case{"bom.json", "\xEF\xBB\xBF{}"},
                   Case{"null.json", "null"}, Case{"bad-utf8.json", "[\"\xff\"]"}, Case{"two.json", "{} {}"}}) {
        test::write_text(dir / c.name, c.content);
        EXPECT_FALSE(load_json(dir / c.name)) << c.name;
    }
    EXPECT_FALSE(load_json(dir / "missing.json"));
    EXPECT_FALSE(load_json(dir / "no" / "such.json"));
    EXPECT_FALSE(load_json(dir.path()));
    test::write_text(dir / "ok.json", " \"\u0436\"\n");
    auto v = load_json(dir / "ok.json");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, "\u0436");
    if (::geteuid() != 0) {
        test::write_text(dir / "locked.json", "[1]");
        ::chmod((dir / "locked.json").c_str(), 0);
        EXPECT_FALSE(load_json(dir / "locked.json"));
    }
}

}  // namespace
}  // namespace slv::text
