// The text model on full-size input: a book of a million characters through
// the three book streams and number folding, and the tokens of 100,000
// recognised words.
#include <benchmark/benchmark.h>

#include <random>

#include "text/text.h"

namespace {

using namespace slv;
using namespace slv::text;

const char* const VOCAB[] = {
    "он",      "она",     "пришёл",  "домой.",  "—",       "Кто",     "там?",    "сказал",
    "отец,",   "и",       "т.",      "д.",      "т",       "д",       "др.",     "в",
    "1941",    "году",    "5-го",    "ХIХ",     "века",    "стр.",    "12,",     "тыс.",
    "руб.",    "New",     "York",    "№5",      "50%",     "А.",      "С.",      "Пушкин",
    "«Нет.»",  "Потом",   "г-н.",    "с",       "пяти",    "по",      "десятое", "двадцать",
    "пять",    "Ёлка",    "ммм",     "т.е.",    "кто-то",  "из-за",   "{рис.",   "3}",
    "дорога",  "лес",     "шумел.",  "Вечером", "деревня", "затихла", "безконечнаго", "поля.",
};

// Words drawn with Zipf's law from a vocabulary of 40,000 made-up words and
// the special cases above, as a real book repeats its words.
Paras make_book(size_t chars) {
    const char32_t* const syll[] = {U"ка", U"ло", U"ми", U"ре", U"ст", U"ва", U"но", U"до",
                                    U"ру", U"па", U"жи", U"тё", U"зо", U"бы", U"ль", U"ще"};
    const char32_t* const tail[] = {U"", U"", U"", U"", U",", U".", U"!", U"?", U"…", U":"};
    std::mt19937 rng(7);
    std::vector<ustr> vocab;
    // The 56 special cases take the first ranks and so the greatest weights. The weights 1/1 to
    // 1/40000 sum to about 11.2 and the first 56 to about 4.6, so roughly 41% of the words drawn
    // are special cases.
    for (const char* w : VOCAB) vocab.push_back(U(w));
    // Entries are counted, not distinct words: two syllables give just 256 stems, so short words
    // occur more than once, often with different punctuation.
    while (vocab.size() < 40000) {
        ustr w;
        for (int k = 2 + static_cast<int>(rng() % 3); k > 0; --k) w += syll[rng() % 16];
        // About one word in eight gets a capital by moving its first letter from the small to the
        // capital block. This holds for а to я but not for ё, which lies outside that run, so no
        // syllable may begin with ё.
        if (rng() % 8 == 0) w[0] = U'А' + (w[0] - U'а');
        vocab.push_back(w + tail[rng() % 10]);
    }
    std::vector<double> weight;
    for (size_t r = 0; r < vocab.size(); ++r) weight.push_back(1.0 / static_cast<double>(r + 1));
    std::discrete_distribution<size_t> word(weight.begin(), weight.end());
    Paras book;
    size_t total = 0, chapter = 1;
    while (total < chars) {
        // Paragraphs 0, 40, 80 and so on are headings, with 39 plain ones after each.
        if (book.size() % 40 == 0) {
            book.push_back(Heading(U"Глава " + from_utf8(std::to_string(chapter++))));
            total += book.back().text.size();
        }
        ustr p;
        while (p.size() < 600) {
            if (!p.empty()) p += U' ';
            p += vocab[word(rng)];
        }
        // The length is taken before the move below, which may leave p empty.
        total += p.size();
        book.push_back(Plain(std::move(p)));
    }
    return book;
}

void BM_BookStreamsAndFolding(benchmark::State& state) {
    Paras book = make_book(1000000);
    for (auto _ : state) {
        BookTokens bt = book_tokens(book);
        std::vector<ustr> O = book_words(book);
        std::vector<bool> Op = book_optional(book);
        auto folded = fold_numbers(bt.R, bt.En, O, Op);
        benchmark::DoNotOptimize(folded);
    }
}
BENCHMARK(BM_BookStreamsAndFolding)->Unit(benchmark::kMillisecond);

// The fixed seed in make_book gives the same book as the benchmark above, so the difference in
// time is that between three separate walks and the single book_streams call.
void BM_BookStreamsOneWalkAndFolding(benchmark::State& state) {
    Paras book = make_book(1000000);
    for (auto _ : state) {
        BookStreams s = book_streams(book);
        auto folded = fold_numbers(s.R, s.En, s.O, s.Op);
        benchmark::DoNotOptimize(folded);
    }
}
BENCHMARK(BM_BookStreamsOneWalkAndFolding)->Unit(benchmark::kMillisecond);

void BM_HeardTokens(benchmark::State& state) {
    const char* const heard[] = {"он", "пришел", "домой", "кто", "там", "сказал", "отец",
                                 "тысяча", "девятьсот", "сорок", "первом", "году", "ёлка",
                                 "ммм", "кто-то", "new", "york", "деревня", "затихла", "поля"};
    std::mt19937 rng(11);
    std::uniform_int_distribution<size_t> pick(0, std::size(heard) - 1);
    std::vector<ustr> words;
    for (int i = 0; i < 100000; ++i) words.push_back(U(heard[pick(rng)]));
    for (auto _ : state) {
        // The token counts are summed and handed to DoNotOptimize so that the calls cannot be
        // dropped as unused.
        size_t n = 0;
        for (const ustr& w : words) n += tokens(w).size();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_HeardTokens)->Unit(benchmark::kMillisecond);

// The alignment asks sim for every cell of a piece, mostly for pairs it has
// seen: a million calls over 200 book and 200 heard tokens.
void BM_SimCells(benchmark::State& state) {
    Paras book = make_book(20000);
    std::vector<ustr> R = book_tokens(book).R;
    // The minimum keeps resize from padding a short list with empty tokens.
    R.resize(std::min<size_t>(R.size(), 200));
    // The same tokens backwards, so each heard token has an equal in the book, mostly away from
    // the diagonal.
    std::vector<ustr> H(R.rbegin(), R.rend());
    for (auto _ : state) {
        // Each iteration starts with a cleared memo. The first round meets at most 200 × 200 =
        // 40,000 different pairs; the other 24 repeat them, to a million calls in all.
        sim_clear();
        double total = 0;
        for (int round = 0; round < 25; ++round)
            for (const ustr& a : R)
                for (const ustr& b : H) total += sim(a, b);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_SimCells)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
