// The sequence matcher against CPython's difflib on random token lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/seqmatch.h"
#include "base/pyref_test.h"

namespace slv::seqmatch {
namespace {

// Reads cases "autojunk|a0 a1 ...|b0 b1 ..." and prints, per case, the
// blocks as "i j k" triples and the ratio as float.hex.
const char* const REFERENCE = R"(
import sys
from difflib import SequenceMatcher
for line in sys.stdin:
    aj, a, b = line.rstrip('\n').split('|')
    m = SequenceMatcher(None, [int(x) for x in a.split()], [int(x) for x in b.split()],
                        autojunk=aj == '1')
    blocks = ' '.join('%d %d %d' % tuple(t) for t in m.get_matching_blocks())
    print(blocks + '|' + m.ratio().hex())
)";

struct Case {
    bool autojunk;
    std::vector<int64_t> a, b;
};

// Small alphabets force ties; a skewed pick makes some values popular once
// b reaches 200 elements.
std::vector<int64_t> random_seq(std::mt19937& rng, size_t n, int alphabet, bool skewed) {
    std::vector<int64_t> s(n);
    std::uniform_int_distribution<int> pick(0, alphabet - 1);
    std::geometric_distribution<int> zipfish(0.3);
    for (auto& v : s) v = skewed ? std::min(zipfish(rng), alphabet - 1) : pick(rng);
    return s;
}

std::vector<Case> make_cases() {
    std::mt19937 rng(20240611);
    std::vector<Case> cases;
    for (int k = 0; k < 400; ++k) {
        Case c;
        c.autojunk = k % 3 != 0;
        bool big = k % 4 == 0;
        std::uniform_int_distribution<size_t> small_len(0, 40), big_len(150, 450);
        int alphabet = 2 + k % 7;
        if (big) alphabet *= 6;
        c.a = random_seq(rng, big ? big_len(rng) / 2 : small_len(rng), alphabet, k % 2 == 0);
        c.b = random_seq(rng, big ? big_len(rng) : small_len(rng), alphabet, k % 2 == 0);
        // Values far apart take the sorted-table path of the re-numbering.
        if (k % 5 == 1) {
            for (auto& v : c.a) v = v * 7'919'000'003LL - 11;
            for (auto& v : c.b) v = v * 7'919'000'003LL - 11;
        }
        // Recording-like: a is a copy of a stretch of b with edits.
        if (k % 6 == 5 && c.b.size() > 10) {
            size_t from = c.b.size() / 4, to = c.b.size() * 3 / 4;
            c.a.assign(c.b.begin() + from, c.b.begin() + to);
            for (size_t i = 0; i < c.a.size(); i += 7) c.a[i] = (c.a[i] + 1) % alphabet;
        }
        cases.push_back(std::move(c));
    }
    // A few longer ones: long runs, retakes, frequent words (with the junk
    // rule) or a wider vocabulary (without it, which CPython is slow at).
    for (int k = 0; k < 6; ++k) {
        Case c;
        c.autojunk = k % 2 == 0;
        c.b = c.autojunk ? random_seq(rng, 2000, 60, true) : random_seq(rng, 1500, 150, false);
        if (k < 4) {
            size_t from = 200 * k;
            c.a.assign(c.b.begin() + from, c.b.begin() + from + c.b.size() / 2);
            for (size_t i = 0; i < c.a.size(); i += 11) c.a[i] = (c.a[i] * 7 + 3) % 60;
            std::vector<int64_t> again(c.a.begin() + 300, c.a.begin() + 340);
            c.a.insert(c.a.begin() + 350, again.begin(), again.end());  // a retake
        } else {
            c.a = c.autojunk ? random_seq(rng, 1000, 60, true) : random_seq(rng, 750, 150, false);
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

std::string join(const std::vector<int64_t>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + std::to_string(v[i]);
    return s;
}

TEST(SeqMatchVsCPython, RandomTokenListsGiveTheSameBlocksAndRatio) {
    auto cases = make_cases();
    std::string input;
    for (const auto& c : cases) input += (c.autojunk ? "1|" : "0|") + join(c.a) + "|" + join(c.b) + "\n";
    auto lines = test::run_python(REFERENCE, input);
    if (!lines) GTEST_SKIP() << "python3 is not installed: the comparison with CPython's difflib is skipped";
    ASSERT_EQ(lines->size(), cases.size());
    size_t popular_cases = 0;
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const std::string& line = (*lines)[n];
        auto bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        std::istringstream bs(line.substr(0, bar));
        std::vector<Match> expect;
        for (Match m; bs >> m.a >> m.b >> m.size;) expect.push_back(m);
        double expect_ratio = std::strtod(line.c_str() + bar + 1, nullptr);

        SequenceMatcher m(c.a, c.b, c.autojunk);
        popular_cases += m.popular_count() > 0;
        std::string where = "autojunk=" + std::to_string(c.autojunk) + " a=[" + join(c.a) +
                            "] b=[" + join(c.b) + "]";
        ASSERT_EQ(m.get_matching_blocks(), expect) << where;
        ASSERT_EQ(m.ratio(), expect_ratio) << where;
    }
    // The random cases must actually exercise the junk rule.
    EXPECT_GT(popular_cases, 20u);
}

}  // namespace
}  // namespace slv::seqmatch
