// Regex throughput on a book-sized Cyrillic text.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "base/regex.h"

namespace {

using slv::ustr;
namespace re = slv::re;

// About 1,000,000 characters of Russian prose-like text with punctuation,
// hyphenated words, numbers and paragraph breaks.
const ustr& book() {
    // Built on the first call and kept, so all the benchmarks that use it search the same text.
    static const ustr text = [] {
        const std::vector<ustr> words = {
            U"и", U"в", U"не", U"на", U"что", U"он", U"она", U"с", U"как", U"это", U"по", U"но",
            U"когда", U"сказал", U"ещё", U"дорога", U"лесу", U"какой-то", U"Москва", U"ёлка",
            U"вернулся", U"домой", U"поздно", U"утром", U"всё", U"было", U"иначе", U"Пётр",
            U"Иванович", U"1812", U"года", U"по-прежнему", U"тишина", U"письмо", U"окно"};
        const std::vector<ustr> punct = {U", ", U". ", U"! ", U"? ", U"… ", U" — ", U": ", U"; "};
        std::mt19937 rng(3);
        std::uniform_int_distribution<size_t> w(0, words.size() - 1), p(0, punct.size() - 1);
        std::uniform_int_distribution<int> roll(0, 99);
        ustr t;
        // The length is checked before each word, so the text can pass the limit by one word and
        // its separator, at most 13 characters.
        while (t.size() < 1000000) {
            t += words[w(rng)];
            int r = roll(rng);
            // Of 100 rolls, 12 give a punctuation mark, one a paragraph break with an opening
            // quote, and 87 a plain space.
            if (r < 12)
                t += punct[p(rng)];
            else if (r < 13)
                t += U".\n«";
            else
                t += U' ';
        }
        return t;
    }();
    return text;
}

void BM_TokenizerFinditer(benchmark::State& state) {
    // Hyphenated words stay whole and each mark is a match of its own: "лесу, какой-то" gives
    // three matches. The pattern is static, so compiling it stays out of the timing.
    static const re::Pattern word(R"([\w\-]+|[^\w\s])");
    const ustr& t = book();
    size_t n = 0;
    for (auto _ : state) {
        n = word.finditer(t).size();
        benchmark::DoNotOptimize(n);
    }
    state.counters["matches"] = static_cast<double>(n);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.size()));  // characters
}
BENCHMARK(BM_TokenizerFinditer)->Unit(benchmark::kMillisecond);

void BM_SentenceSplit(benchmark::State& state) {
    // A split needs an end mark, then whitespace, then a dash, « or a capital. ". Москва" splits
    // and ". лесу" does not. The lookahead leaves the capital in the next piece, while the mark
    // and the whitespace are consumed.
    static const re::Pattern sent(R"([.!?…][»“”"')\]]*\s+(?=[—«]|[“"]?[А-ЯЁ]))");
    const ustr& t = book();
    for (auto _ : state) benchmark::DoNotOptimize(sent.split(t).size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_SentenceSplit)->Unit(benchmark::kMillisecond);

void BM_WordBoundarySub(benchmark::State& state) {
    // A hyphen is a word boundary, so the first part of "по-прежнему" is replaced too, while
    // "поздно" is left alone.
    static const re::Pattern p(R"(\bпо\b)", re::IGNORECASE);
    const ustr& t = book();
    for (auto _ : state) benchmark::DoNotOptimize(p.sub(U"ПО", t).size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_WordBoundarySub)->Unit(benchmark::kMillisecond);

// Compiling a pattern with Python's classes (built from Unicode tables).
void BM_CompileWithClasses(benchmark::State& state) {
    for (auto _ : state) {
        // Not static here, because compiling is what is measured. [^\W\d_] means a letter, so the
        // lookarounds refuse a match that continues a longer word.
        re::Pattern p(R"((?<![^\W\d_])слово[\W\d_]+дело(?![^\W\d_]))", re::IGNORECASE);
        benchmark::DoNotOptimize(p.groups());
    }
}
BENCHMARK(BM_CompileWithClasses)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
