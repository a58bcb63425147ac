/*
 * Takes a recording and its book through recognition, alignment, cut planning, rendering and
 * chapter files to the reports. The stages share one Run and call nothing of each other: each
 * reads the fields that earlier ones filled, so the order in stages() matters. A check run
 * (plan_only) passes through the same stages, but it renders without a target and skips the
 * chapter files; its recognition file can later be handed to a save run. Audio lies under r.work
 * until its last step and only then takes its final name. run() turns filesystem errors into a
 * message for the user.
 */
#include "pipeline/run.h"

#include <sndfile.h>

#include <cerrno>

#include "align/align.h"
#include "audio/channels.h"
#include "audio/track.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/json.h"
#include "base/jsonfile.h"
#include "base/py.h"
#include "book/book.h"
#include "book/booktext.h"
#include "clean/islandwords.h"
#include "clean/stutters.h"
#include "audio/quiet.h"
#include "host/out.h"
#include "os/leftovers.h"
#include "os/os.h"
#include "pipeline/reports.h"
#include "pipeline/sidemodes.h"
#include "recognition/assembly.h"
#include "recognition/recognize.h"
#include "recognition/reuse.h"
#include "text/heal.h"
#include "text/numbers.h"
#include "text/stream.h"
#include "text/tokens.h"
#include "os/files.h"

namespace slv::pipeline {

namespace {

// A stage this build lacks: the run stops before it writes anything of it.
[[noreturn]] void not_built(const std::string& what) {
    host::out("В этой сборке ещё нет " + what + ": обработка записи остановлена.", true);
    throw ExitRequest(1);
}

void command_line_stage(Run& r) { r.x = command_line(r.args); }

// Needs the parsed options, which name the settings file. The check sees the settings as loaded;
// the command line's overrides go in later, in overrides_stage.
void settings_stage(Run& r) {
    r.cfg = Config::load(os::u8path(r.x.settings));
    r.cfg.check(r.x);
}

void placement_stage(Run& r) {
    // The guard comes first because place needs it. It stays in the run, and the later stages ask
    // it before they write audio.
    r.guard.emplace(r.x);
    Placement p = place(r.x, *r.guard, r.desk);
    r.name = p.name;
    r.out = p.out;
    r.base = p.base;
    r.svc = p.svc;
    // What killed runs left where this one writes: their temporary files
    // beside the outputs, their decoded recordings and temporary folders.
    const fs::path out_dir = r.out.parent_path(), svc_dir = r.svc.parent_path();
    os::remove_leftovers(out_dir, os::Place::output);
    // The service files often share the output folder, and then one sweep is enough.
    if (svc_dir != out_dir) os::remove_leftovers(svc_dir, os::Place::output);
    os::remove_leftovers(os::tempdir(), os::Place::temp);
}

void overrides_stage(Run& r) {
    apply_overrides(r.cfg, r.x);
    set_device_env(r.x);
}

void book_stage(Run& r) {
    // Read only after overrides_stage, so that an override of the setting counts.
    // recognition_stage may still switch it off.
    r.two = r.cfg.second_opinion();
    host::out("Читаю книгу...");
    const fs::path book = os::u8path(r.x.book);
    if (!os::exists(book)) throw UserError("Не найден файл книги «" + r.x.book + "».");
    r.paras = read_book_file(book);
}

}  // namespace

void recognition_stage(Run& r) {
    host::out("Распознаю запись...");
    const fs::path rec = os::u8path(r.x.audio);
    r.cdir = os::home() / ".cache" / "selvarin";
    r.a.reset();
    if (!os::exists(rec)) throw UserError("Не найден файл записи «" + r.x.audio + "».");
    r.prev.reset();
    // Reuse is for save runs only. It opens the recording early, since the check needs it, and may
    // switch the second check off; recognize below is called either way.
    if (r.x.reuse && !r.x.reuse->empty() && !r.x.plan_only) {
        r.a.emplace(rec, r.cfg.cfg);
        r.a->path = rec;
        const fs::path from = os::u8path(*r.x.reuse);
        if (os::exists(from)) r.prev = text::load_json(from);
        std::optional<align::Segs> segs;
        if (r.x.map && !r.x.map->empty()) segs = recognition::read_map(os::u8path(*r.x.map));
        if (r.prev && recognition::reuse_check(rec, *r.a, r.prev, segs, r.cdir, r.two)) {
            host::out("Беру распознавание из проверки", true);
            // The second check comes along only when the check run had one.
            if (r.two) {
                const json::Value& p = *r.prev;
                const auto w = p.is_object() ? p.find("W") : p.end();
                // Null, an empty list or object and an empty string all count as no second check.
                // A check run without one writes null here, see render_stage, so the save run
                // drops it as well.
                r.two = w != p.end() && !w->is_null() && !(w->is_structured() && w->empty()) &&
                        !(w->is_string() && w->get_ref<const std::string&>().empty());
            }
        }
    }
    recognition::Recognized got = recognition::recognize(rec, r.cdir, r.two);
    // The names cross here: the main words come as G and are kept in r.W, while the second check's
    // words come as W and are kept in r.Wh.
    r.W = std::move(got.G);
    r.Wh = std::move(got.W);
    // Copied before the default mode replaces r.W below. The planner and the check run's file need
    // the words as they were recognised.
    r.W_all = r.W;
    // Still closed unless the reuse branch opened it.
    if (!r.a) {
        r.a.emplace(rec, r.cfg.cfg);
        r.a->path = rec;
    }
    r.mode = r.cfg.mode();
    const std::string fp = recognition::fingerprint(rec);
    // Cache files are named after the recording's fingerprint, so a changed fingerprint leads to
    // other caches.
    r.cache = r.cdir / os::u8path(fp);
    write_text_file(named(r.svc, " отпечаток.txt"), fp + "\n");
    r.sounds.clear();
    if (r.mode == "v4") {
        clean::Recovered got = clean::recover(*r.a, r.W, named(r.cache, ".orphans.json"));
        r.W = std::move(got.words);
        for (const audio::Island& s : got.sounds) r.sounds.emplace_back(s.start, s.end);
    }
    r.H.clear();
    r.T.clear();
    // H and T must stay the same length, entry for entry. A word may give several tokens, and each
    // gets the times of the whole word: two tokens from a word at 3.0 … 3.5 s both carry 3.0 …
    // 3.5. A word without tokens adds nothing.
    for (const recognition::Word& w : r.W) {
        for (ustr& t : text::tokens(from_utf8(w.text))) {
            r.H.push_back(std::move(t));
            r.T.emplace_back(w.start, w.end);
        }
    }
}

void alignment_stage(Run& r) {
    const fs::path book = os::u8path(r.x.book);
    const std::string low = to_utf8(py::lower(from_utf8_lossy(r.x.book)));
    // Only PDF books are healed, with the heard tokens as a guide, so recognition has to come
    // first. The name is lowered before the test, so ".PDF" counts too.
    if (low.size() >= 4 && low.compare(low.size() - 4, 4, ".pdf") == 0) r.paras = text::heal_spaces(r.paras, r.H);
    if (r.x.plan_only) {
        const fs::path own = named(r.svc, " книга.txt");
        // The user may pass the saved text itself as the book, and then it must not be written
        // over. Both paths are made absolute and normal first, so "./x" and "x" compare equal.
        if (fs::absolute(book).lexically_normal() != fs::absolute(own).lexically_normal())
            book::save_book_text(r.paras, own);
    }
    text::BookStreams b = text::book_streams(r.paras);
    r.abbr = std::move(b.abbr);
    auto [R, En, O, Op] = text::fold_numbers(b.R, b.En, b.O, b.Op);
    // The heard side is folded like the book side, or a number written in one form would not match
    // its other form. The times are folded along with the tokens to keep the two in step.
    std::tie(r.H, r.T) = text::fold_numbers(r.H, r.T);
    // Taken from the whole book, before the covered part is selected. Chapter numbers and the
    // token total depend on that.
    r.full = audio::sections(R, En, O);
    r.nbook = int64_t(R.size());
    align::Range g = align::select_range(R, En, r.H);
    // From here on R, En, O and Op are indexed from the covered part's start. Add r.start for a
    // place in the whole book: with a start of 12, token 3 is book token 15.
    r.start = int64_t(g.a);
    r.R = std::move(g.R);
    r.En = std::move(g.E);
    const size_t s = g.a, n = r.R.size();
    // O and Op are cut to the same range as R. If either is too short for it, it is left empty and
    // not partly filled, so that no index points past its end.
    r.O = O.size() >= s + n ? align::Tokens(O.begin() + long(s), O.begin() + long(s + n)) : align::Tokens();
    r.Op = Op.size() >= s + n ? std::vector<bool>(Op.begin() + long(s), Op.begin() + long(s + n)) : std::vector<bool>();
    host::out("Сверяю с текстом...");
    align::Alignment al = align::align(r.R, r.H, &r.T, &r.Op);
    r.M = std::move(al.M);
    r.cover = std::move(al.cover);
}

namespace {

void default_plan(Run& r) {
    align::Segs segs;
    if (r.x.map && !r.x.map->empty()) segs = recognition::read_map(os::u8path(*r.x.map));
    // shift_v2 and fix_takes are used only when dubs_win returns nothing. lone_words follows in
    // both cases, and the planner reads r.M after all of them.
    if (align::dubs_win(r.R, r.En, r.H, r.T, r.M, segs).empty()) {
        align::shift_v2(r.H, r.M);
        align::fix_takes(r.R, r.H, r.M, r.T);
    }
    align::lone_words(r.R, r.H, r.T, r.M);
    clean::Plan p = clean::plan(*r.a, r.R, r.En, r.H, r.T, r.M, r.cfg.cfg, r.W_all);
    r.ops = std::move(p.ops);
    r.held.clear();
    for (clean::Held& h : p.held) r.held.push_back({h.time, std::move(h.book), std::move(h.heard)});
    r.risky = std::move(p.risky);
    r.stats = std::move(p.stats);
    // Stutter cuts keep no pause and have their ends rounded to milliseconds.
    for (const clean::Stutter& s : clean::stutters(*r.a, r.H, r.T, r.M, named(r.cache, ".stutters.json")))
        r.ops.push_back({py::py_round(s.u, 3), py::py_round(s.v, 3), 0,
                         "запинка в слове «" + to_utf8(r.H[s.j]) + "»", "дубль"});
    // Has to come after the stutter cuts are added, so that the search for crowded splices works
    // on one list with both kinds of cut.
    r.ops = audio::merge(r.ops);
    r.dense = clean::dense(r.ops, r.H, r.T, r.M, r.R);
}

}  // namespace

void planning_stage(Run& r) {
    // No mode fills all four lists: the default one leaves skipped alone, the others leave risky,
    // stats and dense. Clearing them keeps an earlier plan's entries out of the reports.
    r.skipped.clear();
    r.risky.clear();
    r.stats.clear();
    r.dense.clear();
    if (r.mode == "v4") {
        default_plan(r);
        return;
    }
    if (r.mode == "v2")
        align::shift_v2(r.H, r.M);
    else
        r.skipped = align::last_take_wins(r.R, r.H, r.T, r.M);
    // The matches were adjusted above, by one rule or the other, and the plan is built on the
    // result.
    audio::Plan p = audio::plan(*r.a, r.R, r.En, r.H, r.T, r.M, r.cfg.cfg, r.cover);
    r.ops = std::move(p.ops);
    r.held = std::move(p.held);
}

void render_stage(Run& r) {
    if (r.x.plan_only) {
        json::Value o = json::Value::object();
        o["dur"] = r.a->dur;
        o["G"] = recognition::words_to_json(r.W_all);
        // An absent second check is written as null, which recognition_stage reads back under
        // --reuse.
        o["W"] = r.Wh ? recognition::words_to_json(*r.Wh) : json::Value(nullptr);
        json::Value islands = nullptr, stutters = nullptr;
        // Both caches belong to the default mode. In another mode, or when a cache cannot be
        // loaded, null is written in its place.
        if (r.mode == "v4") {
            if (auto v = text::load_json(named(r.cache, ".orphans.json"))) islands = *v;
            if (auto v = text::load_json(named(r.cache, ".stutters.json"))) stutters = *v;
        }
        o["islands"] = islands;
        o["stutters"] = stutters;
        text::save_json(named(r.base, " распознано.json"), o);
    }
    host::out("Собираю WAV...");
    // Left empty in a check run: render then works out only the length and the time map and writes
    // no audio.
    std::optional<fs::path> target;
    r.work.clear();
    if (!r.x.plan_only) {
        r.guard->check(r.out);
        // A WAV that channels or format still change is no finished file: it
        // is made under a temporary name of its own, so that a final name
        // only ever holds a finished file and two runs saving into one
        // folder never take each other's.
        r.work = r.x.channels != "same" || r.x.format != "wav" ? temp_beside(r.out, ".wav") : r.out;
        target = r.work;
    }
    audio::Rendered done = audio::render(*r.a, r.ops, r.cfg.cfg, target);
    r.dur = done.duration;
    r.tmap = done.tmap;
    r.files.clear();
}

namespace {

// A finished file of the save run: the name it is to have, and where it lies
// until its last step.
struct Kept {
    // Points at r.out or at a path inside r.files, so a new name shows in the reports at once.
    // r.files must not grow or shrink while these pointers are in use.
    fs::path* name;
    fs::path at;
};

void chapters_steps(Run& r, std::vector<Kept>& kept) {
    const Guard& guard = *r.guard;
    const bool titled = r.x.chapter_names == "yes";
    const bool staged = r.work != r.out;
    if (r.cfg.by_sections()) {
        const audio::Sections sec = audio::sections(r.R, r.En, r.O);
        const int64_t m = sec.size() > 1 ? sec[1].start : int64_t(r.R.size());
        // The chapter is looked up by the middle of the first section, in whole-book tokens. With
        // r.start 12 and the second section at 8, that is 12 + 8 / 2 = 16, which a chapter over
        // tokens 10 … 19 holds.
        const audio::ChapterAt at = audio::chapter_at(r.full, r.start + m / 2);
        // A recording that begins inside a chapter has no heading of its own for its first part,
        // so the name comes from the whole book.
        const ustr first = sec[0].name == audio::BEFORE_FIRST ? at.name : sec[0].name;
        if (sec.size() > 1) {
            const std::vector<audio::SplitPoint> pts = audio::split_points(sec, r.M, r.T, r.work, r.tmap);
            if (!pts.empty()) {
                const int sub = audio::info(r.work).format & SF_FORMAT_SUBMASK;
                // The number is 0 before the first chapter, but file numbers start at 1. With n0 =
                // 3 and two split points the files are 3, 4 and 5.
                const int64_t n0 = std::max(at.number, 1);
                // Every chapter file is checked before the first is written.
                guard.check(audio::section_file(r.out, n0, first, titled));
                for (size_t k = 0; k < pts.size(); ++k)
                    guard.check(audio::section_file(r.out, n0 + int64_t(k) + 1, pts[k].name, titled));
                r.files = audio::write_sections(r.work, pts, first, sub, n0, titled, staged ? r.out : fs::path());
                // An empty work path means that the file was written under its final name already.
                for (auto& f : r.files) kept.push_back({&f.path, f.work.empty() ? f.path : f.work});
                // Once removed, the whole copy fails the existence test below and takes no part in
                // the later steps.
                if (!r.cfg.keep_whole()) os::remove(r.work);
            }
        }
        // With no split the whole copy is named after its chapter. An unstaged file is moved now
        // and r.work follows it; a staged one only gets its new name here and is moved by the last
        // loop.
        if (r.files.empty() && at.number != 0) {
            const fs::path named = audio::section_file(r.out, at.number, first, titled);
            guard.check(named);
            if (!staged) os::rename(r.out, named);
            r.out = named;
            if (!staged) r.work = named;
        }
    }
    const bool whole = os::exists(r.work);
    if (whole) kept.push_back({&r.out, r.work});
    if (r.x.channels != "same") {
        for (const Kept& k : kept) {
            guard.check(*k.name);
            if (audio::channels::convert(k.at, r.x.channels))
                host::out((r.x.channels == "mono" ? "Моно: " : "Стерео: ") + os::u8text(k.name->filename()));
        }
    }
    if (r.x.format != "wav") {
        const std::string fmt = r.x.format;
        host::out("Сохраняю в " + to_utf8(py::upper(from_utf8(fmt))) + "...");
        for (Kept& k : kept) {
            std::string s = os::u8text(*k.name);
            // Drops the four bytes of ".wav": "Книга.wav" becomes "Книга.mp3". The guard is asked
            // about the new name, since that is the file to be written.
            guard.check(os::u8path(s.substr(0, s.size() - 4) + "." + fmt));
            *k.name = audio::convert(k.at, fmt, *k.name);
            k.at = *k.name;
        }
    }
    // What is still a working file is finished now and takes its name.
    for (Kept& k : kept) {
        if (k.at == *k.name) continue;
        os::rename(k.at, *k.name);
        k.at = *k.name;
    }
}

}  // namespace

void chapters_stage(Run& r) {
    if (r.x.plan_only) return;
    // Empty when rendering did not set it; the clean copy is then taken to lie under its final
    // name.
    if (r.work.empty()) r.work = r.out;
    std::vector<Kept> kept;
    try {
        chapters_steps(r, kept);
    } catch (...) {
        // A failure leaves each complete WAV not yet finished under its own
        // name, as the files stood before their last step.
        for (const Kept& k : kept) {
            std::error_code ec;
            // Errors are swallowed here so that the failure which led here is the one that goes
            // on. The guard is asked again, since this too may put a file over another.
            if (k.at != *k.name && os::exists(k.at, ec) && !r.guard->refuses(*k.name)) os::rename(k.at, *k.name, ec);
        }
        throw;
    }
}

std::vector<Stage> stages() {
    return {
        {"command line", command_line_stage},
        {"settings", settings_stage},
        {"placement", placement_stage},
        {"overrides", overrides_stage},
        {"book", book_stage},
        {"recognition", recognition_stage},
        {"alignment", alignment_stage},
        {"planning", planning_stage},
        {"rendering", render_stage},
        {"chapters", chapters_stage},
        {"report", [](Run& r) { report_stage(r, planner_extra(r)); }},
    };
}

double cut_s(const audio::Ops& ops) {
    double s = 0.0;
    // A cut of 10.0 … 12.0 with 0.4 kept gives 1.6 s. One that keeps more than its length gives 0
    // and does not lessen the sum.
    for (const audio::Cut& c : ops) s += std::max(0.0, c.end - c.start - c.keep);
    return s;
}

void run_stages(Run& r, const std::vector<Stage>& list) {
    for (const Stage& s : list) s.run(r);
}

void run(Run& r) {
    // A file the run cannot read or write ends it with one Russian sentence
    // naming the file, not with the system's English words.
    try {
        run_stages(r, stages());
    } catch (const fs::filesystem_error& e) {
        throw UserError(file_failure(e));
    }
}

}  // namespace slv::pipeline
