#pragma once
// Generated books and readings of them for the alignment's and the retake
// steps' tests and benchmarks: misreadings, retakes, skipped sentences,
// joined and split words, optional text and long pauses, each with the truth
// of what the narrator read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "align/types.h"
#include "base/py.h"
#include "text/consts.h"

namespace slv::align::testing {

// Tokens from a line of words separated by spaces.
inline Tokens words(std::string_view line) { return py::split(U(line)); }

// splitmix64: the same numbers on every platform and standard library.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }
    double uniform(double a, double b) { return a + (b - a) * unit(); }

private:
    uint64_t s_;
};

struct BookOptions {
    size_t tokens = 3000;     // book tokens, about
    size_t vocab = 2000;      // distinct made-up words, used by Zipf's law
    double optional = 0.02;   // share of sentences with a braced group
    double foreign = 0.005;   // share of words in Latin letters
    size_t chapter = 400;     // tokens per chapter, about
};

struct Book {
    Tokens R;
    std::vector<int> En;
    std::vector<bool> Op;
    std::vector<size_t> sentence;  // index in R where each sentence starts
};

struct ReadOptions {
    size_t from = 0;                        // first sentence read
    size_t to = static_cast<size_t>(-1);    // sentence after the last one read
    double misread = 0.02;      // a word read as a near or a different word
    size_t retake_every = 200;  // heard words between retakes, on average; 0 for none
    double skip_sentence = 0.01;
    double pause = 0.01;        // a pause of SKIP_GAP or more before a word
    double join = 0.005;        // two book words heard as one
    double split = 0.005;       // a long book word heard in two pieces
    double extra = 0.003;       // a heard word that is in no book (noise, "э")
    bool read_optional = false;
};

struct Recording {
    Tokens H;
    Times T;
    // Book index each heard token reads (for a joined pair the second one),
    // -1 for a token that reads none.
    std::vector<int> reads;
    // The token belongs to a take read again later: the last take wins.
    std::vector<bool> superseded;
};

namespace detail {

inline const std::vector<ustr>& syllables() {
    static const std::vector<ustr> s = {U"ка", U"ло", U"ми", U"ре", U"ст", U"ва", U"но", U"до",
                                        U"ру", U"па", U"жи", U"те", U"зо", U"бы", U"ль", U"ще",
                                        U"ор", U"ин", U"ак", U"ем"};
    return s;
}

inline const std::vector<ustr>& small_words() {
    static const std::vector<ustr> s = {U"и", U"в", U"не", U"на", U"что", U"он", U"с", U"как",
                                        U"а", U"то", U"она", U"по"};
    return s;
}

inline const std::vector<ustr>& ordinals() {
    static const std::vector<ustr> s = {U"первая", U"вторая", U"третья", U"четвертая", U"пятая",
                                        U"шестая", U"седьмая", U"восьмая", U"девятая", U"десятая"};
    return s;
}

// Zipf's law over a vocabulary of function words and made-up words.
class Words {
public:
    Words(size_t n, Rng& rng) {
        for (const ustr& w : small_words()) words_.push_back(w);
        while (words_.size() < n) {
            ustr w;
            for (size_t k = 2 + rng.below(3); k > 0; --k) w += syllables()[rng.below(syllables().size())];
            words_.push_back(w);
        }
        double acc = 0;
        for (size_t r = 0; r < words_.size(); ++r) cum_.push_back(acc += 1.0 / static_cast<double>(r + 1));
    }
    const ustr& draw(Rng& rng) const {
        double x = rng.unit() * cum_.back();
        size_t k = static_cast<size_t>(std::upper_bound(cum_.begin(), cum_.end(), x) - cum_.begin());
        return words_[std::min(k, words_.size() - 1)];
    }

private:
    std::vector<ustr> words_;
    std::vector<double> cum_;
};

inline bool plain(const ustr& w) { return w != text::FOREIGN; }

}  // namespace detail

inline Book make_book(const BookOptions& o, Rng& rng) {
    detail::Words words(o.vocab, rng);
    Book b;
    size_t chapters = 0, since = o.chapter;
    while (b.R.size() < o.tokens) {
        if (since >= o.chapter) {
            if (!b.En.empty()) b.En.back() = 5;
            b.sentence.push_back(b.R.size());
            b.R.push_back(U"глава");
            b.R.push_back(detail::ordinals()[chapters++ % detail::ordinals().size()]);
            b.En.insert(b.En.end(), {0, 3});
            b.Op.insert(b.Op.end(), {false, false});
            since = 0;
        }
        b.sentence.push_back(b.R.size());
        size_t len = 4 + rng.below(12);
        size_t brace = rng.chance(o.optional) ? 1 + rng.below(len - 1) : len;
        size_t brace_len = 2 + rng.below(3);
        for (size_t k = 0; k < len; ++k) {
            b.R.push_back(rng.chance(o.foreign) ? ustr(text::FOREIGN) : words.draw(rng));
            b.En.push_back(0);
            b.Op.push_back(k >= brace && k < brace + brace_len);
        }
        b.En.back() = rng.chance(0.25) ? 2 : 1;
        since += len;
    }
    return b;
}

// A narrator's reading of sentences [from, to) of the book.
inline Recording read_book(const Book& b, const ReadOptions& o, Rng& rng) {
    detail::Words noise(50, rng);
    Recording r;
    double t = 0.5;
    auto say = [&](const ustr& w, int reads, double pause) {
        t += pause;
        double d = 0.1 + 0.05 * static_cast<double>(w.size()) + rng.uniform(0, 0.1);
        r.H.push_back(w);
        r.T.emplace_back(t, t + d);
        r.reads.push_back(reads);
        r.superseded.push_back(false);
        t += d;
    };
    auto gap = [&]() { return rng.chance(o.pause) ? rng.uniform(text::SKIP_GAP, 7.0) : rng.uniform(0.05, 0.35); };
    auto misread = [&](const ustr& w) -> ustr {
        if (w.size() >= 4 && rng.chance(0.5)) {
            ustr v = w;
            v[v.size() - 1] = v.back() == U'а' ? U'ы' : U'а';
            return v;
        }
        return noise.draw(rng) + U"ш";
    };

    const size_t from = std::min(o.from, b.sentence.size());
    const size_t to = std::min(o.to, b.sentence.size());
    const size_t first = from < b.sentence.size() ? b.sentence[from] : b.R.size();
    const size_t last = to < b.sentence.size() ? b.sentence[to] : b.R.size();
    // heard_at[i]: the heard position where book token i was last read.
    std::vector<size_t> heard_at(b.R.size(), static_cast<size_t>(-1));
    size_t s = from;
    size_t i = first;
    size_t next_retake = o.retake_every ? 1 + rng.below(2 * o.retake_every) : static_cast<size_t>(-1);
    while (i < last) {
        while (s + 1 < b.sentence.size() && b.sentence[s + 1] <= i) ++s;
        if (i == b.sentence[s] && rng.chance(o.skip_sentence)) {
            i = s + 1 < b.sentence.size() ? b.sentence[s + 1] : b.R.size();
            continue;
        }
        if (b.Op[i] && !o.read_optional) {
            ++i;
            continue;
        }
        if (next_retake-- == 0 && i > first + 12) {
            // A stumble: the start of a word, a breath, then back a few words.
            next_retake = 1 + rng.below(2 * o.retake_every);
            if (rng.chance(0.5) && b.R[i].size() > 3) say(b.R[i].substr(0, 2), -1, 0.1);
            size_t back = 2 + rng.below(10);
            size_t to_i = i - std::min(back, i - first);
            size_t h0 = static_cast<size_t>(-1);
            for (size_t k = to_i; k < i; ++k) h0 = std::min(h0, heard_at[k]);
            for (size_t h = h0; h < r.H.size(); ++h)
                if (r.reads[h] >= static_cast<int>(to_i) && r.reads[h] < static_cast<int>(i))
                    r.superseded[h] = true;
            t += rng.uniform(0.4, 2.0);
            i = to_i;
            continue;
        }
        if (rng.chance(o.extra)) say(noise.draw(rng) + U"э", -1, gap());
        const ustr& w = b.R[i];
        double p = i > 0 && b.En[i - 1] > 0 ? rng.uniform(0.4, 1.2) : gap();
        heard_at[i] = r.H.size();
        if (i + 1 < last && detail::plain(w) && detail::plain(b.R[i + 1]) && !b.Op[i + 1] &&
            b.En[i] == 0 && rng.chance(o.join)) {
            heard_at[i + 1] = r.H.size();
            say(w + b.R[i + 1], static_cast<int>(i + 1), p);
            i += 2;
            continue;
        }
        if (w.size() >= 6 && detail::plain(w) && rng.chance(o.split)) {
            say(w.substr(0, w.size() / 2), static_cast<int>(i), p);
            say(w.substr(w.size() / 2), static_cast<int>(i), 0.05);
        } else if (!detail::plain(w)) {
            // A foreign word: recognised as one, or heard in pieces.
            if (rng.chance(0.5)) {
                say(w, static_cast<int>(i), p);
            } else {
                say(noise.draw(rng) + U"ц", static_cast<int>(i), p);
                say(noise.draw(rng) + U"ц", static_cast<int>(i), 0.05);
            }
        } else {
            say(rng.chance(o.misread) ? misread(w) : w, static_cast<int>(i), p);
        }
        ++i;
    }
    return r;
}

}  // namespace slv::align::testing
