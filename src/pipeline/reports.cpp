/*
 * Turns a judged run into a report for reading, a details file, a JSON data file and tab-separated
 * tables. report_stage drives it: the judging is completed first, then each writer builds its text
 * in memory and writes it out. write_report also returns the missed words it listed, and
 * write_disputed and write_tables take that list so that they show the same ones. The writers
 * leave the run unchanged. add_redo is the exception among them in reading a finished file back,
 * so it has to follow write_report.
 */
#include "pipeline/reports.h"

#include <algorithm>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/jsonfile.h"
#include "base/py.h"
#include "host/out.h"
#include "os/files.h"
#include "os/os.h"
#include "pdf/rows.h"
#include "pipeline/placement.h"
#include "pipeline/sidemodes.h"

namespace slv::pipeline {

namespace {

using report::Passage;
using report::Slip;

std::string u8(uview s) { return to_utf8(s); }
std::string plain(double x) { return py::repr(x); }
std::string two(double x) { return py::fixed(x, 2); }
std::string three(double x) { return py::fixed(x, 3); }
std::string num2(size_t n) { return py::zfill(std::to_string(n), 2); }

// The last component of a path written with either separator.
std::string file_part(const std::string& p) {
    const size_t k = p.find_last_of("/\\");
    return k == std::string::npos ? p : p.substr(k + 1);
}
// Everything before the last separator: "out/a.wav" gives "out", and a bare file name gives an
// empty text.
std::string folder_part(const std::string& p) {
    const size_t k = p.find_last_of("/\\");
    return k == std::string::npos ? std::string() : p.substr(0, k);
}

// A run without audio counts as zero seconds long, so the lengths can still be written.
double dur_in(const Run& r) { return r.a ? r.a->dur : 0.0; }

}  // namespace

// Both ends belong to the range, and both are held to the list, so a range reaching past it gives
// a shorter or empty text. Empty entries don't count towards the twelve.
ustr crowded_text(const std::vector<ustr>& O, int a, int b) {
    std::vector<ustr> ws;
    for (int i = std::max(a, 0); i <= b && i < int(O.size()); ++i)
        if (!O[i].empty()) ws.push_back(O[i]);
    // Taken before the list is shortened; afterwards fifteen words would look the same as exactly
    // twelve.
    const bool more = ws.size() > 12;
    if (more) ws.resize(12);
    ustr s = py::join(U" ", ws);
    if (more) s += U" …";
    // This text becomes a column in write_disputed, where a tab would start a new one.
    return py::replace(s, U"\t", U" ");
}

// The choice of text is made for the whole run, not per place: once O has entries, a range holding
// only empty ones gives an empty text and doesn't fall back on the planner's.
Extra planner_extra(const Run& r) {
    Extra e{r.risky, r.stats, {}};
    for (const clean::Crowded& c : r.dense)
        e.dense.push_back({c.t, r.O.empty() ? from_utf8(c.text) : crowded_text(r.O, c.range.first, c.range.second),
                           {c.range.first, c.range.second}});
    return e;
}

Written write_report(const Run& r, const report::View& v, const Judging& j, const Extra& e) {
    Written w;
    w.rep = named(r.cfg.report_in_folder() ? r.base : r.svc, " отчёт.txt");
    const std::string out = os::u8text(r.out);
    std::string s = "СЕЛВАРИН: отчёт\n";
    s += "Запись: " + r.x.audio + "\n";
    s += "Книга: " + r.x.book + "\n";
    s += "Чистовик: " + (r.files.empty() ? out : folder_part(out) + " (файлы по главам)") + "\n";
    s += "Длина: " + text::fmt(dur_in(r)) + " → " + text::fmt(r.dur) + "\n";
    s += "Убрано: дублей " + std::to_string(j.count("дубль")) + ", лишних звуков " +
         std::to_string(j.count("звук")) + "\n\n";
    if (!r.files.empty()) {
        s += "ФАЙЛЫ ПО ГЛАВАМ\n";
        for (size_t k = 0; k < r.files.size(); ++k) {
            const audio::SectionFile& f = r.files[k];
            s += "  " + num2(k + 1) + "  " + file_part(os::u8text(f.path)) + "  " + text::fmt(f.end - f.start) + "\n";
        }
        s += "\n";
    }
    s += "ПЕРЕЧИТАТЬ\nВремя по готовым файлам.\n\n";
    bool any = false;
    // Opens a section, with a blank line before each one but the first. It also records that there
    // was something to report, which the closing "nothing found" line depends on, so every section
    // has to start through it.
    auto header = [&](const char* h) {
        if (any) s += "\n";
        s += h;
        s += "\n";
        any = true;
    };
    if (!j.slips.empty()) {
        header("Возможные оговорки (в книге → услышано):");
        for (const Slip& x : report::report_order(j.slips))
            s += "  " + report::tc(v, x.t) + "  «" + u8(x.ref) + "» → «" + u8(x.hyp) + "»  …" + u8(x.ctx) + "…\n";
    }
    // Missed and skipped words are merged into one list and sorted by time, since the report shows
    // them as one kind.
    std::vector<Passage> cand = j.missed;
    for (const align::Skipped& k : r.skipped) cand.emplace_back(k.time, k.word);
    std::stable_sort(cand.begin(), cand.end());
    for (const Passage& p : cand) {
        // A word is compared with those already listed, so the list must be sorted before this
        // loop. The heading waits for the first word that stays, which is when seen is still
        // empty.
        if (report::repeated(w.seen, p.first, p.second)) continue;
        if (w.seen.empty()) header("Пропущено:");
        w.seen.push_back(p);
        s += "  " + report::tc(v, p.first) + "  «" + u8(p.second) + "»\n";
    }
    if (!e.dense.empty()) {
        header("Много склеек подряд, звучит коряво — лучше перечитать:");
        for (const Crowded& d : e.dense) s += "  " + report::tc(v, d.t) + "  «" + u8(d.text) + "»\n";
    }
    if (!r.held.empty()) {
        header("Послушать (похоже на дубль, но не вырезано):");
        for (const audio::Held& h : r.held)
            s += "  " + report::tc(v, h.time) + "  в книге «" + h.book + "», услышано «" + h.heard + "»\n";
    }
    if (!any) s += "Ничего, всё прочитано по книге.\n";
    write_text_file(w.rep, s);
    return w;
}

void write_details(const Run& r, const report::View& v, const Judging& j, const Extra& e) {
    std::string s = "СЕЛВАРИН: подробности (служебный файл)\nВремя по чистовику, в скобках по исходной записи.\n\n";
    s += "Правки: дублей " + std::to_string(j.count("дубль")) + ", звуков " + std::to_string(j.count("звук")) +
         ", пауз " + std::to_string(j.count("пауза")) + "\n\n";
    for (const Slip& x : report::details_order(j.slips)) {
        // Agreement of both models is tested first and outweighs ok. An absent ag counts as no
        // agreement here.
        const char* verdict = x.ag.value_or(false) ? "обе модели"
                              : x.ok                ? "вторая модель слышит как в книге, скорее всего верно"
                                                    : "одна модель";
        s += "  " + report::tc(v, x.t, true) + "  «" + u8(x.ref) + "» → «" + u8(x.hyp) + "»  [" + verdict + "]\n";
    }
    if (!j.by_slovnik.empty()) {
        s += "\nСлова из Словника, распознаны иначе (не считаются оговорками):\n";
        std::vector<Slip> b = j.by_slovnik;
        // Equal times are ordered by the book text and then by the heard text, so the listing
        // doesn't depend on the order in which the entries were collected.
        std::stable_sort(b.begin(), b.end(), [](const Slip& x, const Slip& y) {
            return std::tie(x.t, x.ref, x.hyp) < std::tie(y.t, y.ref, y.hyp);
        });
        for (const Slip& x : b)
            s += "  " + report::tc(v, x.t, true) + "  «" + u8(x.ref) + "» → «" + (x.hyp.empty() ? "?" : u8(x.hyp)) + "»\n";
    }
    if (!e.risky.empty()) {
        s += "\nПослушать склейки: дубль начат без паузы, резать пришлось по голосу:\n";
        for (const clean::Risky& k : e.risky) s += "  " + report::tc(v, k.time, true) + "  " + k.note + "\n";
    }
    // The peaks are read from the level table of the recording, so the section needs the audio as
    // well as the sounds.
    if (!r.sounds.empty() && r.a) {
        s += "\nЗВУКИ БЕЗ СЛОВ (кашель, горло, зевки), время по исходной записи\n";
        for (const auto& [u, w] : r.sounds) {
            const int64_t p = r.a->fr(u), q = r.a->fr(w);
            // A stretch shorter than a frame shows the level of its own frame.
            float peak = r.a->db.empty() ? -120.0f : r.a->db[p];
            for (int64_t i = p + 1; i < q; ++i) peak = std::max(peak, r.a->db[i]);
            s += "  " + text::fmt(u) + "–" + text::fmt(w) + "  пик " + py::fixed(peak, 0) + " дБ\n";
        }
    }
    if (!e.stats.empty()) {
        static const char* NAMES[] = {"внутри предложения",   "между предложениями", "между абзацами",
                                      "после номера главы",   "после названия главы", "между главами"};
        s += "\nПАУЗЫ В ЧИСТОВИКЕ, секунды (сколько, меньше, середина, больше)\n";
        // The class number picks both the pauses and their name, so NAMES has to keep the order of
        // the classes. A class without pauses gets no line.
        for (int c = 0; c < 6; ++c) {
            std::vector<double> g = report::pauses(e.stats, c);
            if (g.empty()) continue;
            std::sort(g.begin(), g.end());
            // Count, smallest, middle and largest, which relies on the sort above. With an even
            // count the middle is the upper of the two: 0.3, 0.5, 0.7, 0.9 gives 0.70.
            s += std::string("  ") + NAMES[c] + ": " + std::to_string(g.size()) + ", " + two(g[0]) + ", " +
                 two(g[g.size() / 2]) + ", " + two(g.back()) + "\n";
        }
    }
    s += "\nПРИНЯТО АВТОМАТИЧЕСКИ\n";
    // The heard words are joined into one text so that a reading of several words can be found in
    // it.
    const ustr heard = py::join(U" ", r.H);
    // The set drops repeats and sorts the entries. An entry is listed only if the part after its
    // arrow occurs in the heard text; the 3 skips the arrow and the space on each side.
    for (const ustr& a : std::set<ustr>(r.abbr.begin(), r.abbr.end())) {
        const size_t k = a.find(U" → ");
        if (k != ustr::npos && heard.find(a.substr(k + 3)) != ustr::npos) s += "  " + u8(a) + "\n";
    }
    s += "\nВСЕ ПРАВКИ (время по исходной записи)\n";
    for (const audio::Cut& c : r.ops)
        s += "  " + text::fmt(c.start) + "–" + text::fmt(c.end) + "  " + c.kind + ": " + c.note + "\n";
    write_text_file(named(r.svc, " подробно.txt"), s);
}

void write_run_data(const Run& r, const Judging& j, const Extra& e) {
    using json::Value;
    // Makes a JSON array with one element for each list entry, as built by f.
    auto pairs = [](const auto& list, auto f) {
        Value a = Value::array();
        for (const auto& x : list) a.push_back(f(x));
        return a;
    };
    auto passage = [](const Passage& p) { return Value::array({p.first, u8(p.second)}); };
    Value o = Value::object();
    o["ops"] = pairs(r.ops, [](const audio::Cut& c) { return Value::array({c.start, c.end, c.keep, c.note, c.kind}); });
    o["sounds"] = pairs(r.sounds, [](const auto& x) { return Value::array({x.first, x.second}); });
    o["risky"] = pairs(e.risky, [](const clean::Risky& x) { return Value::array({x.time, x.note}); });
    o["stats"] = pairs(e.stats, [](const clean::Stat& x) { return Value::array({x.mark, x.pause}); });
    // Agreement keeps its three states here: true, false, or null when it is absent. The text
    // files treat absent and false alike.
    o["slips"] = pairs(j.slips, [](const Slip& x) {
        return Value::array({x.t, u8(x.ref), u8(x.hyp), x.ag ? Value(*x.ag) : Value(nullptr)});
    });
    o["missed"] = pairs(j.missed, passage);
    o["skipped"] = pairs(r.skipped, [](const align::Skipped& x) { return Value::array({x.time, u8(x.word)}); });
    o["held"] = pairs(r.held, [](const audio::Held& x) { return Value::array({x.time, x.book, x.heard}); });
    o["dur_in"] = dur_in(r);
    o["dur_out"] = r.dur;
    Value kept = Value::array();
    // M holds, for a heard word, the index of its book word, or nothing. The test asks whether an
    // index is present, so book word 0 counts as a match. Both sizes bound the loop because M may
    // be shorter than H.
    for (size_t k = 0; k < r.H.size() && k < r.M.size(); ++k)
        if (r.M[k]) kept.push_back(Value::array({u8(r.H[k]), u8(r.R[*r.M[k]])}));
    o["kept"] = std::move(kept);
    write_text_file(named(r.svc, " данные.json"), json::dumps(o));
}

// Gathers slips, missed words, held places and crowded splices as rows of one shape, sorts them by
// time and then looks up the sentence around each. A heard text that begins with "[" is a marker
// for the kind of row, not something that was said.
void write_disputed(const Run& r, const report::View& v, const Judging& j, const Extra& e,
                    const std::vector<Passage>& seen) {
    struct Row {
        double t;
        ustr ref, hyp, ctx;
    };
    std::vector<Row> rows;
    // Leaves out a slip only when the second model heard the book's word and there is no agreement
    // on the slip. write_details still lists those.
    for (const Slip& x : j.slips)
        if (x.ag.value_or(false) || !x.ok) rows.push_back({x.t, x.ref, x.hyp, x.ctx});
    for (const Passage& p : seen) {
        auto c = j.ctx_of.find(p);
        // The context found by the judging is preferred; a missing or empty one is replaced by the
        // line looked up in the view.
        ustr ctx = c != j.ctx_of.end() && !c->second.empty() ? c->second : report::line_at(v, p.first, p.second);
        rows.push_back({p.first, p.second, report::gone(v, p.first, p.second), std::move(ctx)});
    }
    for (const audio::Held& h : r.held) {
        const ustr b = from_utf8(h.book), w = from_utf8(h.heard);
        rows.push_back({h.time, b, w, report::line_at(v, h.time, b, w)});
    }
    for (const Crowded& d : e.dense) rows.push_back({d.t, d.text, U"[много склеек]", report::line(v, d.rr.first, d.rr.second)});
    // A row has no room for its token range, so the range is found again after sorting by the
    // row's time and text. Both have to be copied into the row unchanged for the lookup to work.
    std::map<std::pair<double, ustr>, report::Range> dense_rr;
    for (const Crowded& d : e.dense) dense_rr[{d.t, d.text}] = d.rr;
    // Stable, so rows with the same time stay in the order they were added: slips, missed words,
    // held places, crowded splices.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.t < b.t; });

    std::string s;
    for (const Row& w : rows) {
        const bool mark = !w.hyp.empty() && w.hyp[0] == U'[';
        // A marker is emptied so that it isn't searched for as heard words.
        const ustr h0 = mark ? ustr() : w.hyp;
        report::Sentence z;
        auto d = dense_rr.find({w.t, w.ref});
        // Missed words are looked up under an empty heard text, while their row carries a marker,
        // so the row's own hyp would not serve as the key.
        auto g = j.idx_of.find({w.t, w.ref, ustr()});
        if (w.hyp == U"[много склеек]" && d != dense_rr.end()) {
            z = report::sentence(v, w.t, {}, {}, d->second, true);
        } else if (mark && g != j.idx_of.end()) {
            z = report::gone_sentence(v, w.t, g->second);
        } else {
            // When the judging has no range for the row, nullopt is passed and the sentence has to
            // be found from the time and the words.
            auto i = j.idx_of.find({w.t, w.ref, h0});
            z = report::sentence(v, w.t, w.ref, h0,
                                 i == j.idx_of.end() ? std::nullopt : std::optional<report::Range>(i->second));
        }
        // Eleven columns. The time is written in full, not rounded like the other numbers, so that
        // close rows remain distinct.
        s += plain(w.t) + "\t" + u8(w.ref) + "\t" + u8(w.hyp) + "\t" + u8(w.ctx) + "\t" + two(z.su) + "\t" +
             two(z.cut) + "\t" + u8(z.sent) + "\t" + two(z.ps) + "\t" + u8(z.prev) + "\t" + u8(z.wt) + "\t" +
             u8(z.pwt) + "\n";
    }
    write_text_file(named(r.svc, " спорные.tsv"), s);
}

// Writes four tables, reusing one string that is cleared after each file.
void write_tables(const Run& r, const Judging& j, const std::vector<Passage>& seen) {
    double cut_s = 0;
    // A kept pause longer than the cut adds nothing: 2.0 to 2.2 with 0.6 kept would otherwise
    // count as -0.4 s and hide time taken out elsewhere.
    for (const audio::Cut& c : r.ops) cut_s += std::max(0.0, c.end - c.start - c.keep);
    std::string s = "сырой\t" + two(dur_in(r)) + "\nготовый\t" + two(r.dur) + "\nубрано_сек\t" + two(cut_s) + "\n";
    std::vector<std::pair<std::string, int>> kinds = j.kinds;
    std::sort(kinds.begin(), kinds.end());
    for (const auto& [k, n] : kinds) s += k + "\t" + std::to_string(n) + "\n";
    s += "оговорки\t" + std::to_string(j.slips.size()) + "\nпропуски\t" + std::to_string(j.missed.size()) +
         "\nсловник\t" + std::to_string(j.by_slovnik.size()) + "\nвторая\t" + (r.Wh && !r.Wh->empty() ? "1" : "0") +
         "\n";
    // The printed words are used when the run has them, otherwise the words of the paragraphs.
    std::vector<ustr> words = r.O;
    if (words.empty())
        for (const text::Para& p : r.paras)
            for (ustr& w : py::split(p.text)) words.push_back(std::move(w));
    const double bad = pdf::bad_share(words);
    // The row appears only from a share of 0.08 up, written as a whole percentage: 0.25 gives 25.
    if (bad >= 0.08) s += "книга_плохо\t" + std::to_string(py::py_round(bad * 100)) + "\n";
    write_text_file(named(r.svc, " итог.tsv"), s);

    // A sorted copy, because the run is read-only here and the marks table below keeps the order
    // of the plan.
    audio::Ops ops = r.ops;
    std::stable_sort(ops.begin(), ops.end(), [](const audio::Cut& a, const audio::Cut& b) {
        return std::tie(a.start, a.end, a.keep, a.note, a.kind) < std::tie(b.start, b.end, b.keep, b.note, b.kind);
    });
    s.clear();
    // The kept part is taken off the end: a cut from 1.0 to 2.0 with 0.25 kept is written as 1.000
    // to 1.750. What removes 0.02 s or less is left out.
    for (const audio::Cut& c : ops)
        if (c.end - c.keep > c.start + 0.02) s += three(c.start) + "\t" + three(c.end - c.keep) + "\t" + c.kind + "\n";
    write_text_file(named(r.svc, " вырезы.tsv"), s);

    s.clear();
    // The run covers the book tokens from start up to, but not including, stop.
    const int64_t stop = r.start + int64_t(r.R.size());
    for (size_t k = 0; k < r.full.size(); ++k) {
        // A chapter ends where the next one starts, and the last one at nbook.
        const int64_t a = r.full[k].start, e = k + 1 < r.full.size() ? r.full[k + 1].start : r.nbook;
        // The overlap of chapter and run, zero when they don't meet. With a run over tokens 100 to
        // 150 and a chapter over 120 to 200, 30 of its 80 tokens are counted.
        const int64_t have = std::max<int64_t>(0, std::min(e, stop) - std::max(a, r.start));
        if (have > 0 && r.full[k].name != audio::BEFORE_FIRST)
            s += u8(r.full[k].name) + "\t" + std::to_string(have) + "\t" + std::to_string(e - a) + "\n";
    }
    write_text_file(named(r.svc, " главы.tsv"), s);

    s.clear();
    // The note is split and joined again with single spaces, so that a tab or line break in it
    // can't break the row.
    for (const audio::Cut& c : r.ops)
        s += c.kind + "\t" + plain(c.start) + "\t" + plain(c.end) + "\t" + three(c.keep) + "\t" +
             u8(py::join(U" ", py::split(from_utf8(c.note)))) + "\n";
    // Slips and missed words are points in time: start and end are the same and nothing is kept,
    // which gives them the same five columns as a cut.
    for (const Slip& x : j.slips)
        s += "оговорка\t" + plain(x.t) + "\t" + plain(x.t) + "\t0\t" + (x.ag.value_or(false) ? "обе модели" : "одна модель") +
             ": " + u8(x.ref) + " → " + u8(x.hyp) + "\n";
    for (const Passage& p : seen) s += "пропуск\t" + plain(p.first) + "\t" + plain(p.first) + "\t0\t" + u8(p.second) + "\n";
    write_text_file(named(r.svc, " метки.tsv"), s);
}

// The bytes are decoded before the byte-order mark is looked for, so the mark is a single
// character here. Failures to read and to decode are turned into separate error types.
ustr redo_text(const fs::path& list) {
    std::string bytes;
    try {
        bytes = read_file(list);
    } catch (const fs::filesystem_error& e) {
        throw FileFailure(e);
    }
    ustr text;
    try {
        text = from_utf8(bytes);
    } catch (const UnicodeError&) {
        throw UserError("Список мест «Перезаписать» «" + os::u8text(list) +
                        "» записан не в кодировке UTF-8: сохраните его в UTF-8 и запустите ещё раз.");
    }
    // Notepad starts its UTF-8 files with a byte-order mark.
    if (!text.empty() && text.front() == U'\uFEFF') text.erase(0, 1);
    return text;
}

// Reads the report at rep and writes it back with the new section, so write_report must have
// finished. An unset option, an empty path and a missing list all leave the report untouched.
void add_redo(const Run& r, const fs::path& rep) {
    if (!r.x.redo || r.x.redo->empty()) return;
    const fs::path list = os::u8path(*r.x.redo);
    if (!os::exists(list)) return;
    std::string s = "ПЕРЕЗАПИСАТЬ (вы отметили, дубль не записан)\nВремя по готовым файлам в этой папке.\n\n";
    std::optional<ustr> last_sent;
    const ustr text = redo_text(list);
    for (const ustr& line : py::universal_lines(text)) {
        std::vector<ustr> f = py::split(line, U"\t");
        // The fields used are time, book text, heard text and sentence. Short rows are filled up
        // with empty fields so that the indexing below holds; longer rows are not cut.
        f.resize(std::max<size_t>(f.size(), 4));
        double t;
        // A row whose first field isn't a number, such as a heading, is passed over.
        try {
            t = py::to_float(f[0]);
        } catch (const py::ValueError&) {
            continue;
        }
        const ustr &ref = f[1], &hyp = f[2];
        std::string where;
        // No clean time means that the place was cut out of the recording.
        if (auto c = audio::to_clean(r.tmap, t)) {
            where = text::fmt(*c);
            // Start belongs to a file and end doesn't, so a time on the border goes to the later
            // one. The time shown counts from the start of that file: 612.5 in a file starting at
            // 600 becomes 12.5.
            for (const audio::SectionFile& x : r.files)
                if (x.start <= *c && *c < x.end) {
                    where = file_part(os::u8text(x.path)) + ", " + text::fmt(*c - x.start);
                    break;
                }
            if (r.files.empty()) where = file_part(os::u8text(r.out)) + ", " + text::fmt(*c);
        } else {
            where = "вырезано из записи";
        }
        std::string what;
        // Order matters: rows with only one side filled are settled first, so the marker test sees
        // only rows with both. The last branch takes unclear sounds and rows with neither side.
        if (!ref.empty() && hyp.empty())
            what = "пропущено слово «" + u8(ref) + "»";
        else if (!hyp.empty() && ref.empty())
            what = "лишнее слово «" + u8(hyp) + "»";
        else if (!hyp.empty() && hyp[0] == U'[')
            what = "перечитать кусок «" + u8(ref) + "»" + (hyp == U"[много склеек]" ? " (много склеек подряд)" : "");
        else if (!ref.empty() && hyp != U"неразборчивый звук")
            what = "не то слово: в книге «" + u8(ref) + "», слышно «" + u8(hyp) + "»";
        else
            what = "спорный момент: «" + u8(ref) + "»";
        // The brackets mark a spot within the sentence. Without them, two rows about different
        // spots in one sentence compare equal, and the sentence is printed once.
        const ustr sent = py::replace(py::replace(f[3], U"⟦", U""), U"⟧", U"");
        const bool again = !sent.empty() && last_sent && sent == *last_sent;
        // Also set for an empty sentence, so a row without one makes the next row print its
        // sentence again.
        last_sent = sent;
        s += where + "  " + what + "\n";
        if (!sent.empty() && !again) s += "    " + u8(sent) + "\n";
        s += "\n";
    }
    // Line ends are brought to a single form first, since the heading searched for below includes
    // its own.
    const std::string old = u8(py::join(U"\n", py::universal_lines(from_utf8(read_file(rep))))) + "\n";
    const size_t k = old.find("ПЕРЕЧИТАТЬ\n");
    // The section goes directly before the re-read heading, leaving the text on either side as it
    // was. Without that heading it is added at the end after a blank line.
    write_text_file(rep, k == std::string::npos ? old + "\n" + s : old.substr(0, k) + s + old.substr(k));
}

// Lists either the single clean copy or the section files, never both.
std::string final_line(const Run& r, const fs::path& rep) {
    std::string s = "Готово: " + text::fmt(dur_in(r)) + " → " + text::fmt(r.dur);
    if (r.files.empty())
        s += "\n  " + os::u8text(r.out);
    else
        for (const audio::SectionFile& f : r.files) s += "\n  " + os::u8text(f.path);
    return s + "\n  " + os::u8text(rep);
}

// The view is built from the prepared judging, and judge then completes that judging with its
// help, so the writers must come after all three calls. The final line is printed last: if a
// writer throws, it doesn't appear.
void report_stage(const Run& r, const Extra& e) {
    Judging j = prepare(r);
    const report::View v = view_of(r, j);
    judge(r, v, j);
    const Written w = write_report(r, v, j, e);
    write_details(r, v, j, e);
    write_run_data(r, j, e);
    write_disputed(r, v, j, e, w.seen);
    write_tables(r, j, w.seen);
    add_redo(r, w.rep);
    host::out(final_line(r, w.rep));
}

}  // namespace slv::pipeline
