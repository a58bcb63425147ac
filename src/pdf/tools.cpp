/*
 * Serves four PDF commands: drawing pages as PNG files, locating a phrase, listing the words of
 * one page and printing the book's text rows. The text commands share one path: a page's
 * characters are cut into runs of letters, compared in a normalized form, and the matching
 * positions are turned into boxes given as fractions of the page as seen on screen. Positions
 * always refer to the page's own characters, so normalized text carries a map back to them.
 * Commands enter through the argument dispatcher at the end, which checks the paths before any
 * document is opened.
 */
#include "pdf/tools.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/errors.h"
#include "base/filecheck.h"
#include "base/files.h"
#include "base/py.h"
#include "base/uchar.h"
#include "host/out.h"
#include "os/files.h"
#include "os/os.h"

namespace slv::pdf {

namespace fs = std::filesystem;

namespace {

// A letter: "[^\W\d_]" (letters, and numbers that are not decimal digits).
bool letter(char32_t c) { return uchar::isword(c) && !uchar::isdecimal(c) && c != U'_'; }

// The runs of letters of t, as (start, end) positions.
std::vector<Span> runs(uview t) {
    std::vector<Span> out;
    int n = static_cast<int>(t.size());
    for (int i = 0; i < n;) {
        if (!letter(t[size_t(i)])) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && letter(t[size_t(j)])) ++j;
        // The end is exclusive, and digits, underscores and punctuation part words: "ab1cd" gives
        // (0, 2) and (3, 5).
        out.emplace_back(i, j);
        i = j;
    }
    return out;
}

// A box given from the top-left of the unturned page, as seen on the page
// turned clockwise by `rotation` degrees.
SpanBox turn(const SpanBox& b, int rotation) {
    // A quarter turn swaps width and height: at 90 degrees {0.1, 0.2, 0.3, 0.4} becomes {0.4, 0.1,
    // 0.4, 0.3}. Any value but 90, 180 and 270 leaves the box as it is.
    switch (rotation) {
        case 90: return {1 - b.y - b.h, b.x, b.h, b.w};
        case 180: return {1 - b.x - b.w, 1 - b.y - b.h, b.w, b.h};
        case 270: return {b.y, 1 - b.x - b.w, b.h, b.w};
        default: return b;
    }
}

// PDF heights grow upwards while the result counts down from the top edge, hence the subtraction
// from the box's top: with bottom 0 and height 600, a rectangle whose top is 540 gets y = 0.1.
SpanBox fractions(const Rect& r, const Box& box) {
    return {(r.left - box.left) / box.width, (box.bottom + box.height - r.top) / box.height,
            (r.right - r.left) / box.width, (r.top - r.bottom) / box.height};
}

// The file written in text mode, made only now and whole: a temporary name
// beside it, then one rename.
// Failures name the file itself, not its temporary name.
void write_whole(const fs::path& p, const std::string& data) {
    try {
        write_atomic(p, data);
    } catch (const fs::filesystem_error& e) {
        // An error naming two paths, as a failed rename does, passes unchanged; one with a single
        // path is rebuilt around p with the same error code.
        if (!e.path2().empty()) throw;
        throw fs::filesystem_error("cannot write", p, e.code());
    }
}

void write_text_file(const std::string& out, const ustr& text) { write_whole(os::u8path(out), text_mode(to_utf8(text))); }

void write_plain(const fs::path& p, const std::string& data) {
    try {
        write_whole(p, data);
    } catch (const fs::filesystem_error& e) {
        // The control panel shows this to the narrator: the file and the reason in Russian.
        throw FileFailure(e);
    }
}

}  // namespace

// Returns the lower-case text with ё folded to е, and for each of its positions the index in s of
// the character it came from.
std::pair<ustr, std::vector<int>> _norm_mapped(uview s) {
    ustr low = py::lower(s);
    std::vector<int> from(low.size());
    if (low.size() == s.size()) {
        for (size_t i = 0; i < from.size(); ++i) from[i] = int(i);
    } else {
        // A character whose lower case is longer (U+0130): its positions all
        // point back to it, so boxes and windows stay on the page's positions.
        size_t k = 0;
        // Characters are lowered singly here only to learn their lengths; the text itself comes
        // from lowering the whole string. For "aİb" the map is 0, 1, 1, 2. The checks on k keep
        // the writes inside the map should the two lengths differ.
        for (size_t i = 0; i < s.size() && k < from.size(); ++i) {
            size_t len = py::lower(s.substr(i, 1)).size();
            for (size_t j = 0; j < len && k < from.size(); ++j) from[k++] = int(i);
        }
    }
    // The replacement is one character for one, so the map built above stays valid.
    for (char32_t& c : low)
        if (c == U'ё') c = U'е';
    return {low, from};
}

ustr _norm(uview s) { return _norm_mapped(s).first; }

std::vector<ustr> _words(uview s) {
    ustr t = _norm(s);
    std::vector<ustr> out;
    for (auto [a, b] : runs(t)) out.push_back(t.substr(size_t(a), size_t(b - a)));
    return out;
}

// Gives one box for each text line that the half-open range [a, b) touches, since a phrase may
// wrap. With lines (0, 5) and (7, 12), the range 3 to 9 is measured as 3 to 5 and 7 to 9. Parts
// without ink add nothing, so the result can be empty.
std::vector<SpanBox> _rects(const TextPage& tp, uview s, int a, int b, const Box& box, int rotation) {
    std::vector<SpanBox> out;
    for (auto [la, lb] : _lines(tp, s)) {
        int u = std::max(a, la), v = std::min(b, lb);
        if (u >= v) continue;
        if (std::optional<Rect> r = _ink(tp, s, u, v)) out.push_back(turn(fractions(*r, box), rotation));
    }
    return out;
}

int pages(const std::string& path, const std::string& dirn, long long first) {
    const fs::path dir = os::u8path(dirn);
    std::optional<Document> doc;
    int n = 0;
    try {
        doc.emplace(_open(path));
        n = doc->page_count();
    } catch (const std::bad_alloc&) {
        // Lack of memory says nothing about the PDF, so it is not recorded as an unreadable
        // document.
        throw;
    } catch (const std::exception&) {
        n = 0;
    }
    // A document that fails to open and one without pages end alike: error.txt and exit code 1.
    if (n == 0) {
        write_plain(dir / "error.txt", "error");
        return 1;
    }
    write_plain(dir / "count.txt", std::to_string(n));
    // The requested page is 1-based and clamped into the book. Drawing starts there and wraps
    // round: with 5 pages and first = 4 the order is 4, 5, 1, 2, 3.
    const int f = int(std::max<long long>(0, std::min<long long>(first - 1, n - 1)));
    for (int k = 0; k < n; ++k) {
        int i = (f + k) % n;
        fs::path out = dir / os::u8path(std::to_string(i + 1) + ".png");
        // Pages already drawn are kept, so a repeated run only fills the gaps.
        if (os::exists(out)) continue;
        try {
            Page p = doc->load_page(i);
            Box b = _box(p);
            Rect area{b.left, b.bottom, b.left + b.width, b.bottom + b.height};
            std::string png = p.render(area, 1400 / b.width, MAX_SIDE, MAX_PIXELS);
            write_atomic(out, png, fs::path(out) += ".tmp");
        } catch (const std::bad_alloc&) {
            // A page that fails is reported and the loop goes on; the exit code stays 0.
            host::err("страница " + std::to_string(i + 1) + " не хватило памяти.");
        } catch (const std::exception& e) {
            host::err("страница " + std::to_string(i + 1) + " " + e.what());
        }
    }
    return 0;
}

namespace {

// The score of -1 means no hit yet; a real hit scores at least 0, even without context words.
struct Best {
    int score = -1;
    int page = 0, a = 0, b = 0;
};

// The rating of a hit: context words found in order in the 160 characters
// around it (the page text's line breaks count as characters).
int score(uview s, int a, int b, const std::vector<ustr>& ctx) {
    size_t lo = size_t(std::max(0, a - 160)), hi = std::min(s.size(), size_t(b) + 160);
    std::vector<ustr> near = _words(s.substr(lo, hi - lo));
    size_t k = 0;
    int c = 0;
    for (const ustr& w : ctx) {
        // Each search starts after the previous match, and a word not found leaves k where it was.
        // For the context "a b c" near "b a c", a and c count but b does not, giving 2.
        auto it = std::find(near.begin() + long(std::min(k, near.size())), near.end(), w);
        if (it != near.end()) {
            ++c;
            k = size_t(it - near.begin()) + 1;
        }
    }
    return c;
}

// Every page read once; only the best hit so far is kept.
Best search(const Document& d, const std::vector<ustr>& ws, const std::vector<ustr>& ctx) {
    // ws must not be empty: the index of the last matched run would underflow. The caller checks
    // this.
    Best best;
    const int n = d.page_count();
    for (int p = 0; p < n; ++p) {
        TextPage tp = d.load_page(p).text();
        ustr s = _chars(tp);
        auto [t, from] = _norm_mapped(s);
        std::vector<Span> rs = runs(t);
        for (size_t i = 0; i + ws.size() <= rs.size();) {
            bool hit = true;
            for (size_t j = 0; j < ws.size() && hit; ++j)
                hit = uview(t).substr(size_t(rs[i + j].first), size_t(rs[i + j].second - rs[i + j].first)) == ws[j];
            if (!hit) {
                ++i;
                continue;
            }
            // Run positions belong to the normalized text; the map takes them back to page
            // positions. The end is the last letter's own position plus one, which keeps the range
            // half-open.
            int a = from[size_t(rs[i].first)], b = from[size_t(rs[i + ws.size() - 1].second - 1)] + 1;
            int sc = score(s, a, b, ctx);
            // The strict comparison keeps the earliest of equally rated hits.
            if (sc > best.score) best = Best{sc, p, a, b};
            // Hits do not overlap: the search resumes after the last matched word.
            i += ws.size();
        }
    }
    return best;
}

std::string fixed4(double x) { return py::fixed(x, 4); }

}  // namespace

int find(const std::string& path, const std::string& out, const std::string& target, const std::string& around) {
    Document d = _open(path);
    const std::vector<ustr> ctx = _words(from_utf8_lossy(around)), tw = _words(from_utf8_lossy(target));
    ustr rows;
    if (!tw.empty()) {
        Best best = search(d, tw, ctx);
        // When the whole phrase is nowhere in the book, its first word alone is tried.
        if (best.score < 0 && tw.size() > 1) best = search(d, {tw[0]}, ctx);
        if (best.score >= 0) {
            Page page = d.load_page(best.page);
            TextPage tp = page.text();
            ustr s = _chars(tp);
            for (const SpanBox& r : _rects(tp, s, best.a, best.b, _box(page), page.rotation()))
                rows += U(std::to_string(best.page + 1) + "\t" + fixed4(r.x) + "\t" + fixed4(r.y) + "\t" +
                          fixed4(r.w) + "\t" + fixed4(r.h) + "\n");
        }
    }
    // Written even when nothing was found, so an empty file with exit code 0 means no hit.
    write_text_file(out, rows);
    return 0;
}

int words(const std::string& path, long long page, const std::string& out, const std::string& stems) {
    Document d = _open(path);
    const std::vector<ustr> st = py::split(from_utf8_lossy(stems));
    // Checked before the conversion to int below, which relies on the page being in range.
    if (page < 1 || page > d.page_count())
        throw UserError("В PDF нет страницы " + std::to_string(page) + ": в нём " + std::to_string(d.page_count()) +
                        " стр.");
    Page p = d.load_page(int(page - 1));
    const Box box = _box(p);
    const int rotation = p.rotation();
    TextPage tp = p.text();
    ustr s = _chars(tp);
    ustr rows;
    // Runs are taken from the raw characters, so a and b index the page directly and need no map.
    for (auto [a, b] : runs(s)) {
        ustr word = s.substr(size_t(a), size_t(b - a));
        ustr norm = _norm(word);
        // The word is normalized but the stems are compared as given, so they must be lower case
        // and spelled with е.
        bool qualifies = std::any_of(st.begin(), st.end(), [&](const ustr& stem) { return norm.rfind(stem, 0) == 0; });
        std::vector<SpanBox> r;
        if (qualifies) r = _rects(tp, s, a, b, box, rotation);
        rows += word;
        // A qualifying word's row continues with its box and then an x:width pair for each
        // character, separated by commas. Only the first box is used when a word spans several
        // lines.
        if (!r.empty()) {
            rows += U("\t" + fixed4(r[0].x) + "\t" + fixed4(r[0].y) + "\t" + fixed4(r[0].w) + "\t" + fixed4(r[0].h) + "\t");
            for (int i = a; i < b; ++i) {
                Rect l = tp.loose_box(i);
                double x = (l.left - box.left) / box.width, w = std::max(l.right - l.left, 0.0) / box.width;
                // On a turned page the horizontal extent comes from the other axis, so the whole
                // character box has to be turned first.
                if (rotation) {
                    SpanBox t = turn(fractions(l, box), rotation);
                    x = t.x;
                    w = std::max(t.w, 0.0);
                }
                if (i > a) rows += U",";
                rows += U(fixed4(x) + ":" + fixed4(w));
            }
        }
        rows += U"\n";
    }
    write_text_file(out, rows);
    return 0;
}

namespace {

// A whole number: an optional sign and digits, blanks around.
long long whole_number(const std::string& arg, const char* what) {
    ustr t = py::strip(from_utf8_lossy(arg));
    size_t i = !t.empty() && (t[0] == U'+' || t[0] == U'-') ? 1 : 0;
    // A lone sign fails because no digit follows it; " +7 " reads as 7.
    bool ok = i < t.size() && std::all_of(t.begin() + long(i), t.end(), [](char32_t c) { return uchar::isdecimal(c); });
    if (!ok) throw UserError(std::string(what) + " должен быть целым числом, а дано «" + arg + "».");
    return py::to_int(t);
}

// n counts the command itself, and a must hold at least that.
void need(const std::vector<std::string>& a, size_t n, const char* form) {
    if (a.size() < n) throw UserError("Команде " + a[0] + " не хватает аргументов: " + form + ".");
}

}  // namespace

namespace {

int run_cli(const std::vector<std::string>& a) {
    const std::string cmd = a.empty() ? std::string() : a[0];
    // A device given for the PDF is never opened (the reader would wait on
    // it for ever); a result file must not replace a device or a folder.
    if (a.size() > 1) check_input(os::u8path(a[1]));
    if (cmd == "--pdf-pages") {
        need(a, 3, "нужны PDF, папка и, по желанию, первая страница");
        long long first = a.size() > 3 ? whole_number(a[3], "Номер первой страницы") : 1;
        return pages(a[1], a[2], first);
    }
    if (cmd == "--pdf-find") {
        need(a, 5, "нужны PDF, файл ответа, фраза и её окружение");
        check_output(os::u8path(a[2]));
        return find(a[1], a[2], a[3], a[4]);
    }
    if (cmd == "--pdf-words") {
        need(a, 4, "нужны PDF, номер страницы, файл ответа и, по желанию, начала слов");
        long long page = whole_number(a[2], "Номер страницы");
        check_output(os::u8path(a[3]));
        return words(a[1], page, a[3], a.size() > 4 ? a[4] : std::string());
    }
    if (cmd == "--pdf-lines") {
        need(a, 2, "нужен PDF");
        std::vector<ustr> rows = lines(a[1]);
        host::out(py::join(U"\n", rows), true);
        return 0;
    }
    // An unknown or absent command gives exit code 2 without a message.
    return 2;
}

}  // namespace

int cli(const std::vector<std::string>& a) {
    try {
        return run_cli(a);
    } catch (const fs::filesystem_error& e) {
        // The file system's own words are English: the file and the reason in Russian.
        throw FileFailure(e);
    }
}

}  // namespace slv::pdf
