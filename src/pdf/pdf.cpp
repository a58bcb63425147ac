/*
 * Turns a PDF's text layer into tab-separated rows of page index, edges, height and text. Each
 * page's codes become a string that is cut into spans, measured by the glyph boxes and only then
 * cleaned, because string positions and box indices must agree until the measuring is done. Pages
 * may be read on several threads, each page filling its own slot, and are joined in page order
 * afterwards.
 */
#include "pdf/pdf.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "base/py.h"
#include "base/uchar.h"
#include "host/winpath.h"

namespace slv::pdf {

Document _open(const std::string& path) { return Document::open(host::winpath::native(path)); }

ustr _chars(const TextPage& tp) {
    ustr s;
    int n = tp.count();
    if (n < 1) return s;
    s.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        char32_t c = tp.code(i);
        // A zero code becomes a space instead of being dropped, so positions here still match the
        // boxes.
        s.push_back(c == 0 ? U' ' : c);
    }
    return s;
}

ustr _text(uview s) {
    bool any = false;
    for (char32_t c : s) any = any || is_surrogate(c);
    if (!any) return ustr(s);
    ustr out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // Hex D83D and DE00 give 10000 + F400 + 200 = 1F600. Joining shortens the string, so
            // its positions no longer fit the boxes.
            out.push_back(0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else if (!is_surrogate(c) && c != 0xFFFD) {
            out.push_back(c);
        }
    }
    return out;
}

Box _box(const Page& page) {
    Rect r = page.crop_box();
    double w = r.right - r.left, h = r.top - r.bottom;
    return Box{r.left, r.bottom, w == 0 ? 1 : w, h == 0 ? 1 : h};
}

std::vector<Span> _lines(const TextPage&, uview s) {
    std::vector<Span> out;
    int a = 0;
    int n = static_cast<int>(s.size());
    for (int i = 0; i <= n; ++i) {
        // A line break assumed past the end closes a last line that has none. In "ab\r\n" the \r
        // closes span 0 to 2 and the \n adds nothing, as i equals a.
        char32_t c = i == n ? U'\n' : s[static_cast<size_t>(i)];
        if (c == U'\r' || c == U'\n') {
            if (i > a) out.emplace_back(a, i);
            a = i + 1;
        } else if (c == 0x0002) {
            // The character stays inside the span it ends, so that page_rows can turn it into a
            // hyphen.
            out.emplace_back(a, i + 1);
            a = i + 1;
        }
    }
    return out;
}

std::optional<Rect> _ink(const TextPage& tp, uview s, int a, int b) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    Rect r{INF, INF, -INF, -INF};
    for (int i = a; i < b; ++i) {
        if (uchar::isspace(s[static_cast<size_t>(i)])) continue;
        Rect c = tp.loose_box(i);
        if (c.right <= c.left) continue;
        r.left = std::min(r.left, c.left);
        r.bottom = std::min(r.bottom, c.bottom);
        r.right = std::max(r.right, c.right);
        r.top = std::max(r.top, c.top);
    }
    if (r.left == INF) return std::nullopt;
    return r;
}

// The last number is the height, not the top edge: ink from 700 to 712 gives 700.0 and 12.0.
ustr row_of(int page, const Rect& ink, uview text) {
    std::string head = std::to_string(page) + "\t" + py::fixed(ink.left, 1) + "\t" + py::fixed(ink.right, 1) +
                       "\t" + py::fixed(ink.bottom, 1) + "\t" + py::fixed(ink.top - ink.bottom, 1) + "\t";
    return U(head) + ustr(text);
}

int after_raised_mark(const TextPage& tp, uview s, int a, int b) {
    int i = a;
    while (i < b && s[size_t(i)] >= U'0' && s[size_t(i)] <= U'9') ++i;
    if (i == a || i - a > 3) return a;
    int k = i;
    while (k < b && uchar::isspace(s[size_t(k)])) ++k;
    // Digits alone have no letters to be compared with.
    if (k == b) return a;
    std::optional<Rect> mark = _ink(tp, s, a, i), rest = _ink(tp, s, k, b);
    if (!mark || !rest) return a;
    // With letters 10 high from 100, a mark 6 high standing at 103 passes, being under 8.5 high
    // and above 101.5.
    const double h = rest->top - rest->bottom;
    // Smaller than the letters after it and standing above their line.
    bool raised = mark->top - mark->bottom < 0.85 * h && mark->bottom > rest->bottom + 0.15 * h;
    return raised ? k : a;
}

std::vector<ustr> page_rows(int page, const TextPage& tp) {
    std::vector<ustr> rows;
    ustr s = _chars(tp);
    for (auto [a, b] : _lines(tp, s)) {
        std::optional<Rect> r = _ink(tp, s, a, b);
        // A note's first line opens with its mark set small and raised: the
        // line is as high as its letters, like the note's other lines.
        if (int k = after_raised_mark(tp, s, a, b); r && k > a) {
            // Holds a value whenever k > a, since after_raised_mark has measured the same span.
            // The left edge still includes the mark.
            std::optional<Rect> letters = _ink(tp, s, k, b);
            r->bottom = letters->bottom;
            r->top = letters->top;
        }
        ustr t = _text(uview(s).substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
        for (char32_t& c : t)
            if (c == 0x0002) c = U'-';
        t = py::strip(t);
        if (r && !t.empty()) rows.push_back(row_of(page, *r, t));
    }
    return rows;
}

std::vector<ustr> lines(const std::string& path) {
    Document doc = _open(path);
    int n = doc.page_count();
    // A thread for every 16 pages, up to the cores (at most 8): a short file
    // is not worth opening again.
    int cores = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    // Sized before the threads start, so each page has its own element and no lock is needed.
    std::vector<std::vector<ustr>> pages(static_cast<size_t>(n));
    // 40 pages ask for two threads; for 15 the quotient 0 is raised to 1, the calling thread
    // alone.
    doc.each_text(std::clamp(n / 16, 1, cores),
                  [&](int i, TextPage&& tp) { pages[static_cast<size_t>(i)] = page_rows(i, tp); });
    size_t total = 0;
    for (const auto& p : pages) total += p.size();
    std::vector<ustr> rows;
    rows.reserve(total);
    for (auto& p : pages)
        for (ustr& r : p) rows.push_back(std::move(r));
    return rows;
}

}  // namespace slv::pdf
