/*
 * Turns the matching between heard tokens H and book tokens R into cuts and held places. M maps a
 * heard index to a book index, T gives the times of heard tokens, and E the mark of each book
 * token. Both planners take neighbouring matched tokens p and q, measure the sound between them,
 * and either cut it or, when book words are missing there too, put it in held. plan hands over to
 * plan_v2 unless another mode is set; its own path also adjusts pauses, then sorts and merges the
 * cuts.
 */
#include "audio/planner_simple.h"

#include <algorithm>
#include <optional>

#include "base/py.h"
#include "text/tokens.h"

namespace slv::audio {

namespace {

double r3(double x) { return py::py_round(x, 3); }

// Heard indexes that have a match, ascending. The planners dereference M at these without a check.
std::vector<size_t> matched(const align::Matches& M) {
    std::vector<size_t> kept;
    for (size_t j = 0; j < M.size(); ++j)
        if (M[j]) kept.push_back(j);
    return kept;
}

// Heard tokens strictly between p and q, space-separated.
std::string between(const align::Tokens& H, size_t p, size_t q) {
    std::string out;
    for (size_t j = p + 1; j < q; ++j) {
        if (!out.empty()) out += ' ';
        out += to_utf8(H[j]);
    }
    return out;
}

// Book tokens skipped between the matches of p and q, as readable text.
std::string skipped(const align::Tokens& R, const align::Matches& M, size_t p, size_t q) {
    // The max keeps the range from running backwards: if p and q both match book token 7, it
    // starts and ends at 8 and is empty.
    const auto from = R.begin() + *M[p] + 1, to = R.begin() + std::max(*M[q], *M[p] + 1);
    return to_utf8(text::show(std::vector<ustr>(from, to)));
}

// Seconds of the frames [fr(ca), fr(ce)) above voice_db and above -75 dB.
std::pair<double, double> loudness(const Audio& a, double ca, double ce, double voice_db) {
    // Loud frames are counted wherever they lie in the range, not as one run; those above both
    // levels count in both sums.
    int64_t voiced = 0, low = 0;
    for (int64_t i = a.fr(ca); i < a.fr(ce); ++i) {
        voiced += double(a.db[size_t(i)]) > voice_db;
        low += double(a.db[size_t(i)]) > -75;
    }
    return {0.01 * double(voiced), 0.01 * double(low)};
}

std::string sound_note(double voiced, double low) {
    return "голос " + py::fixed(voiced, 2) + " с, тихий " + py::fixed(low, 2) + " с";
}

const std::string RETAKE = "дубль", SOUND = "звук", PAUSE = "пауза", TAIL = "хвост";
const std::string AFTER_LAST = "после последнего слова";

}  // namespace

// Cuts only retakes, sounds and the tail, leaving plain pauses alone. Nothing is snapped or merged
// here.
Plan plan_v2(const Audio& a, const align::Tokens& R, const std::vector<int>& E, const align::Tokens& H,
             const align::Times& T, const align::Matches& M, const Settings& cfg, const align::Cover&) {
    const double smin = cfg.number("cuts", "sound_min");
    Plan out;
    const std::vector<size_t> kept = matched(M);
    for (size_t k = 0; k + 1 < kept.size(); ++k) {
        const size_t p = kept[k], q = kept[k + 1];
        if (T[p] == T[q]) continue;
        const double ca = a.after_end_v2(T[p].second), ce = a.before_start_v2(T[q].first);
        // The margins below take 0.06 + 0.04 s, so a shorter stretch would give a cut that ends
        // before it starts.
        if (ce - ca < 0.1) continue;
        const auto [voiced, low] = loudness(a, ca, ce, -38);
        const std::string ins = between(H, p, q);
        const int64_t n_ins = int64_t(q - p - 1);
        const int64_t miss = int64_t(*M[q]) - *M[p] - 1;
        if (!(n_ins > 0 || voiced >= 0.06 || (low >= 0.2 && ce - ca >= smin))) continue;
        // With about as many extra words as missing ones, the reader may have said the book's
        // words and been misheard. With miss = 2, three heard words are held and four are cut.
        if (miss > 0 && n_ins <= miss + 1) {
            out.held.push_back({ca, skipped(R, M, p, q), ins});
            continue;
        }
        const int mark = E[size_t(*M[p])];
        const double sentence_min = cfg.number("pauses", "sentence_min");
        const double paragraph_min = cfg.number("pauses", "paragraph_min");
        const double pad = mark == 0 ? 0 : mark == 1 ? sentence_min : paragraph_min;
        if (n_ins > 0)
            out.ops.push_back({r3(ca + 0.06), r3(ce - 0.04), pad, ins, RETAKE});
        else
            out.ops.push_back({r3(ca + 0.06), r3(ce - 0.04), pad, sound_note(voiced, low), SOUND});
    }
    if (!kept.empty()) {
        // Leaves 0.4 s after the last matched word. With no match at all there is no tail cut, or
        // the whole recording would go.
        const double tail = a.after_end_v2(T[kept.back()].second) + 0.4;
        if (tail < a.dur) out.ops.push_back({r3(tail), r3(a.dur), 0, AFTER_LAST, TAIL});
    }
    return out;
}

Plan plan(const Audio& a, const align::Tokens& R, const std::vector<int>& E, const align::Tokens& H,
          const align::Times& T, const align::Matches& M, const Settings& cfg, const align::Cover& cover) {
    const std::string mode = cfg.has("cuts", "mode") ? cfg.text("cuts", "mode") : "v2";
    if (mode == "v2") return plan_v2(a, R, E, H, T, M, cfg, cover);

    const double smin = cfg.number("cuts", "sound_min");
    Plan out;
    Ops ops;
    const std::vector<size_t> kept = matched(M);
    for (size_t k = 0; k + 1 < kept.size(); ++k) {
        const size_t p = kept[k], q = kept[k + 1];
        if (T[p] == T[q] || T[q].first <= T[p].first) continue;
        std::optional<double> lim;
        // With extra words in between, the search for the end of p's voice may go only 0.05 s into
        // the next heard word.
        if (q > p + 1) lim = T[p + 1].first + 0.05;
        const double ve = a.voice_end(T[p].second, lim);
        const double on = a.voice_start(T[q].first);
        const double br = a.breath_start(on);
        double ca = ve + 0.05, ce = br - 0.03;

        // Marks above 2 share the paragraph row, since b indexes the three rows of limits.
        const int b = std::min(E[size_t(*M[p])], 2);
        const double limits[3][2] = {
            {0, cfg.number("pauses", "inside_max")},
            {cfg.number("pauses", "sentence_min"), cfg.number("pauses", "sentence_max")},
            {cfg.number("pauses", "paragraph_min"), cfg.number("pauses", "paragraph_max")},
        };
        const double lo = limits[b][0], hi = limits[b][1];

        const std::string ins = between(H, p, q);
        const int64_t n_ins = int64_t(q - p - 1);
        // Book tokens that q itself stands for are not skipped.
        const int64_t miss = int64_t(*M[q]) - *M[p] - 1 - std::max(cover.get(int(q), 1) - 1, 0);
        const auto [voiced, low] = ce > ca ? loudness(a, ca, ce, a.VOICE - 3) : std::pair<double, double>{0, 0};
        const bool gar = n_ins > 0 || voiced >= 0.06 || (low >= 0.2 && ce - ca >= smin);
        const bool enabled = cfg.flag("pauses", "enabled");

        // Sound too short to cut falls through to the pause branch.
        if (gar && ce - ca >= 0.1) {
            const std::optional<double> ca2 = a.snap(ca, false);
            std::optional<double> ce2 = a.snap(ce, true);
            // Without a snap point for both ends, still 0.1 s apart, the place is held instead of
            // cut.
            if (!ca2 || !ce2 || *ce2 - *ca2 < 0.1) {
                out.held.push_back({ca, "склейка попала бы в голос", ins});
                continue;
            }
            if (n_ins > 0 && *ce2 < T[q - 1].second) {
                // The retake's last word runs on past the snapped end: end
                // the cut where its voice drops.
                const int64_t stop = a.fr(T[q].first + 0.8);
                // Two quiet frames in a row are needed, so a single dip does not end the word. If
                // none come before stop, the snapped end stays.
                for (int64_t n = a.fr(T[q - 1].second); n < stop && n + 1 < int64_t(a.db.size()); ++n)
                    if (double(a.db[size_t(n)]) < a.DROP && double(a.db[size_t(n + 1)]) < a.DROP) {
                        ce2 = double(n) * 0.01;
                        break;
                    }
            }
            ca = *ca2;
            ce = *ce2;
            if (miss > 0 && n_ins <= miss + 1) {
                out.held.push_back({ca, skipped(R, M, p, q), ins});
                continue;
            }
            ops.push_back({r3(ca), r3(ce), std::max(lo, 0.05), n_ins > 0 ? ins : sound_note(voiced, low),
                           n_ins > 0 ? RETAKE : SOUND});
        } else if (enabled) {
            const double gap = br - ve;
            // The cut leaves 0.05 + 0.03 s of the gap outside itself, which is why keep is hi -
            // 0.08. With hi = 0.6 and a gap of 1.0, 0.92 s is cut, 0.52 s put back, and the pause
            // comes to 0.6.
            if (gap > hi + 0.08 && ce > ca) {
                ops.push_back({r3(ca), r3(ce), std::max(hi - 0.08, 0.02), "пауза была " + py::fixed(gap, 1) + " с",
                               PAUSE});
            } else if (b != 0 && gap < lo - 0.03) {
                // A cut of no length: rendering inserts the missing pause.
                const double x = r3(br - 0.02);
                // Only the shortfall is added: a gap of 0.3 with lo = 0.5 gets 0.2 s more.
                ops.push_back({x, x, lo - gap, "пауза была " + py::fixed(gap, 2) + " с", PAUSE});
            }
        }
    }
    if (!kept.empty()) {
        const double tail = a.voice_end(T[kept.back()].second) + 0.4;
        if (tail < a.dur) ops.push_back({r3(tail), r3(a.dur), 0, AFTER_LAST, TAIL});
    }

    // The merge below compares each cut only with the last one kept, so they must come in order of
    // start.
    std::stable_sort(ops.begin(), ops.end(),
                     [](const Cut& x, const Cut& y) { return std::pair(x.start, x.end) < std::pair(y.start, y.end); });
    for (const Cut& o : ops) {
        // Cuts that overlap or lie within 0.15 s become one: 10.0–11.0 and 11.1–11.5 give
        // 10.0–11.5. The second condition keeps apart two insertions at the same point, which have
        // no length.
        if (out.ops.empty() || !(o.start <= out.ops.back().end + 0.15 && o.end > out.ops.back().start)) {
            out.ops.push_back(o);
            continue;
        }
        Cut& l = out.ops.back();
        l.end = std::max(l.end, o.end);
        // The longer pause wins; they are not added up.
        l.keep = std::max(l.keep, o.keep);
        // Reads the kind before the next line changes it, so the order of the two matters.
        l.note = l.kind == PAUSE ? o.note : l.note + "; " + o.note;
        l.kind = l.kind == RETAKE ? RETAKE : o.kind;
    }
    return out;
}

}  // namespace slv::audio
