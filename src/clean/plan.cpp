/*
 * Plans the cuts of a recorded reading from the heard tokens, their times and their matches to the
 * book. The constructor ties words to sound islands, then run takes each pair of neighbouring
 * matched words as one gap. Within a gap the order is fixed, since the steps share one Gap record:
 * ends_gap fills it or drops the gap, end_of_p sets where a cut may begin, start_of_q uses that as
 * its lower bound, and decide turns both edges into a cut, a place held for listening or a mere
 * statistic. Times are in seconds, audio levels in frames of 0.01 s.
 */
#include "clean/plan.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/py.h"
#include "clean/consts.h"
#include "text/similarity.h"
#include "text/tokens.h"

namespace slv::clean {

namespace {

using Span = std::pair<double, double>;

// When a take follows such a final letter without a pause, end_of_p passes the edge through
// G.burst.
constexpr std::u32string_view PLOSIVES = U"тдкгпб";

bool ends_in(const ustr& word, std::u32string_view letters) {
    return !word.empty() && letters.find(word.back()) != std::u32string_view::npos;
}

std::string joined(std::span<const ustr> words) {
    std::string s;
    for (const ustr& w : words) {
        if (!s.empty()) s += ' ';
        s += to_utf8(w);
    }
    return s;
}

std::string retake_note(const ustr& before, const ustr& after) {
    return "дубль без паузы: «" + to_utf8(before) + " | " + to_utf8(after) + "»";
}

double r3(double x) { return py::py_round(x, 3); }

}  // namespace

// The values of one gap between the matched heard tokens p and q.
struct Planner::Gap {
    size_t p = 0, q = 0;
    // A view into H of the tokens between p and q. None of them has a match, because p and q are
    // neighbours in kept.
    std::span<const ustr> ins;
    int miss = 0;
    // Islands: the last one of p and the first one of q. Both may be replaced while the edges are
    // being sought.
    size_t e = 0, s = 0;
    // Times of the first and the last inserted token; they mean something only when ins is not
    // empty.
    Span take_e{}, take_s{};
    // Set when the island of p, or of q, reaches more than 0.05 s into the inserted take, so no
    // pause separates them.
    bool joined_e = false, joined_s = false;
    std::optional<double> y;
    // The cut removes te .. bs. What stays of the old pause is ve .. te after p and bs .. vs
    // before q.
    double ve = 0, te = 0, vs = 0, bs = 0;
    // p's tail may not run beyond this point.
    double stop = 0;
};

Planner::Planner(const audio::Audio& a_, const align::Tokens& R_, const std::vector<int>& En_,
                 const align::Tokens& H_, const align::Times& T_, const align::Matches& M_, const Settings& cfg,
                 std::span<const recognition::Word> W)
    : a(a_), R(R_), En(En_), H(H_), T(T_), M(M_), G(a_, cfg) {
    auto n = [&](const char* key) { return cfg.number("pauses", key); };
    const double inside_max = n("inside_max"), inside_cut = n("inside_cut");
    const double sentence_min = n("sentence_min"), sentence_max = n("sentence_max"),
                 sentence_cut = n("sentence_cut");
    const double paragraph_min = n("paragraph_min"), paragraph_max = n("paragraph_max"),
                 paragraph_cut = n("paragraph_cut");
    const double heading = n("heading"), title = n("title"), chapter = n("chapter");
    // decide indexes this by the En value of p's book word, 0 to 5, so the order matters. The last
    // three repeat one number, which makes the target that length whatever the gap was.
    limits = {Limit{0, inside_max, inside_cut}, Limit{sentence_min, sentence_max, sentence_cut},
              Limit{paragraph_min, paragraph_max, paragraph_cut}, Limit{heading, heading, heading},
              Limit{title, title, title}, Limit{chapter, chapter, chapter}};

    for (size_t i = 0; i < M.size(); ++i)
        if (M[i]) kept.push_back(i);
    if (!G.I.empty()) {
        std::vector<Span> spans;
        spans.reserve(kept.size());
        for (size_t i : kept) spans.push_back(T[i]);
        const std::vector<IslandPair> o = G.assign(spans);
        // Unmatched tokens keep {0, 0}, so own may be read only for tokens in kept. aown covers
        // every heard token, and owned marks the islands that at least one of them claims.
        own.assign(H.size(), {0, 0});
        for (size_t k = 0; k < kept.size(); ++k) own[kept[k]] = o[k];
        aown = G.assign(T);
        owned.assign(G.I.size(), false);
        for (auto [f, l] : aown)
            for (size_t i = f; i <= l; ++i) owned[i] = true;
    }

    // A word that splits into several tokens is kept under its last one; a word that yields none
    // is dropped.
    for (const recognition::Word& w : W) {
        std::vector<ustr> t = text::tokens(U(w.text));
        if (!t.empty()) Wt.push_back({std::move(t.back()), w.start, w.end});
    }
    // Ws repeats the starts of Wt in the same order: the lookups below search Ws by bisection and
    // use the index in Wt.
    std::stable_sort(Wt.begin(), Wt.end(), [](const Said& l, const Said& r) { return l.x < r.x; });
    Ws.reserve(Wt.size());
    for (const Said& w : Wt) Ws.push_back(w.x);
}

std::optional<double> Planner::w_end(Span t, const ustr& word) const {
    const size_t k = size_t(std::lower_bound(Ws.begin(), Ws.end(), t.first - 0.3) - Ws.begin());
    std::optional<double> best;
    for (size_t i = k; i < std::min(k + 8, Wt.size()); ++i) {
        const Said& w = Wt[i];
        if (w.x < t.second + 0.3 && w.y > t.first && text::strong(w.w, word)) best = std::max(best.value_or(w.y), w.y);
    }
    return best;
}

// The mirror of w_end: the earliest start, looking back 0.5 s. For t = 10.0 .. 10.4 a resembling
// word at 9.8 .. 10.3 gives 9.8.
std::optional<double> Planner::w_start(Span t, const ustr& word) const {
    const size_t k = size_t(std::lower_bound(Ws.begin(), Ws.end(), t.first - 0.5) - Ws.begin());
    std::optional<double> best;
    for (size_t i = k; i < std::min(k + 8, Wt.size()); ++i) {
        const Said& w = Wt[i];
        if (w.x < t.second && w.y > t.first - 0.3 && text::strong(w.w, word))
            best = std::min(best.value_or(w.x), w.x);
    }
    return best;
}

// Builds the test word_end uses to ask whether island n may belong to the word. The word and its
// time are captured by value, but the Planner itself must outlive the function.
std::function<bool(size_t)> Planner::bit_ok(const ustr& word, Span t) const {
    return [this, word, t](size_t n) {
        const auto [u, v] = G.I[n];
        if (v - u <= BIT_SHORT && ends_in(word, VOWELS)) return false;
        const size_t k = size_t(std::lower_bound(Ws.begin(), Ws.end(), u - 1.0) - Ws.begin());
        // Three states: empty while no word of W overlaps the island by 0.02 s, false when only
        // other words do, true once a resembling one does. A later stranger does not undo true.
        std::optional<bool> mine;
        for (size_t i = k; i < std::min(k + 12, Wt.size()); ++i) {
            const Said& w = Wt[i];
            if (w.x > v) break;
            if (std::min(v, w.y) - std::max(u, w.x) < 0.02) continue;
            if (text::strong(w.w, word) || (w.w.size() >= 2 && word.ends_with(w.w)))
                mine = true;
            else if (!mine)
                mine = false;
        }
        if (!mine) {
            // No word of W covers the island: it is accepted unless the word is known to have
            // ended 0.05 s or more before it.
            const std::optional<double> y = w_end(t, word);
            return !y || *y > u - 0.05;
        }
        return *mine;
    };
}

Plan Planner::run() const {
    Plan out;
    // The front and back lookups below need at least one matched word and one island.
    if (kept.empty() || G.I.empty()) return out;
    for (size_t k = 0; k + 1 < kept.size(); ++k) gap(kept[k], kept[k + 1], out);

    // The opening is cut only if more than 0.5 s long, as 0.5 s of pause takes its place: with the
    // first breath at 2.9, 0 .. 2.9 becomes 0.5 s.
    const double u0 = G.starts[own[kept.front()].first];
    const double st = std::min(G.breath(u0, 0), u0 - ONSET);
    if (st > 0.5) out.ops.insert(out.ops.begin(), {0.0, r3(st), 0.5, "до первого слова", "хвост"});
    const double tl = G.tail(G.ends[own[kept.back()].second]) + 0.05;
    if (tl < a.dur) out.ops.push_back({r3(tl), r3(a.dur), 1.0, "после последнего слова", "хвост"});

    std::stable_sort(out.ops.begin(), out.ops.end(), [](const audio::Cut& l, const audio::Cut& r) {
        return std::pair(l.start, l.end) < std::pair(r.start, r.end);
    });
    return out;
}

void Planner::gap(size_t p, size_t q, Plan& out) const {
    Gap g;
    g.p = p;
    g.q = q;
    if (ends_gap(g, out)) return;
    end_of_p(g, out);
    start_of_q(g, out);
    decide(g, out);
}

// Whether the gap needs no planning, or holds a retake that cannot be cut.
bool Planner::ends_gap(Gap& g, Plan& out) const {
    const size_t p = g.p, q = g.q;
    if (T[p] == T[q]) return true;  // one recognised word read as two tokens
    // Two adjacent tokens matched to one book word are parts of it, so nothing is cut between
    // them.
    if (M[p] == M[q] && q == p + 1) return true;
    g.ins = std::span<const ustr>(H).subspan(p + 1, q - p - 1);
    // Matches 7 and 10 leave 10 - 7 - 1 = 2 book words unread.
    g.miss = *M[q] - *M[p] - 1;
    g.e = own[p].second;
    g.s = own[q].first;
    if (!g.ins.empty()) {
        g.take_e = T[p + 1];
        g.take_s = T[q - 1];
        g.joined_e = G.ends[g.e] > g.take_e.first + 0.05;
        g.joined_s = G.starts[g.s] < g.take_s.second - 0.05;
    }
    if (g.e >= g.s && g.ins.empty()) return true;  // both words on one island
    if (g.ins.empty()) return false;
    const bool both = g.joined_e && g.joined_s;
    const bool short_take = g.ins.size() <= 2;
    // Held in three cases: one or two words joined on both sides that do not repeat the neighbour
    // they touch; any take joined on both sides and under 0.6 s long; one or two words joined on
    // either side with under 0.6 s between p and q. A single joined word between p ending at 10.0
    // and q starting at 10.5 is the last case.
    if ((both && short_take && g.ins.back() != H[q] && g.ins.front() != H[p]) ||
        (both && g.take_s.second - g.take_e.first < 0.6) ||
        (short_take && (g.joined_e || g.joined_s) && T[q].first - T[p].second < 0.6)) {
        out.held.push_back({T[p + 1].first, "", joined(g.ins)});
        return true;
    }
    return false;
}

// ve and te: where p's voice ends and where a cut may begin.
void Planner::end_of_p(Gap& g, Plan& out) const {
    const size_t p = g.p;
    const ustr& word = R[size_t(*M[p])];
    if (g.joined_e) {
        // No pause before the retake: the word's end is expected from its length.
        const double end = std::max(
            T[p].second, std::min(T[p].first + LETTER * double(H[p].size()), g.take_e.first - 0.02));
        auto [ve, lv] = G.valley(end - 0.1, g.take_e.first + 0.05);
        ve = G.before_breath(ve);
        // A floor for the valley found, so the word is not clipped: with end = 5.40, the take at
        // 5.42 and p's own end at 5.38, the cut begins no earlier than 5.42.
        g.ve = g.te = std::max(ve, std::min(end + 0.03, std::max(g.take_e.first, T[p].second + 0.03)));
        if (ends_in(word, PLOSIVES)) g.ve = g.te = G.burst(g.ve, g.take_e.first);
        // Even the quietest point is loud, so the splice may be heard. The cut is still planned,
        // but the place is recorded.
        if (lv > -35) out.risky.push_back({g.te, retake_note(H[p], g.ins.front())});
        return;
    }
    g.y = w_end(T[p], word);
    g.stop = G.starts[g.s];
    // The tail stops where the take begins, unless W lets p's word run more than 0.05 s into the
    // next token.
    if (!g.ins.empty() && !(g.y && *g.y > T[p + 1].first + 0.05))
        g.stop = std::min({g.stop, G.starts[aown[p + 1].first], T[p + 1].first});
    g.e = G.word_end(g.e, g.s, owned, bit_ok(word, T[p]));
    g.ve = G.ends[g.e];
    g.te = G.tail(g.ve, g.stop);
    if (!(g.y && *g.y > g.te)) return;

    // The main check lets the word run past its tail: keep the sound that
    // belongs to it.
    const int64_t i0 = a.fr(g.te), i1 = a.fr(std::min(*g.y + 0.03, g.stop - 0.05));
    // Clamped at zero: when the window is empty, hot stays empty and te is left as it is.
    const int64_t w = std::max<int64_t>(i1 - i0, 0);
    const int64_t frames = int64_t(a.db.size());
    auto level = [&](int64_t i) { return double(a.db[size_t(i)]); };
    std::vector<char> hs(size_t(w), 0);
    std::vector<int64_t> hot;
    for (int64_t k = 0; k < w; ++k)
        if (level(i0 + k) > WORD_DB) {
            hot.push_back(k);
            hs[size_t(k)] = 1;
        }
    if (hot.empty()) return;
    double after = -120;
    for (int64_t k = i1; k < std::min(i1 + 3, frames); ++k) after = std::max(after, level(k));
    // Sound that starts late and runs on past the window belongs to what follows.
    if (hot.front() >= 3 && hot.back() >= w - 2 && after > TB_LO) return;
    int64_t n_ = hot.back();
    int64_t on = 0;
    // Six or more loud frames among the ten past the window mean that the sound does not end with
    // the word.
    for (int64_t k = i1; k < std::min(i1 + 10, frames); ++k) on += level(k) > WORD_DB;
    if (n_ == w - 1 && on >= 6) {
        // It runs on into what follows: keep only up to the previous sounding run.
        const int64_t top = n_;
        while (n_ >= 0 && hs[size_t(n_)]) --n_;
        if (n_ < 0)
            n_ = top;
        else
            while (n_ >= 0 && !hs[size_t(n_)]) --n_;
    }
    if (n_ >= 0) g.te = std::max(g.te, double(i0 + n_ + 1) * 0.01);
}

// vs and bs: where q's voice begins and where a cut must end.
void Planner::start_of_q(Gap& g, Plan& out) const {
    const size_t q = g.q;
    if (g.joined_s) {
        auto [vs, lv] = G.valley(g.take_s.second - 0.05, T[q].first + 0.1);
        // No breath or onset is kept on this side, as the sound before q is the take itself.
        g.vs = g.bs = std::min(vs, T[q].first - 0.03);
        if (lv > -35) out.risky.push_back({g.bs, retake_note(g.ins.back(), H[q])});
        return;
    }
    // With inserted words s stays put, so that sounds of the take are not added to q.
    if (g.ins.empty()) g.s = G.word_start(g.s, g.e, owned);
    g.vs = G.starts[g.s];
    g.bs = std::min(G.breath(g.vs, g.te), g.vs - ONSET);
    const std::optional<double> x = w_start(T[q], R[size_t(*M[q])]);
    if (!(x && *x < g.vs - 0.02 && g.ins.empty())) return;
    // The main check lets q begin before its first island: a quiet onset
    // inside the window goes with the word.
    const int64_t i0 = a.fr(std::max(g.vs - 0.25, g.te + 0.01)), i1 = a.fr(g.vs);
    // Only the first frame above NOISE_DB counts. At h = 0 the sound was already going on, so it
    // is not an onset. For vs = 20.00, te = 19.50 and x = 19.90 the window opens at 19.75; noise
    // from 19.85 passes, being no earlier than 19.80, and bs moves to ONSET before it, though not
    // before te.
    for (int64_t h = 0; i0 + h < i1; ++h) {
        if (!(double(a.db[size_t(i0 + h)]) > NOISE_DB)) continue;
        if (h > 0 && h <= i1 - i0 - 4 && double(i0 + h) * 0.01 >= *x - 0.1)
            g.bs = std::max(g.te, std::min(g.bs, double(i0 + h) * 0.01 - ONSET));
        break;
    }
}

// What is cut, held or left between the edges, and the records of it.
void Planner::decide(Gap& g, Plan& out) const {
    const size_t p = g.p, q = g.q;
    const bool has_ins = !g.ins.empty();
    if (g.vs <= g.ve) {
        // The next voice begins before the previous one ends: nothing to cut.
        if (has_ins) out.held.push_back({T[p + 1].first, "", joined(g.ins)});
        return;
    }
    const double gap = g.vs - g.ve;
    const int64_t frames = int64_t(a.db.size());
    auto level = [&](int64_t i) { return double(a.db[size_t(i)]); };
    // Seconds above NOISE_DB and the peak (-120 when empty) of the frames b .. e - 1.
    auto measure = [&](int64_t b, int64_t e) {
        std::pair<double, double> m{0, -120};
        int64_t n = 0;
        for (int64_t k = b; k < e; ++k) {
            n += level(k) > NOISE_DB;
            m.second = k == b ? level(k) : std::max(m.second, level(k));
        }
        m.first = 0.01 * double(n);
        return m;
    };
    // The stretch a cut would remove, te .. bs.
    auto inner = [&] { return g.bs > g.te ? measure(a.fr(g.te), a.fr(g.bs)) : std::pair<double, double>{0, -120}; };
    // inner reads the current te and bs, so it has to run again whenever they move.
    auto [noisy, loud] = inner();

    const int64_t fb = a.fr(g.bs), fv = a.fr(g.vs);
    if (fb < fv && !g.joined_s && measure(fb, fv).second > BREATH_PEAK) {
        // A loud breath before q goes with the rest.
        g.bs = g.vs;
        // At least 0.05 makes the gap dirty below, so it is cut as a sound and not as a plain
        // pause.
        noisy = std::max(noisy, 0.05);
        loud = measure(a.fr(g.te), fv).second;
    }
    if (has_ins && !g.joined_e && !g.joined_s && g.te - g.ve > 0.1 && g.vs - g.bs >= 0.08) {
        // Both p's tail and q's breath could hold a breath: keep only one.
        const std::optional<double> tb = G.tail_breath(g.ve, g.te);
        // p's tail is shortened to the breath only if W does not place the word's end beyond it;
        // otherwise q gives up its breath.
        if (tb && (!g.y || *g.y <= *tb + 0.02))
            g.te = std::max(g.ve + 0.02, *tb);
        else
            g.bs = g.vs - ONSET;
        std::tie(noisy, loud) = inner();
    }
    if (g.miss > 0) {
        const int mp = *M[p], mq = *M[q];
        auto unread = [&] {
            return to_utf8(text::show(std::vector<ustr>(R.begin() + mp + 1, R.begin() + mq)));
        };
        // Heard words in place of unread book words are held for listening,
        // unless they are read again word for word right after the gap: then
        // they are a take broken off and cut as one.
        auto read_again = [&] {
            // Too few tokens are left after q to repeat the take.
            if (q + g.ins.size() > H.size()) return false;
            for (size_t i = 0; i < g.ins.size(); ++i)
                if (!text::strong(g.ins[i], H[q + i])) return false;
            return true;
        };
        // With one unread word, one or two heard words may be a misheard reading of it and are
        // held; three are treated as a retake.
        if (has_ins && g.ins.size() <= size_t(g.miss) + 1 && !read_again()) {
            out.held.push_back({g.ve, unread(), joined(g.ins)});
            return;
        }
        // No words were heard, yet there is over 0.1 s of loud sound that may be the unread text.
        if (!has_ins && loud > -45 && noisy > 0.1) {
            out.held.push_back({g.ve, unread(), "неразборчивый звук"});
            return;
        }
    }
    // The kind of break after p's book word; at() throws for a value outside the table.
    const int b = En[size_t(*M[p])];
    const Limit lim = limits.at(size_t(b));
    const bool dirty = has_ins || noisy >= 0.03;
    // A clean gap is only brought within the limits: for 0.4 .. 0.9, a gap of 1.5 becomes 0.9 and
    // one of 0.6 stays. A dirty gap's length includes the noise, so it gets the fixed value.
    const double target = dirty ? lim.mid : std::min(std::max(gap, lim.lo), lim.hi);
    double keep = (g.te - g.ve) + (g.vs - g.bs);
    // Too much is kept, so q's side shrinks, though not below 0.2 s if it had that much. With 0.1
    // after p, 0.5 before q and a target of 0.4, bs moves to vs - 0.3.
    if (keep > target && g.bs < g.vs) {
        g.bs = std::max(g.bs, g.vs - std::max(0.2, target - (g.te - g.ve)));
        keep = (g.te - g.ve) + (g.vs - g.bs);
    }
    const double least = b == 0 ? 0.02 : (g.bs < g.vs && dirty ? MIN_SILENCE : 0.0);
    const double pad = std::max(target - keep, least);
    // Gaps already within the limits leave here and are only counted.
    if (!dirty && std::abs(target - gap) < 0.03) {
        out.stats.push_back({b, gap});
        return;
    }
    if (!g.joined_e && !g.joined_s && std::abs(g.bs - g.te) <= 0.02 && pad > 0) {
        // A splice that only inserts a pause goes to a quiet frame.
        const int64_t i_ = a.fr(g.te);
        // Takes the lowest of the four frames around the splice. The move to a valley needs that
        // one to be above TB_LO and the valley to be over 6 dB quieter than the splice frame.
        double low = level(std::max<int64_t>(i_ - 2, 0));
        for (int64_t k = std::max<int64_t>(i_ - 2, 0); k < std::min(i_ + 2, frames); ++k) low = std::min(low, level(k));
        if (low > TB_LO) {
            auto [vt, vl] = G.valley(g.ve, g.vs - ONSET);
            if (vl < level(i_) - 6) g.te = g.bs = vt;
        }
    }
    std::string kind, d;
    if (has_ins) {
        kind = "дубль";
        d = joined(g.ins);
    } else if (noisy >= 0.03) {
        kind = "звук";
        d = py::fixed(noisy, 2) + " с, пик " + py::fixed(loud, 0) + " дБ";
    } else {
        kind = "пауза";
        d = py::fixed(gap, 2) + " → " + py::fixed(target, 2) + " с";
    }
    // If bs lies before te, the end is raised to te: nothing is removed and only the pause is
    // inserted.
    out.ops.push_back({r3(g.te), r3(std::max(g.bs, g.te)), r3(pad), d, kind});
    // The pause as it will be after the cut: what was kept plus what is inserted.
    out.stats.push_back({b, keep + pad});
}

Plan plan(const audio::Audio& a, const align::Tokens& R, const std::vector<int>& En, const align::Tokens& H,
          const align::Times& T, const align::Matches& M, const Settings& cfg,
          std::span<const recognition::Word> W) {
    return Planner(a, R, En, H, T, M, cfg, W).run();
}

}  // namespace slv::clean
