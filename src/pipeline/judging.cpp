/*
 * Compares the words heard in a run with the book and sorts the differences into misread words,
 * missed words and those a word list excuses. prepare() collects token times, their time orders
 * and the chapter bounds; view_of() joins them with the run into the View that the checks read;
 * judge() then fills the same Judging. Misread and missed words are gathered first, because the
 * word list only filters what those two steps found.
 */
#include "pipeline/judging.h"

#include <cstdlib>

#include "audio/quiet.h"
#include "base/py.h"
#include "text/consts.h"
#include "text/similarity.h"
#include "text/tokens.h"

namespace slv::pipeline {

namespace {

bool digits(uview s) { return py::isdigit(s); }

}  // namespace

int Judging::count(std::string_view kind) const {
    for (const auto& [k, n] : kinds)
        if (k == kind) return n;
    return 0;
}

Judging prepare(const Run& r) {
    Judging j;
    if (r.Wh) j.WT = report::token_times(*r.Wh);
    j.W0 = report::token_times(r.W_all);
    // Both time lists must be filled by now. The order of WT comes first, then that of W0; WT is
    // empty when the run has no `Wh`.
    j.order = {report::time_order(j.WT), report::time_order(j.W0)};
    for (const audio::SectionFile& f : r.files) j.bounds.emplace_back(f.start, f.end);
    return j;
}

// Without audio the duration is 0 and the quiet point is the middle, 3 for 2 and 4. The view holds
// a pointer to `j.order` and its functions refer to the run, so both must outlive it.
report::View view_of(const Run& r, const Judging& j) {
    const audio::Audio* a = r.a ? &*r.a : nullptr;
    return report::View{r.R,
                        r.En,
                        r.O,
                        r.Op,
                        r.T,
                        r.M,
                        j.WT,
                        j.W0,
                        a ? a->dur : 0.0,
                        [a](double u, double w) { return a ? audio::quiet_point(*a, u, w) : (u + w) / 2; },
                        [&tm = r.tmap](double t) { return audio::to_clean(tm, t); },
                        j.bounds,
                        &j.order};
}

void misreadings(const Run& r, const report::View& v, Judging& j) {
    const bool second = r.Wh && !r.Wh->empty();
    // The heard token last added to a place, and that place's book range.
    int last_j = -2, r0 = 0, r1 = 0;
    for (int k = 0; k < int(r.H.size()); ++k) {
        if (!r.M[k] || r.cover.contains(k)) continue;
        const int b = *r.M[k];
        const ustr& h = r.H[k];
        const ustr& w = r.R[b];
        if (w == text::FOREIGN) continue;
        const bool contain = h.find(w) != ustr::npos || w.find(h) != ustr::npos;
        // A fragment at least three letters shorter or longer is not reported: "при" for "пришёл"
        // differs by 3. With a smaller gap, as in "дом" and "дома", heard_exact() can excuse it.
        const bool part = contain && std::abs(int(h.size()) - int(w.size())) >= 3;
        if (contain && !part && report::heard_exact(v, k, b)) continue;
        if (text::same(h, w) || digits(h) || digits(w) || part) continue;
        const double t = r.T[k].first;
        std::optional<bool> ag;
        bool ok = false;
        if (second) {
            ag = report::agree(v, h, t);
            ok = report::book_ok(v, w, t);
        }
        // Joins neighbouring heard words on the same or the next book word: words 5 and 6 on
        // places 10 and 11 become one slip over 10 to 11, keeping the first one's time.
        if (!j.slips.empty() && last_j == k - 1 && (b == r1 || b == r1 + 1)) {
            report::Slip s = std::move(j.slips.back());
            j.slips.pop_back();
            // The key contains `ref` and `hyp`, so the old entry goes before they change.
            j.idx_of.erase({s.t, s.ref, s.hyp});
            s.ref = text::show(std::vector<ustr>(r.R.begin() + r0, r.R.begin() + b + 1));
            s.hyp += U" " + h;
            // The joined slip keeps a true `ag` or `ok` only while each of its words has one.
            if (s.ag && *s.ag) s.ag = ag;
            if (s.ok) s.ok = ok;
            s.ctx = report::line(v, r0, b);
            j.idx_of[{s.t, s.ref, s.hyp}] = {r0, b};
            j.slips.push_back(std::move(s));
            last_j = k;
            r1 = b;
            continue;
        }
        report::Slip s{t, py::lstrip(w, U"~"), h, ag, report::line(v, b, b), ok};
        j.idx_of[{s.t, s.ref, s.hyp}] = {b, b};
        j.slips.push_back(std::move(s));
        last_j = k;
        r0 = r1 = b;
    }
}

void missed_words(const Run& r, const report::View& v, Judging& j) {
    const int n = int(r.R.size());
    std::vector<bool> covered(n, false);
    for (int k = 0; k < int(r.M.size()); ++k) {
        if (!r.M[k]) continue;
        const int m = *r.M[k];
        // A match may cover several book words ending at m: m = 7 with c = 3 marks 5, 6 and 7.
        const int c = r.cover.get(k, 1);
        const int lo = c > 0 ? m - (c - 1) : m;
        for (int i = std::max(lo, 0); i <= m && i < n; ++i) covered[i] = true;
    }
    int b = 0;
    while (b < n) {
        if (covered[b] || report::opt(v, b)) {
            ++b;
            continue;
        }
        int z = b;
        while (z + 1 < n && !covered[z + 1] && !report::opt(v, z + 1)) ++z;
        const double near = report::missed_near(v, z);
        if (!report::heard_in_context(v, r.R, b, z, near)) {
            ustr words = text::show(std::vector<ustr>(r.R.begin() + b, r.R.begin() + z + 1));
            j.ctx_of[{near, words}] = report::line(v, b, z);
            // A missed passage has no heard text, so its key ends in an empty string. Both keys
            // are made before `words` is moved away.
            j.idx_of[{near, words, ustr()}] = {b, z};
            j.missed.emplace_back(near, std::move(words));
        }
        b = z + 1;
    }
}

void word_list(const Run& r, const report::View& v, Judging& j) {
    const std::vector<ustr> dic = report::slovnik::load(report::slovnik::Paths(r.x.slovnik));
    if (dic.empty()) return;
    std::vector<report::Slip> keep;
    for (report::Slip& s : j.slips) (report::slovnik::all_known(s.ref, dic) ? j.by_slovnik : keep).push_back(std::move(s));
    j.slips = std::move(keep);
    const std::vector<double> loose = report::loose_times(v);
    std::vector<report::Passage> left;
    for (report::Passage& p : j.missed) {
        // Being in the list is not enough for a missed passage: something must also have been
        // heard loosely near its time.
        if (report::slovnik::all_known(p.second, dic) && report::loose_heard(loose, p.first))
            j.by_slovnik.push_back(report::Slip{p.first, p.second, {}, std::nullopt, {}, true});
        else
            left.push_back(std::move(p));
    }
    j.missed = std::move(left);
}

void count_kinds(const audio::Ops& ops, Judging& j) {
    // Kinds are listed in the order they first appear in `ops`.
    j.kinds.clear();
    for (const audio::Cut& c : ops) {
        auto it = std::find_if(j.kinds.begin(), j.kinds.end(), [&](const auto& k) { return k.first == c.kind; });
        if (it == j.kinds.end())
            j.kinds.emplace_back(c.kind, 1);
        else
            ++it->second;
    }
}

void judge(const Run& r, const report::View& v, Judging& j) {
    misreadings(r, v, j);
    missed_words(r, v, j);
    word_list(r, v, j);
    count_kinds(r.ops, j);
}

}  // namespace slv::pipeline
