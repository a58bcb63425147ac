#include "report/labels.h"

#include <gtest/gtest.h>

#include "report/testing.h"

namespace slv::report {
namespace {

using test_util::State;

using Files = std::vector<std::pair<double, double>>;

TEST(Tc, LabelsOfASourceTime) {
    struct Case {
        std::optional<double> c;
        Files files;
        double t;
        bool orig;
        const char* want;
    } cases[] = {
        {80.0, {{0.0, 50.0}, {50.0, 120.0}}, 100.0, false, "файл 02, 0:30.0"},
        {80.0, {{0.0, 50.0}, {50.0, 120.0}}, 100.0, true, "файл 02, 0:30.0 (1:40.0)"},
        {80.0, {}, 100.0, false, "1:20.0"},
        {80.0, {}, 100.0, true, "1:20.0 (1:40.0)"},
        {std::nullopt, {{0.0, 50.0}}, 100.0, false, "вырезано"},
        {std::nullopt, {}, 100.0, true, "вырезано (1:40.0)"},
        // A file's start belongs to it, its end to the next file.
        {50.0, {{0.0, 50.0}, {50.0, 120.0}}, 60.0, false, "файл 02, 0:00.0"},
        // The last file's end, or past every file: the clean-copy time.
        {120.0, {{0.0, 50.0}, {50.0, 120.0}}, 130.0, false, "2:00.0"},
        // Clean-copy time 0 is a time like any other.
        {0.0, {}, 3.0, false, "0:00.0"},
        {0.0, {{0.0, 50.0}}, 3.0, false, "файл 01, 0:00.0"},
    };
    for (const Case& c : cases) {
        State run;
        run.files = c.files;
        run.clean = [&](double) { return c.c; };
        EXPECT_EQ(tc(run.view(), c.t, c.orig), c.want) << c.want;
    }
    // From the 100th file on the number has three digits.
    State many;
    for (int k = 0; k < 100; ++k) many.files.emplace_back(k * 10.0, k * 10.0 + 10.0);
    EXPECT_EQ(tc(many.view(), 995.0), "файл 100, 0:05.0");
}

Slip slip(double t, const char32_t* ref, std::optional<bool> ag, bool ok) { return Slip{t, ref, U"", ag, U"", ok}; }

std::string refs(const std::vector<Slip>& slips) {
    std::string out;
    for (const Slip& s : slips) out += to_utf8(s.ref);
    return out;
}

TEST(Orders, ReportAndDetails) {
    std::vector<Slip> slips = {
        slip(5, U"а", false, true), slip(3, U"б", true, true),  slip(5, U"в", false, false),
        slip(1, U"г", false, true), slip(3, U"д", true, false), slip(2, U"е", std::nullopt, false),
    };
    EXPECT_EQ(refs(report_order(slips)), "гебдав");  // equal times keep their order
    // Both recognisers first; then not heard as in the book; each by time.
    EXPECT_EQ(refs(details_order(slips)), "дбевга");
    // Without a second check it is simply by time.
    std::vector<Slip> plain = {slip(4, U"а", std::nullopt, false), slip(1, U"б", std::nullopt, false),
                               slip(4, U"в", std::nullopt, false)};
    EXPECT_EQ(refs(details_order(plain)), "бав");
}

TEST(Orders, RepeatTestAgainstPrintedOnly) {
    // Equal words at 0, 6 and 12 s: the second repeats the first, the third
    // is 12 s from the only one printed before it.
    std::vector<Passage> seen;
    std::string printed;
    for (auto [t, w] : std::vector<Passage>{{0, U"в лесу"}, {6, U"в лесу"}, {12, U"в лесу"}, {12, U"у реки"},
                                            {20, U"у реки"}, {28, U"у реки"}}) {
        if (repeated(seen, t, w)) continue;
        seen.emplace_back(t, w);
        printed += py::repr(t) + " ";
    }
    EXPECT_EQ(printed, "0.0 12.0 12.0 20.0 28.0 ");
}

TEST(Orders, PauseLengthsOfAKind) {
    struct Stat {
        int mark;
        double pause;
    };
    std::vector<Stat> stats = {{1, 0.8}, {2, 1.5}, {1, 0.6}, {0, 0.2}};
    EXPECT_EQ(pauses(stats, 1), (std::vector<double>{0.8, 0.6}));
    EXPECT_TRUE(pauses(stats, 3).empty());
    std::vector<std::pair<int, double>> pairs = {{2, 1.1}};
    EXPECT_EQ(pauses(pairs, 2), std::vector<double>{1.1});
}

}  // namespace
}  // namespace slv::report
