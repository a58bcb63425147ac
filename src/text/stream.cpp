/*
 * Turns paragraphs into parallel lists of tokens, boundary marks, written words and optional
 * flags. A single walk cuts paragraphs into sentences and pieces, tokenises the pieces and hands
 * the results to one or more sinks, each of which builds its own lists. Sinks keep state between
 * calls, so they need pieces in book order, then the sentence end, then the paragraph end.
 * Abbreviation pairs are expanded only after the walk, when all tokens are known.
 */
#include "text/stream.h"

#include <algorithm>
#include <unordered_map>

#include "base/py.h"
#include "text/consts.h"
#include "text/sentences.h"
#include "text/tokens.h"

namespace slv::text {

namespace {

// The one walk over paragraphs, their sentences and the white-space-separated
// pieces of each sentence. Every sink sees every piece with its tokens, so
// the lists they build cannot disagree. Tokenising is a pure function of the
// piece and the paragraph kind, and books repeat their words, so each distinct
// piece is tokenised once per walk.
template <class... Sinks>
void walk(const Paras& paras, Sinks&... sinks) {
    // Headings and plain text tokenise the same piece differently ("1." is "первая" in a heading),
    // so they must not share a cache.
    std::unordered_map<ustr, std::vector<ustr>> seen[2];  // plain, heading
    for (size_t n = 0; n < paras.size(); ++n) {
        const Para& p = paras[n];
        auto& cache = seen[p.is_heading()];
        for (const ustr& s : split_sentences(p.text)) {
            for (const ustr& piece : py::split(s)) {
                auto it = cache.find(piece);
                if (it == cache.end())
                    it = cache.emplace(piece, p.is_heading() ? head_tokens(piece)
                                                             : tokens(piece, true))
                             .first;
                (sinks.piece(piece, it->second), ...);
            }
            (sinks.sentence_end(p), ...);
        }
        (sinks.para_end(paras, n), ...);
    }
}

// R and En with the marks, then the abbreviation pass.
struct TokenSink {
    std::vector<ustr> R;
    std::vector<int> E;
    bool sentence_tokens = false;

    void piece(uview, const std::vector<ustr>& t) {
        for (const ustr& x : t) {
            R.push_back(x);
            E.push_back(0);
        }
        if (!t.empty()) sentence_tokens = true;
    }
    void sentence_end(const Para& p) {
        // The flag also guarantees that E is not empty: a book opening with "* * *" reaches this
        // point without any token. Headings get no inner marks, so "Глава вторая. Дом" gives 0, 0,
        // 3.
        if (sentence_tokens && !p.is_heading()) E.back() = 1;
        sentence_tokens = false;
    }
    void para_end(const Paras& paras, size_t n) {
        if (R.empty()) return;
        const Para& p = paras[n];
        // A paragraph without tokens marks the last token of an earlier one again: a divider after
        // the heading "IV" turns its 3 into 2.
        E.back() = 2;
        if (p.is_heading()) {
            // A heading that opens with a number is a chapter heading only if the number stands
            // alone: "IV" gets 3, "IV. Возвращение" gets 4.
            bool chapter = py::lower(p.text).starts_with(U"глава") ||
                           (chapter_head(p.text) && py::split(p.text).size() == 1);
            E.back() = chapter ? 3 : 4;
        }
        // This comes last because 5 outranks the marks set above. It asks chapter_head alone, so
        // "IV. Возвращение" also puts 5 on the token before it.
        if (n + 1 < paras.size() && paras[n + 1].is_heading() && chapter_head(paras[n + 1].text))
            E.back() = 5;
    }

    // Tokens are moved out of R, so the sink is used up by this call.
    BookTokens finish() && {
        BookTokens out;
        out.R.reserve(R.size());
        out.En.reserve(E.size());
        size_t i = 0;
        while (i < R.size()) {
            // Two tokens always become two, which keeps the lists level with O and Op, built
            // without this pass. Pairs are taken left to right without overlap and may span
            // paragraphs; the first token's mark is then dropped and the second's kept.
            const AbbrPair* hit = nullptr;
            if (i + 1 < R.size())
                for (const AbbrPair& a : ABBR)
                    if (a.from.first == R[i] && a.from.second == R[i + 1]) hit = &a;
            if (hit) {
                out.abbr.push_back(ustr(hit->from.first) + U" " + ustr(hit->from.second) +
                                   U" → " + ustr(hit->to.first) + U" " + ustr(hit->to.second));
                out.R.emplace_back(hit->to.first);
                out.R.emplace_back(hit->to.second);
                out.En.push_back(0);
                out.En.push_back(E[i + 1]);
                i += 2;
            } else {
                out.R.push_back(std::move(R[i]));
                out.En.push_back(E[i]);
                i += 1;
            }
        }
        return out;
    }
};

// Pieces without tokens wait in pre, across sentence and paragraph ends, for the next word: "—"
// and "Кто" give "— Кто". Those after the last word are dropped.
struct WordSink {
    std::vector<ustr> O;
    ustr pre;

    void piece(uview piece, const std::vector<ustr>& t) {
        if (t.empty()) {
            pre += piece;
            pre += U' ';
            return;
        }
        O.push_back(pre + ustr(piece));
        // Pads with empty strings to one entry per token: "т.е." has two tokens and gives "т.е."
        // and "".
        O.resize(O.size() + t.size() - 1);
        pre.clear();
    }
    void sentence_end(const Para&) {}
    void para_end(const Paras&, size_t) {}
};

struct OptionalSink {
    std::vector<bool> out;
    long long depth = 0;

    void piece(uview piece, const std::vector<ustr>& t) {
        // A piece is optional if a brace was open before it, it starts with one behind opening
        // punctuation, or one stays open after it. So "{х}" counts although its depth returns to
        // 0.
        bool opened = depth > 0 || py::lstrip(piece, U"«\"'([—–-").starts_with(U'{');
        long long opens = std::count(piece.begin(), piece.end(), U'{');
        long long closes = std::count(piece.begin(), piece.end(), U'}');
        // Clamping stops a stray "}" from cancelling a later "{". Depth carries over paragraph
        // ends.
        depth = std::max(0LL, depth + opens - closes);
        out.insert(out.end(), t.size(), opened || depth > 0);
    }
    void sentence_end(const Para&) {}
    void para_end(const Paras&, size_t) {}
};

}  // namespace

BookTokens book_tokens(const Paras& paragraphs) {
    TokenSink t;
    walk(paragraphs, t);
    return std::move(t).finish();
}

std::vector<ustr> book_words(const Paras& paragraphs) {
    WordSink w;
    walk(paragraphs, w);
    return std::move(w.O);
}

std::vector<bool> book_optional(const Paras& paragraphs) {
    OptionalSink o;
    walk(paragraphs, o);
    return std::move(o.out);
}

BookStreams book_streams(const Paras& paragraphs) {
    TokenSink t;
    WordSink w;
    OptionalSink o;
    walk(paragraphs, t, w, o);
    BookTokens bt = std::move(t).finish();
    // The order must follow the fields of BookStreams; R, abbr and O share a type, so swapping
    // them would still compile.
    return {std::move(bt.R), std::move(bt.En), std::move(bt.abbr), std::move(w.O),
            std::move(o.out)};
}

}  // namespace slv::text
