/*
 * Packs the evidence about one place in a recording into a zip and then removes the place's
 * folder. pack reads the place record, derives a time window from it, and collects into one list
 * of named texts whatever the project files, the recognition cache and the logs hold for that
 * window. Helpers turn a missing or unreadable input into an absent value, so a gap in the
 * evidence makes the pack smaller instead of stopping it. The texts pass through hide as they are
 * written, and the clips are copied from the folder as they are. The order matters: the archive
 * must be complete before the folder is removed, and the move to the destination comes last.
 * Clock, rename, process run, memory figure and platform come through Context.
 */
#include "diagnostics/bugpack.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/py.h"
#include "base/regex.h"
#include "base/utf.h"
#include "base/zip.h"
#include "diagnostics/sysinfo.h"
#include "host/out.h"
#include "os/files.h"
#include "os/longpath.h"

namespace slv::diagnostics::bugpack {

namespace {

// pack writes this above the kept rows. The first column is the time in seconds that it filters
// by.
const char* const SPORNYE_HEADER = "t\tref\thyp\tctx\tsu\tcut\tsent\tps\tprev\twt\tpwt\n";

// Works on code points after a lossy decode, so malformed bytes do not stop the reading.
// "a\r\nb\rc" becomes "a\nb\nc".
std::string lf(std::string_view bytes) {
    ustr u = from_utf8_lossy(bytes);
    ustr out;
    out.reserve(u.size());
    for (size_t i = 0; i < u.size(); ++i) {
        if (u[i] == U'\r') {
            out += U'\n';
            // The line feed of a CRLF pair is skipped, or each Windows line end would turn into
            // two.
            if (i + 1 < u.size() && u[i + 1] == U'\n') ++i;
        } else {
            out += u[i];
        }
    }
    return to_utf8(out);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (const ustr& l : py::splitlines(from_utf8_lossy(text))) out.push_back(to_utf8(l));
    return out;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

// A number stored as text does not count: callers get nullopt and use their default or skip the
// record.
std::optional<double> number(const Value* v) {
    if (v && v->is_number()) return v->get<double>();
    return std::nullopt;
}

// The pointer leads into obj, so it holds only while obj lives and is not changed. A value that is
// not an object reads as one without the key.
const Value* member(const Value& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Like member, a pointer into the array itself; a wrong type and an index past the end both give
// null.
const Value* element(const Value& arr, size_t i) { return arr.is_array() && i < arr.size() ? &arr[i] : nullptr; }

// The value's plain text: a text as it is, null and absence as the default.
std::string plain(const Value* v, const std::string& absent = "") {
    if (!v || v->is_null()) return absent;
    if (v->is_string()) return v->get<std::string>();
    return json::dumps(*v);
}

// Decides whether a field was filled in: null, an empty text and 0 count as not filled, and the
// callers then fall back to another field or a default text.
bool set(const Value* v) {
    if (!v || v->is_null()) return false;
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    if (v->is_number()) return v->get<double>() != 0;
    return true;
}

std::string lower(const std::string& s) { return to_utf8(py::lower(from_utf8_lossy(s))); }

// The file clock may have its own epoch, so the time is converted to the system clock before it is
// cut to whole seconds.
std::int64_t mtime_of(const fs::path& p) {
    auto sys = fs::file_time_type::clock::to_sys(os::last_write_time(p));
    return std::chrono::floor<std::chrono::seconds>(sys.time_since_epoch()).count();
}

}  // namespace

Context real_context() {
    Context c;
    c.home = os::home();
    c.root = os::program_dir();
    c.now = [] { return std::int64_t(std::time(nullptr)); };
    c.rename = [](const fs::path& a, const fs::path& b) { os::rename(a, b); };
    c.run = [](const std::vector<std::string>& argv) {
        os::RunOptions o;
        // The limit keeps a hanging tool from holding up the whole pack; _system looks at
        // timed_out before it uses the output.
        o.timeout = 5;
        return os::run(argv, o);
    };
    c.total_memory = os::total_memory;
    c.platform = os::platform;
    return c;
}

// An empty file gives an empty text, while one that cannot be read gives nullopt. Most callers in
// pack fold the two together with value_or.
std::optional<std::string> _read(const fs::path& p) {
    try {
        return lf(read_file(p));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// An unreadable file, broken JSON and bad encoding all end as nullopt, so one damaged cache file
// costs its own part of the pack and no more.
std::optional<Value> _load(const fs::path& p) {
    try {
        return json::parse(read_file(p));
    } catch (const std::system_error&) {
    } catch (const json::JsonError&) {
    } catch (const UnicodeError&) {
    }
    return std::nullopt;
}

// Entries are arrays of word, start and end. A word is chosen by its start alone, both bounds
// included: one that begins before lo and runs into the window is left out.
Value _words(const Value* W, double lo, double hi) {
    Value out = Value::array();
    if (!W || !W->is_array()) return out;
    for (const Value& w : *W) {
        if (!w.is_array() || w.size() < 3 || !w[1].is_number()) continue;
        double start = w[1].get<double>();
        if (lo <= start && start <= hi) out.push_back(w);
    }
    return out;
}

std::string _fmt(const Value& tv) {
    double t = tv.is_string() ? py::to_float(tv.get<std::string>()) : tv.is_number() ? tv.get<double>() : 0.0;
    t = t > 0.0 ? t : 0.0;  // a negative time and NaN alike
    // Rounding comes before the split into parts, so a carry reaches the minutes: 59.96 becomes
    // 60.0 and prints as "1:00.0", not "0:60.0".
    t = py::py_round(t, 1);
    const std::int64_t h = std::int64_t(py::floordiv(t, 3600.0));
    const std::int64_t m = std::int64_t(py::floordiv(py::mod(t, 3600.0), 60.0));
    std::string s = py::fixed(py::mod(t, 60.0), 1);
    // Seconds take four characters, as in "05.0". So 3725.04 gives 1 hour, 2 minutes and 5.0
    // seconds, printed as "1:02:05.0"; below an hour the hour part is dropped.
    if (s.size() < 4) s.insert(0, 4 - s.size(), '0');
    if (h) return std::to_string(h) + ":" + py::zfill(std::to_string(m), 2) + ":" + s;
    return std::to_string(m) + ":" + s;
}

// Finds the paragraph that shares the most words with the sentence and returns it with up to two
// neighbours on each side. Without the book text, without words in the sentence or without a close
// enough match the result is empty.
std::string _book_part(const std::string& base, const std::string& sent) {
    auto txt = _read(u8path(base + " книга.txt"));
    if (!txt || txt->empty()) return "";
    std::vector<ustr> all = py::splitlines(from_utf8_lossy(*txt));
    std::vector<ustr> paras;
    // The first line is never taken as a paragraph, and lines that begin with // are dropped, so
    // neither can match nor appear among the neighbours.
    for (size_t i = 1; i < all.size(); ++i)
        if (py::lstrip(all[i]).rfind(U"//", 0) != 0) paras.push_back(all[i]);
    static const re::Pattern WORD("\\w+");
    std::vector<ustr> want = WORD.findall(py::lower(from_utf8_lossy(sent)));
    if (want.empty()) return "";
    size_t best = 0;
    std::optional<size_t> bi;
    for (size_t i = 0; i < paras.size(); ++i) {
        std::vector<ustr> found = WORD.findall(py::lower(paras[i]));
        std::set<ustr> ws(found.begin(), found.end());
        size_t n = 0;
        // The paragraph's words are a set but the sentence's are a list, so a word said twice in
        // the sentence scores twice wherever the paragraph has it.
        for (const ustr& w : want) n += ws.count(w);
        // Strictly greater: of equal paragraphs the earliest wins, and one with no common word is
        // never chosen.
        if (n > best) {
            best = n;
            bi = i;
        }
    }
    // At least half of the sentence's words, rounded down, must be found: 7 words need 3 hits, and
    // a single word needs 1.
    if (!bi || best < std::max<size_t>(1, want.size() / 2)) return "";
    std::vector<ustr> part;
    // The lower bound is tested before the subtraction because the index is unsigned. A match at 1
    // gives paragraphs 0 to 3.
    for (size_t i = *bi >= 2 ? *bi - 2 : 0; i <= *bi + 2 && i < paras.size(); ++i) part.push_back(paras[i]);
    return to_utf8(py::join(U"\n", part));
}

std::optional<std::string> _tail(const fs::path& p, std::size_t n) {
    std::error_code ec;
    if (!os::is_regular_file(p, ec)) return std::nullopt;
    std::ifstream f(os::long_path(p), std::ios::binary);
    if (!f) return std::nullopt;
    f.seekg(0, std::ios::end);
    std::streamoff at = f.tellg();
    if (at < 0) return std::nullopt;
    // Blocks are read from the end backwards and joined once: a log without
    // line breaks is read in linear time.
    std::vector<std::string> blocks;
    size_t total = 0, breaks = 0;
    const std::streamoff BLOCK = 1 << 16;
    for (;;) {
        // A file of 100000 bytes is read as bytes 34464 to 100000 and then 0 to 34464; the last
        // block read may be shorter than the rest.
        std::streamoff from = at > BLOCK ? at - BLOCK : 0;
        std::string block(size_t(at - from), '\0');
        f.seekg(from);
        if (!f.read(block.data(), std::streamsize(block.size()))) return std::nullopt;
        // A CRLF pair counts as two here, hence the doubled bound below: n = 100 reads on until
        // 203 such bytes are seen or the file's start is reached.
        breaks += size_t(std::count(block.begin(), block.end(), '\n') + std::count(block.begin(), block.end(), '\r'));
        total += block.size();
        blocks.push_back(std::move(block));
        at = from;
        // Enough line ends for n whole lines after a first one that may be cut.
        if (at == 0 || breaks > 2 * n + 2) break;
    }
    std::string bytes;
    bytes.reserve(total);
    // The blocks were gathered from last to first, so walking them in reverse restores the file's
    // order.
    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) bytes += *b;
    // Decoding waits until the blocks are joined: a letter of several bytes or a CRLF pair split
    // between two blocks is whole again here.
    std::vector<std::string> lines = lines_of(lf(bytes));
    // When reading stopped short of the file's start, the first line may begin in the middle and
    // is dropped.
    if (at > 0 && !lines.empty()) lines.erase(lines.begin());
    if (lines.size() > n) lines.erase(lines.begin(), lines.end() - long(n));
    return join(lines, "\n");
}

namespace {

// One code point for one: a fold that keeps positions, so a match found in
// the folded text is cut from the original at the same place.
ustr fold(const ustr& s) {
    ustr out = s;
    for (char32_t& c : out) {
        ustr l = py::lower(uview(&c, 1));
        // A letter whose lower case takes several code points stays as it is; otherwise every
        // later position would shift against the original.
        if (l.size() == 1) c = l[0];
    }
    return out;
}

// what must not be empty, or the folded search would never move forward. hide makes sure of that
// by returning early on an empty home.
ustr replace_all(const ustr& s, const ustr& what, bool fold_case) {
    if (!fold_case) return py::replace(s, what, U"~");
    const ustr fs = fold(s), fw = fold(what);
    ustr out;
    size_t at = 0;
    for (size_t i = fs.find(fw); i != ustr::npos; i = fs.find(fw, at)) {
        out.append(s, at, i - at);
        out += U'~';
        at = i + fw.size();
    }
    out.append(s, at, ustr::npos);
    return out;
}

}  // namespace

std::string hide(const std::string& s, const std::string& home_in, bool fold_case) {
    // A home that is a root ("/" when HOME is unset) would mask every path.
    if (home_in.empty() || u8path(home_in) == u8path(home_in).root_path()) return s;
    // "/home/anna/" masks as "/home/anna": "~/panel.log", not "~panel.log".
    std::string home = home_in;
    while (home.size() > 1 && (home.back() == '/' || home.back() == '\\')) home.pop_back();
    const ustr h = from_utf8_lossy(home);
    // JSON texts hold a Windows home with every backslash doubled: that form
    // goes first, before the plain one can match a part of it.
    ustr escaped;
    for (char32_t c : h) escaped += c == U'\\' ? ustr(U"\\\\") : ustr(1, c);
    // The third form is for paths written with forward slashes, such as C:/Users/me for a home of
    // C:\Users\me. Where the home has no backslash it equals the plain form, which is already
    // replaced by then.
    ustr slashed = h;
    std::replace(slashed.begin(), slashed.end(), U'\\', U'/');
    ustr out = from_utf8_lossy(s);
    if (escaped != h) out = replace_all(out, escaped, fold_case);
    out = replace_all(out, h, fold_case);
    return to_utf8(replace_all(out, slashed, fold_case));
}

// Accepts exactly 16 lowercase hex digits once the surrounding space is stripped. pack builds
// cache file names from the result, so no separator or dot can get into them.
std::optional<std::string> fingerprint(const std::string& text) {
    std::string f = to_utf8(py::strip(from_utf8_lossy(text)));
    if (f.size() != 16 || f.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    return f;
}

namespace {

std::string folder_name(const std::string& arg) {
    // Trailing separators and "." segments name the same folder: "…/12/." is "…/12".
    std::string s = arg;
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    for (;;) {
        while (!s.empty() && sep(s.back())) s.pop_back();
        if (s == ".") return "";
        // One "." segment goes per pass, and the loop then strips the separator before it:
        // "12/./." becomes "12/.", then "12".
        if (s.size() >= 2 && s.back() == '.' && sep(s[s.size() - 2])) {
            s.pop_back();
            continue;
        }
        return s;
    }
}

bool inside(const fs::path& p, const fs::path& folder) {
    std::error_code ec;
    // The weak form of canonical is needed because the archive does not exist yet when pack asks.
    const fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) return false;
    const fs::path q = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) return false;
    // Paths are compared by components, not as text, so "12.zip" beside the folder "12" is not
    // taken for something inside it.
    auto [fi, qi] = std::mismatch(f.begin(), f.end(), q.begin(), q.end());
    // The second case is a folder path ending in a separator, whose last component is empty and
    // has no partner in the other path.
    return fi == f.end() || (std::next(fi) == f.end() && fi->empty());
}

}  // namespace

// Turns both kinds of write failure into a message for the user. The throw is also what keeps pack
// from going on to remove the folder.
void write_archive(const fs::path& z, const std::string& what, const std::function<void(zip::Writer&)>& fill) {
    try {
        zip::write_atomic(z, fill);
    } catch (const zip::BadZipFile&) {
        throw UserError("Не удалось записать архив «" + u8text(z) + "»: пакет " + what + " не собран.");
    } catch (const fs::filesystem_error&) {
        throw UserError("Не удалось записать архив «" + u8text(z) + "»: пакет " + what + " не собран.");
    }
}

void move(const Context& c, const fs::path& from, const fs::path& to) {
    try {
        c.rename(from, to);
    } catch (const fs::filesystem_error& e) {
        // Rename cannot cross file systems, so that one error falls back to copying. The source is
        // removed after the copy has succeeded, and other errors go on to the caller.
        if (e.code() != std::errc::cross_device_link) throw;
        os::copy_file(from, to, fs::copy_options::overwrite_existing);
        os::remove(from);
    }
}

BugPack::BugPack(Context c) : c_(std::move(c)) {}

Value BugPack::_system() const {
    Value r = Value::object();
    const os::Platform p = c_.platform();
    r["os"] = sysinfo::os_description(p);
    r["machine"] = p.machine;
    r["processor"] = p.processor;
    unsigned cpus = std::thread::hardware_concurrency();
    // The standard library reports 0 when the number is unknown; that is written as null.
    r["cpus"] = cpus ? Value(cpus) : Value(nullptr);
    r["python"] = RUNTIME;
    try {
        auto total = c_.total_memory();
        // Caught just below, so without a memory figure the graphics card is not asked about
        // either. Both keys are then missing from the result.
        if (!total) throw std::runtime_error("no memory figure");
        // Bytes to units of 2^30 with one decimal: 34225520640 bytes give 31.9.
        r["ram_gb"] = py::py_round(double(*total) / 1073741824.0, 1);
        os::RunResult q = c_.run({"nvidia-smi", "--query-gpu=name,driver_version", "--format=csv,noheader"});
        if (!q.timed_out && q.status == 0) r["gpu"] = to_utf8(py::strip(from_utf8_lossy(lf(q.out))));
    } catch (const std::exception&) {
    }
    // Only what our linked libraries report of themselves.
    Value packages = Value::object();
    std::string sf = sf_version_string();
    if (sf.rfind("libsndfile-", 0) == 0) sf = sf.substr(11);
    if (!sf.empty()) packages["soundfile"] = sf;
    r["packages"] = packages;
    auto head = _read(c_.root / ".git" / "HEAD");
    if (!head || head->empty()) return r;
    std::string h = to_utf8(py::strip(from_utf8_lossy(*head)));
    // HEAD holds either a reference to a branch or, when detached, the commit id itself; in the
    // second case no branch is recorded.
    if (h.rfind("ref: ", 0) == 0) {
        std::string ref = h.substr(5);
        r["branch"] = ref.substr(ref.rfind('/') == std::string::npos ? 0 : ref.rfind('/') + 1);
        fs::path file = c_.root / ".git";
        // Adds the reference to the path one segment at a time: refs/heads/main leads to
        // .git/refs/heads/main, the file that holds the commit id.
        for (size_t s = 0, e = 0; e != std::string::npos; s = e + 1) {
            e = ref.find('/', s);
            file /= u8path(ref.substr(s, e == std::string::npos ? std::string::npos : e - s));
        }
        if (auto id = _read(file)) {
            std::string stripped = to_utf8(py::strip(from_utf8_lossy(*id)));
            if (!stripped.empty()) h = stripped;
        }
    }
    r["commit"] = to_utf8(from_utf8_lossy(h).substr(0, 12));
    return r;
}

std::string BugPack::pack(const std::string& folder_arg, const std::optional<std::string>& dest) const {
    // The archive's name is also built from this stripped form, so "x/12/" gives "x/12.zip" beside
    // the folder and not a file within it.
    const std::string stripped = folder_name(folder_arg);
    // The folder by its normalised name: "…/12/." cannot itself be removed.
    const fs::path folder = u8path(stripped.empty() ? folder_arg : stripped);
    const fs::path record_path = folder / u8path("место.json");
    std::error_code ec;
    // Only a place folder is packed and then removed: anything else (a
    // mistyped path, the recordings folder) is left as it is.
    if (stripped.empty() || !os::is_directory(folder, ec) || !os::exists(record_path, ec))
        throw UserError("В папке «" + folder_arg +
                        "» нет описания места (место.json): пакет для отчёта об ошибке не собран, ничего не удалено.");
    const std::string home = u8text(c_.home);
    const fs::path cache = c_.cache();

    // 1. The place record and the window.
    std::optional<Value> loaded = _load(record_path);
    // A record that cannot be parsed or is not an object is treated as empty, and the fields read
    // below take their defaults.
    Value rec = loaded && loaded->is_object() ? *loaded : Value::object();
    const Value* base_v = member(rec, "base");
    const std::string base = base_v && base_v->is_string() ? base_v->get<std::string>() : "";
    const double t = number(member(rec, "t")).value_or(0.0);
    // A missing bound and a bound of 0 both fall back to the place's own time.
    auto or_t = [&](const char* k) {
        auto v = number(member(rec, k));
        return v && *v != 0 ? *v : t;
    };
    const double rec_a = or_t("rec_a"), rec_b = or_t("rec_b");
    // With t = 100, rec_a = 95 and rec_b = 104 the window runs from 95 - AROUND to 104 + AROUND.
    // Taking min and max with t keeps the place itself inside whatever the bounds are.
    const double lo = std::min(t, rec_a) - AROUND, hi = std::max(t, rec_b) + AROUND;
    // A stretch counts when it overlaps the window at all, touching ends included; point is the
    // same test for a single moment.
    auto near = [&](double u, double v) { return v >= lo && u <= hi; };
    auto point = [&](double x) { return lo <= x && x <= hi; };

    std::vector<std::pair<std::string, std::string>> out;

    // 2. Disputed places within 90 s of the place.
    {
        std::vector<std::string> kept;
        for (const std::string& line : lines_of(_read(u8path(base + " спорные.tsv")).value_or(""))) {
            try {
                // The time is the text before the first tab, or the whole line if there is none. A
                // line that does not start with a number, such as a header, throws and is skipped.
                double x = py::to_float(line.substr(0, line.find('\t')));
                if (std::fabs(x - t) <= 3 * AROUND) kept.push_back(line);
            } catch (const py::ValueError&) {
            }
        }
        out.emplace_back("спорные рядом.tsv", SPORNYE_HEADER + join(kept, "\n") + "\n");
    }

    // 3. The program's decisions in the window.
    {
        std::optional<Value> d = _load(u8path(base + " данные.json"));
        const Value D = d && d->is_object() ? *d : Value::object();
        // Keeps whole records and tests their leading numbers: items 0 and 1 as a stretch when
        // interval is set, item 0 as a moment otherwise. A missing list gives an empty array, so
        // the key still appears in the output.
        auto records = [&](const char* key, bool interval) {
            Value kept = Value::array();
            const Value* list = member(D, key);
            if (!list || !list->is_array()) return kept;
            for (const Value& r : *list) {
                auto a = number(element(r, 0));
                if (!a) continue;
                if (interval) {
                    auto b = number(element(r, 1));
                    if (b && near(*a, *b)) kept.push_back(r);
                } else if (point(*a)) {
                    kept.push_back(r);
                }
            }
            return kept;
        };
        Value m = Value::object();
        m["окно"] = Value::array({lo, hi});
        m["ops (начало, конец, пауза, что, вид)"] = records("ops", true);
        m["звуки"] = records("sounds", true);
        m["склейки по голосу"] = records("risky", false);
        m["оговорки"] = records("slips", false);
        m["пропуски"] = records("missed", false);
        m["не вырезано, похоже на дубль"] = records("held", false);
        const Value* din = member(D, "dur_in");
        const Value* dout = member(D, "dur_out");
        m["длительность записи"] = din ? *din : Value(nullptr);
        m["длительность чистовика"] = dout ? *dout : Value(nullptr);
        out.emplace_back("решения программы рядом.json", json::dumps(m, 1));
    }

    // 4. Both recognitions and the sound islands in the window.
    if (auto fp = fingerprint(_read(u8path(base + " отпечаток.txt")).value_or(""))) {
        for (const char* kind : {"gigaam", "whisper"}) {
            std::optional<Value> W = _load(cache / u8path(*fp + "." + kind + ".json"));
            Value words = _words(W ? &*W : nullptr, lo, hi);
            // A recogniser with no words in the window gets no table, instead of one with a bare
            // heading.
            if (words.empty()) continue;
            std::string text = "начало\tконец\tслово\n";
            for (const Value& w : words) {
                // An end that is not a number is written as its plain text, and null leaves the
                // column empty.
                auto end = number(&w[2]);
                text += py::fixed(w[1].get<double>(), 2) + "\t" + (end ? py::fixed(*end, 2) : plain(&w[2])) + "\t" +
                        plain(&w[0]) + "\n";
            }
            out.emplace_back(std::string("распознано ") + kind + ".tsv", text);
        }
        std::optional<Value> islands = _load(cache / u8path(*fp + ".orphans.json"));
        if (islands && islands->is_array()) {
            Value kept = Value::array();
            for (const Value& o : *islands) {
                if (!o.is_object()) continue;
                if (near(number(member(o, "u")).value_or(0.0), number(member(o, "v")).value_or(0.0))) kept.push_back(o);
            }
            out.emplace_back("островки звука.json", json::dumps(kept));
        }
    }

    // 5. The book around the place's sentence.
    {
        const Value* sent = member(rec, "sent");
        // The sentence is preferred; the context stands in when the sentence is missing, empty or
        // not a text.
        const Value* s = set(sent) && sent->is_string() ? sent : member(rec, "ctx");
        std::string passage = _book_part(base, s && s->is_string() ? s->get<std::string>() : "");
        if (!passage.empty()) out.emplace_back("книга вокруг места.txt", passage + "\n");
    }

    // 6.-7. Summaries of the check run, the settings.
    for (const char* name : {"итог.tsv", "главы.tsv"}) {
        std::string text = _read(u8path(base + " " + name)).value_or("");
        if (!text.empty()) out.emplace_back(std::string("проверка ") + name, text);
    }
    if (std::string s = _read(c_.root / "settings.toml").value_or(""); !s.empty()) out.emplace_back("settings.toml", s);

    // 8. Log tails.
    const Value* log = member(rec, "log");
    if (log && log->is_string() && !log->get<std::string>().empty()) {
        const std::string& lp = log->get_ref<const std::string&>();
        std::string text = _tail(u8path(lp)).value_or("");
        if (!text.empty()) out.emplace_back("журнал (конец).txt", text + "\n");
    }
    if (std::string text = _tail(cache / u8path("ошибка панели.txt")).value_or(""); !text.empty())
        out.emplace_back("ошибка панели (конец).txt", text + "\n");

    // 9. Machine facts.
    out.emplace_back("система.json", json::dumps(_system(), 1));

    // 10. The clips: regular files of the folder itself.
    std::vector<std::string> clips;
    for (const os::Entry& e : os::list(folder)) {
        if (e.type != fs::file_type::regular) continue;
        std::u8string n8 = e.path.filename().u8string();
        std::string name(n8.begin(), n8.end());
        // The ending is compared in lower case, so "A.WAV" is taken too, while the list keeps the
        // name as it is on disk.
        std::string low = lower(name);
        if (low.size() >= 4 && low.compare(low.size() - 4, 4, ".wav") == 0) clips.push_back(name);
    }
    // Directory order is not fixed; sorting makes the archive and the README list come out the
    // same each time.
    std::sort(clips.begin(), clips.end());

    // 11. README.
    {
        // The names are collected before README.txt joins the list, so it does not name itself.
        // The place record is added by hand because it is written to the archive separately.
        std::vector<std::string> names;
        for (auto& [n, _] : out) names.push_back(n);
        std::sort(names.begin(), names.end());
        std::vector<std::string> files = clips;
        files.insert(files.end(), names.begin(), names.end());
        files.push_back("место.json");
        auto val = [&](const char* k, const std::string& absent = "") { return plain(member(rec, k), absent); };
        auto val_set = [&](const char* k, const std::string& dflt) {
            const Value* v = member(rec, k);
            return set(v) ? plain(v) : dflt;
        };
        auto place_time = [&](const char* k) {
            const Value* v = member(rec, k);
            return set(v) && v->is_number() ? _fmt(*v) : _fmt(Value(t));
        };
        static const re::Pattern MARKS("[⟦⟧]");
        // With no previous sentence the joined text starts with a space, which the strip removes
        // before the marks are taken out.
        std::string sentence =
            to_utf8(MARKS.sub(U"", py::strip(from_utf8_lossy(val("prev") + " " + val("sent")))));
        std::vector<std::string> lines = {
            "Селварин: ошибка из правок",
            "Версия: " + val("version", "?"),
            "Место: " + _fmt(Value(t)) + " по проверенной записи; звук " + place_time("rec_a") + " – " +
                place_time("rec_b"),
            "В книге: «" + val("ref") + "», услышано: «" + val("hyp") + "», решение чтеца: " +
                val_set("status", "не решено"),
            "Предложение: " + sentence,
            "",
            "Комментарий чтеца:",
            val_set("comment", "(нет)"),
            "",
            "Файлы: " + join(files, ", "),
        };
        out.emplace_back("README.txt", join(lines, "\n") + "\n");
    }

    // 12.-13. The archive, whole under its final name; never inside the
    // folder, which goes once the archive is whole.
    const fs::path z = u8path(stripped + ".zip");
    // A folder given as ".." shows the need: its archive would be "...zip" in the current
    // directory, which lies inside "..". The test runs before anything is written.
    if (inside(z, folder))
        throw UserError("Архив «" + u8text(z) + "» оказался бы внутри папки «" + folder_arg +
                        "», которую пакет удаляет: пакет для отчёта об ошибке не собран, ничего не удалено.");
    const std::int64_t now = c_.now();
    write_archive(z, "для отчёта об ошибке", [&](zip::Writer& w) {
        // Masking happens here, at the last step, so the texts collected above still hold real
        // paths until they enter the archive.
        for (auto& [name, text] : out) w.add(name, hide(text, home), zip::Method::deflate, now);
        w.add("место.json", hide(json::dumps(rec, 1), home), zip::Method::deflate, now);
        for (const auto& clip : clips) {
            fs::path src = folder / u8path(clip);
            // Clips keep their own modification time, while the generated texts share the single
            // time taken above.
            w.add_file(clip, src, zip::Method::deflate, mtime_of(src));
        }
    });

    // 14. The place folder goes once the archive is whole.
    os::remove_all(folder, ec);

    // 15. Into DEST.
    fs::path final_path = z;
    // An empty destination means the same as none: the archive stays beside the place where the
    // folder was.
    if (dest && !dest->empty()) {
        const fs::path d = u8path(*dest);
        std::error_code dec;
        os::create_directories(d, dec);
        // The folder is already gone by now, so the message tells the user where the finished
        // archive lies.
        if (dec || !os::is_directory(d, dec))
            throw UserError("Не удалось создать папку «" + *dest + "»: пакет для отчёта об ошибке остался в «" +
                            u8text(z) + "».");
        fs::path to = d / z.filename();
        // The archive first lands under a temporary name beside its target, since the move may be
        // a slow copy between disks. The rename that follows stays in one directory, so the final
        // name does not appear on a half-copied file.
        const fs::path part = temp_beside(to);
        move(c_, z, part);
        c_.rename(part, to);
        final_path = to;
    }
    host::out(u8text(final_path), true);
    return u8text(final_path);
}

std::string pack(const std::string& folder, const std::optional<std::string>& dest) {
    return BugPack().pack(folder, dest);
}

}  // namespace slv::diagnostics::bugpack
