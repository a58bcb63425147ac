/*
 * Finds the sentence or clause around a disputed place and pairs its words with the times at which
 * they were heard. Sentence bounds come from En, the shown words from src(v), and the times from
 * heard tokens whose entry in M lies within the bounds. gone_sentence starts from a known range of
 * book positions; sentence starts from a time, goes through nearest, and may add words from the
 * sentence before. Texts and time lists are built to match word for word, so a change to one needs
 * the same change in the other.
 */
#include "report/sentences.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/py.h"
#include "base/regex.h"
#include "report/context.h"
#include "text/consts.h"

namespace slv::report {

namespace {

const re::Pattern& SEMI() {
    static const re::Pattern p("[;:]$");
    return p;
}
const re::Pattern& PUNCT() {
    static const re::Pattern p("[,;:.!?…»)]$");
    return p;
}
const re::Pattern& CLAUSE_END() {
    static const re::Pattern p("[,.;:!?…»)]$");
    return p;
}

bool dash_first(uview w) { return !w.empty() && (w.front() == U'—' || w.front() == U'–'); }

ustr untab(ustr s) {
    std::replace(s.begin(), s.end(), U'\t', U' ');
    return s;
}

// Words are marked one by one, so neighbouring marks are merged here: "⟦в⟧ ⟦лесу⟧" becomes "⟦в
// лесу⟧".
ustr marked(ustr s) { return py::replace(s, U"⟧ ⟦", U" "); }

ustr entry(const View& v, int j) {
    return U(py::fixed(v.T[j].first, 2) + "-" + py::fixed(v.T[j].second, 2));
}

size_t word_count(uview s) { return py::split(s).size(); }

// The heard tokens that read a book position from lo to hi, in heard order.
std::vector<int> reading(const View& v, int lo, int hi) {
    std::vector<int> js;
    for (size_t j = 0; j < v.M.size(); ++j)
        if (v.M[j] && lo <= *v.M[j] && *v.M[j] <= hi) js.push_back(static_cast<int>(j));
    return js;
}

// A nonzero En closes a sentence at that position, so the walk stops just after the previous
// closing position.
int sentence_start(const View& v, int i) {
    while (i > 0 && v.En[i - 1] == 0) --i;
    return i;
}
int sentence_end(const View& v, int i) {
    while (i < static_cast<int>(v.R.size()) - 1 && v.En[i] == 0) ++i;
    return i;
}

// A quiet point after heard token j1, before the next heard token or 0.6 s
// after it when it is the last.
double cut_after(const View& v, int j1) {
    double nxt = j1 + 1 < static_cast<int>(v.T.size()) ? v.T[j1 + 1].first : v.T[j1].second + 0.6;
    return v.quiet_point(v.T[j1].second, nxt);
}

}  // namespace

ustr hole(const View& v, double t) {
    for (size_t j = 1; j < v.T.size(); ++j) {
        double gap = v.T[j].first - v.T[j - 1].second;
        if (std::abs(v.T[j].first - t) < 0.01 && gap >= text::SKIP_GAP)
            return U("[тишина " + std::to_string(py::py_round(gap)) + " с]");
    }
    return {};
}

ustr gone(const View& v, double t, uview w) {
    if (word_count(w) < 3) return {};
    ustr h = hole(v, t);
    return h.empty() ? ustr(U"[нет в записи]") : h;
}

// Picks where the context before hi begins, in two steps. The last word ending in ";" or ":" sets
// the start just after it. If more than 12 words still remain, the start moves to the break
// nearest hi that leaves at least five: with 20 words and commas after words 6 and 16, counted
// from 0, a start at 17 would leave three, so 7 is taken.
int clause_from(const View& v, int lo, int hi) {
    const std::vector<ustr>& s = src(v);
    hi = std::min<int>(hi, s.size());
    if (hi <= lo) return lo;
    // before[i - lo]: the nearest word in front of i, not below lo; n[i - lo]:
    // the words from i to hi − 1.
    std::vector<int> before(hi - lo + 1, -1), n(hi - lo + 1, 0);
    for (int i = lo + 1; i <= hi; ++i) before[i - lo] = s[i - 1].empty() ? before[i - 1 - lo] : i - 1;
    for (int i = hi - 1; i >= lo; --i) n[i - lo] = n[i + 1 - lo] + (s[i].empty() ? 0 : 1);
    // The word in front of i, with empty entries skipped; nothing at lo, so punctuation before the
    // range is not consulted.
    auto mark = [&](int i) -> uview { return before[i - lo] < 0 ? uview() : uview(s[before[i - lo]]); };
    int c = lo;
    for (int i = hi - 1; i > lo; --i)
        if (!s[i].empty() && SEMI().search(mark(i))) {
            c = i;
            break;
        }
    if (n[c - lo] > 12)
        for (int i = hi - 1; i > c; --i)
            if (!s[i].empty() && n[i - lo] >= 5 && (PUNCT().search(mark(i)) || dash_first(s[i]))) {
                c = i;
                break;
            }
    return c;
}

ustr times(const View& v, int lo, int hi, const std::vector<int>& js) {
    const std::vector<ustr>& s = src(v);
    hi = std::min<int>(hi, s.size());
    if (hi <= lo) return {};
    std::vector<int> last_j(hi - lo, -1);
    // Tokens come in heard order, so a position read twice keeps the time of its last reading.
    for (int j : js)
        if (v.M[j] && *v.M[j] >= lo && *v.M[j] < hi) last_j[*v.M[j] - lo] = j;
    std::vector<ustr> out;
    for (int i = lo; i < hi; ++i) {
        if (s[i].empty()) continue;
        ustr e = last_j[i - lo] < 0 ? ustr(U"-") : entry(v, last_j[i - lo]);
        // One entry may hold several words separated by spaces, and its time is repeated for each.
        for (size_t k = word_count(s[i]); k > 0; --k) out.push_back(e);
    }
    return py::join(U" ", out);
}

Sentence gone_sentence(const View& v, double t, Range rr) {
    const std::vector<ustr>& s = src(v);
    auto [a_, b_] = rr;
    int s0 = sentence_start(v, a_);
    int k = a_;
    // Moves back from the range to the start of its clause: the walk stops after a word with
    // closing punctuation, at a word that opens with a dash, or at the sentence start.
    while (k > s0) {
        int w = k - 1;
        while (w >= s0 && s[w].empty()) --w;
        uview w_ = w >= s0 ? uview(s[w]) : uview();
        if (CLAUSE_END().search(w_) || dash_first(s[k])) break;
        --k;
    }
    int s1 = sentence_end(v, b_);
    int c0 = clause_from(v, s0, k);

    std::vector<ustr> pw, sw;
    for (int i = c0; i < k; ++i)
        if (!s[i].empty()) pw.push_back(s[i]);
    for (int i = k; i <= s1; ++i)
        if (!s[i].empty()) sw.push_back(a_ <= i && i <= b_ ? U"⟦" + s[i] + U"⟧" : s[i]);

    Sentence out;
    out.prev = untab(py::join(U" ", pw));
    out.sent = untab(marked(py::join(U" ", sw)));
    // Word times come only from tokens reading c0 … s1, so the rest of the
    // recording need not be listed.
    std::vector<int> js_ = reading(v, c0, s1), before, inside;
    for (int j : js_) {
        int m = *v.M[j];
        if (c0 <= m && m < k) before.push_back(j);
        if (k <= m && m <= s1) inside.push_back(j);
    }
    // These hold when no token reads the clause or anything after it in the sentence.
    out.su = out.cut = t;
    if (!inside.empty()) {
        out.cut = cut_after(v, inside.back());
        out.su = v.T[inside.front()].first;
    }
    // The end of the last context token is taken when it is earlier, so the pause before the
    // clause is included.
    if (!before.empty()) out.su = std::min(out.su, v.T[before.back()].second);
    out.ps = out.su;
    out.wt = times(v, k, s1 + 1, js_);
    out.pwt = times(v, c0, k, js_);
    return out;
}

Sentence sentence(const View& v, double t, uview word, uview heard, std::optional<Range> rr, bool whole) {
    const std::vector<ustr>& s = src(v);
    Sentence out;
    std::optional<int> jn = nearest(v, t);
    if (!jn) {
        out.su = out.cut = t;
        out.ps = std::max(0.0, t - 1.5);
        return out;
    }
    int r0 = rr ? rr->first : *v.M[*jn];
    std::optional<int> ins;
    // The insert follows the word at ins. A nearest token that starts after t puts it one position
    // earlier, which may be s0 − 1, in front of the whole sentence.
    if (word.empty() && !heard.empty()) ins = v.T[*jn].first <= t ? r0 : r0 - 1;
    int s0 = sentence_start(v, r0);
    int s1 = sentence_end(v, whole && rr ? rr->second : r0);

    std::vector<int> js = reading(v, s0, s1);

    std::set<ustr> want;
    for (ustr& tok : text::tokens(word)) want.insert(std::move(tok));
    // Without a range the test goes by token text, so each occurrence of a wanted token in the
    // sentence is marked.
    auto hit = [&](int i) {
        if (whole) return true;
        if (rr) return rr->first <= i && i <= rr->second;
        return want.contains(v.R[i]);
    };
    std::vector<int> last_j(s1 - s0 + 1, -1);
    for (int j : js) last_j[*v.M[j] - s0] = j;

    ustr in = U"⟦" + ustr(heard) + U"⟧";
    size_t heard_words = word_count(heard);
    std::vector<ustr> parts, wt;
    // Inserted words have no book position to take a time from, so each gets a "-".
    auto heard_dashes = [&] { wt.insert(wt.end(), heard_words, U"-"); };
    if (ins && *ins < s0) {
        parts.push_back(in);
        heard_dashes();
    }
    int shown = 0;
    for (int i = s0; i <= s1; ++i) {
        if (!s[i].empty()) {
            ++shown;
            parts.push_back(hit(i) ? U"⟦" + s[i] + U"⟧" : s[i]);
            ustr e = last_j[i - s0] < 0 ? ustr(U"-") : entry(v, last_j[i - s0]);
            wt.insert(wt.end(), word_count(s[i]), e);
        }
        // This stands outside the test for an empty entry because ins can point at one, and the
        // insert would otherwise be lost.
        if (ins && i == *ins) {
            parts.push_back(in);
            heard_dashes();
        }
    }
    out.sent = marked(py::join(U" ", parts));
    out.wt = py::join(U" ", wt);
    // The words are known but none was heard, so the times fall back to t and 1.5 s before it, not
    // below 0.
    if (js.empty()) {
        out.su = out.cut = t;
        out.ps = std::max(0.0, t - 1.5);
        return out;
    }

    int j1 = js.back();
    // The start is the last reading of the lowest position heard: if tokens 4 and 9 both read the
    // first word, token 9 counts and the false start is left out.
    int lo = *v.M[js.front()];
    for (int j : js) lo = std::min(lo, *v.M[j]);
    int j0 = -1;
    for (int j : js)
        if (*v.M[j] == lo) j0 = j;
    out.cut = cut_after(v, j1);
    out.su = out.ps = v.T[j0].first;

    // With at most three words, or under 2 s of speech, the end of the previous sentence is added
    // as context.
    bool short_ = shown <= 3 || v.T[j1].second - v.T[j0].first < 2;
    if (short_ && s0 > 0) {
        int p0 = clause_from(v, sentence_start(v, s0 - 1), s0);
        std::vector<int> jp;
        // Tokens after j0 are left out, so a later rereading of the previous sentence cannot
        // supply its times.
        for (size_t j = 0; j < v.M.size() && static_cast<int>(j) <= j0; ++j)
            if (v.M[j] && p0 <= *v.M[j] && *v.M[j] < s0) jp.push_back(static_cast<int>(j));
        if (!jp.empty()) {
            int lo_ = *v.M[jp.front()];
            for (int j : jp) lo_ = std::min(lo_, *v.M[j]);
            int jl = -1;
            for (int j : jp)
                if (*v.M[j] == lo_) jl = j;
            // Only ps moves back to the context; su stays at the sentence itself.
            out.ps = v.T[jl].first;
            std::vector<ustr> pw;
            for (int i = p0; i < s0; ++i)
                if (!s[i].empty()) pw.push_back(s[i]);
            out.prev = untab(py::join(U" ", pw));
            out.pwt = times(v, p0, s0, jp);
        }
    }
    return out;
}

}  // namespace slv::report
