#include "pdf/rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/errors.h"
#include "base/py.h"
#include "base/regex.h"
#include "base/uchar.h"
#include "text/paragraph.h"

namespace slv::pdf {

size_t PdfLineHash::operator()(const PdfLine& l) const {
    auto bits = [](double x) {
        if (x == 0) x = 0;  // -0.0 and 0.0 are one key
        std::uint64_t u;
        std::memcpy(&u, &x, sizeof u);
        return std::hash<std::uint64_t>()(u);
    };
    size_t h = bits(l.left);
    h = h * 1000003u ^ bits(l.height);
    return h * 1000003u ^ std::hash<ustr>()(l.text);
}

double median(std::vector<double> v, const char* what) {
    if (v.empty())
        throw UserError(std::string("В PDF не нашлось ") + what + ": текст книги разобрать не удалось.");
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::optional<double> number(uview s) {
    // The rows' own plain decimals are read directly (the same correctly
    // rounded value); anything else as float() reads it.
    if (!s.empty() && s.size() < 32) {
        char buf[32];
        bool plain = true;
        for (size_t i = 0; i < s.size() && plain; ++i) {
            char32_t c = s[i];
            plain = (c >= U'0' && c <= U'9') || c == U'.' || (c == U'-' && i == 0);
            buf[i] = char(c);
        }
        double v;
        if (plain) {
            auto [end, ec] = std::from_chars(buf, buf + s.size(), v);
            if (ec == std::errc() && end == buf + s.size()) return v;
        }
    }
    try {
        return py::to_float(s);
    } catch (const py::ValueError&) {
        return std::nullopt;
    }
}

std::optional<long long> whole(uview s) {
    try {
        return py::to_int(s);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// "[\d\s—-]+" as a whole match, asked of every line several times.
bool num(uview t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char32_t c) {
        return uchar::isdecimal(c) || uchar::isspace(c) || c == U'—' || c == U'-';
    });
}

namespace {

std::vector<ustr> fields5(uview row) { return py::split(row, U"\t", 5); }

// The words of a text (what `py::split` gives), as views, one by one.
template <class F>
void each_word(uview t, F&& f) {
    size_t i = 0, n = t.size();
    while (i < n) {
        while (i < n && uchar::isspace(t[i])) ++i;
        size_t a = i;
        while (i < n && !uchar::isspace(t[i])) ++i;
        if (i > a) f(t.substr(a, i - a));
    }
}

// The words joined by single spaces.
ustr single_spaced(uview t) {
    ustr out;
    out.reserve(t.size());
    each_word(t, [&](uview w) {
        if (!out.empty()) out.push_back(U' ');
        out.append(w);
    });
    return out;
}

ustr clean(uview raw) {
    static const re::Pattern SOFT_END("[\xc2\xad\xc2\xac]\\s*$");
    static const re::Pattern PLUS("(?<=[а-яёА-ЯЁ])\\+(?=[а-яё])");
    ustr t;
    for (char32_t c : raw) {
        if (c == 0xFFFC) continue;
        t.push_back(c == 0x10 ? U'-' : c);
    }
    // The patterns are asked only where their characters occur.
    if (t.find_first_of(U"\u00ad\u00ac") != ustr::npos) {
        t = SOFT_END.sub("-", t);
        t.erase(std::remove(t.begin(), t.end(), U'\u00ad'), t.end());
    }
    if (t.find(U'+') != ustr::npos) t = PLUS.sub("-", t);
    // A hyphen drawn as U+2010 or U+2011 breaks a word at the line end as "-" does.
    while (!t.empty() && uchar::isspace(t.back())) t.pop_back();
    if (!t.empty() && (t.back() == U'\u2010' || t.back() == U'\u2011')) t.back() = U'-';
    return _spaced(single_spaced(_undouble(t)));
}

}  // namespace

ustr _undouble(uview t) {
    static const re::Pattern PAIR_DOT("([^\\W\\d_.])\\1");
    // Nothing is doubled without two equal characters side by side.
    bool twice = false;
    for (size_t i = 0; i + 1 < t.size() && !twice; ++i) twice = t[i] == t[i + 1];
    if (!twice) return ustr(t);
    size_t total = 0;
    bool doubled = true;
    each_word(t, [&](uview w) {
        total += w.size();
        if (w.size() % 2) doubled = false;
        for (size_t i = 0; i < w.size() && doubled; i += 2) doubled = w[i] == w[i + 1];
    });
    if (total < 6) return ustr(t);
    if (doubled) {
        ustr half;
        each_word(t, [&](uview w) {
            if (!half.empty()) half.push_back(U' ');
            for (size_t i = 0; i < w.size(); i += 2) half.push_back(w[i]);
        });
        return half;
    }
    if (t.size() > 80) return ustr(t);
    size_t letters = 0;
    for (char32_t c : t) letters += uchar::isalpha(c);
    if (letters < 6) return ustr(t);
    // Matches of "([^\W\d_])\1", left to right without overlap.
    size_t pairs = 0;
    for (size_t i = 0; i + 1 < t.size();) {
        char32_t c = t[i];
        if (uchar::isword(c) && !uchar::isdecimal(c) && c != U'_' && t[i + 1] == c) {
            pairs += 2;
            i += 2;
        } else {
            ++i;
        }
    }
    if (double(pairs) >= 0.6 * double(letters)) return PAIR_DOT.sub("\\1", t);
    return ustr(t);
}

ustr _spaced(uview t) {
    static const re::Pattern RUN("(?<!\\S)(?:[^\\W\\d_] ){3,}[^\\W\\d_](?!\\S)");
    // Every letter of a run is a word of one character: four are needed.
    size_t singles = 0;
    each_word(t, [&](uview w) { singles += w.size() == 1; });
    if (singles < 4) return ustr(t);
    return RUN.sub(
        [](const re::Match& m) {
            ustr s = m.str();
            s.erase(std::remove(s.begin(), s.end(), U' '), s.end());
            return s;
        },
        t);
}

namespace {

struct SeenHash {
    size_t operator()(const std::pair<ustr, ustr>& k) const {
        return std::hash<ustr>()(k.first) * 1000003u ^ std::hash<ustr>()(k.second);
    }
};

}  // namespace

std::vector<ustr> pdf_rows(const std::vector<ustr>& rows) {
    static const re::Pattern TIGHT("[,.;:!?)»…]");
    std::vector<ustr> res;
    std::vector<ustr> prev;  // the fields of res.back()
    std::unordered_map<std::pair<ustr, ustr>, std::vector<double>, SeenHash> seen;
    for (const ustr& row : rows) {
        std::vector<ustr> f = fields5(row);
        if (f.size() != 6) {
            res.push_back(row);
            prev = std::move(f);
            continue;
        }
        ustr text = clean(f[5]);
        double y = number(f[3]).value_or(0.0);
        std::vector<double>& ys = seen[{f[0], text}];
        if (!text.empty() && std::any_of(ys.begin(), ys.end(), [&](double b) { return std::fabs(b - y) < 3; }))
            continue;
        ys.push_back(y);
        bool glue = false;
        if (prev.size() == 6 && prev[0] == f[0]) {
            std::optional<double> pb = number(prev[3]), pr = number(prev[2]), left = number(f[1]);
            if (pb && pr && left && std::fabs(*pb - y) < 1) {
                double gap = *left - *pr;
                glue = gap > -3 && gap < 6;
            }
        }
        if (glue) {
            ustr sep = TIGHT.match(text) ? U"" : U" ";
            prev[2] = f[2];
            prev[5] += sep + text;
            res.back() = py::join(U"\t", prev);
        } else {
            f[5] = std::move(text);
            res.push_back(py::join(U"\t", f));
            prev = std::move(f);
        }
    }
    return _scan_marks(res);
}

namespace {

struct Entry {
    bool parsed = false;
    ustr raw;
    long long page = 0;
    double left = 0, right = 0, bottom = 0, height = 0;
    ustr text;
    double top() const { return bottom + height; }
};

Entry parse_entry(const ustr& row) {
    Entry e;
    e.raw = row;
    std::vector<ustr> f = fields5(row);
    if (f.size() != 6) return e;
    std::optional<long long> page = whole(f[0]);
    std::optional<double> l = number(f[1]), r = number(f[2]), b = number(f[3]), h = number(f[4]);
    if (!page || !l || !r || !b || !h) return e;
    e.parsed = true;
    e.page = *page;
    e.left = *l;
    e.right = *r;
    e.bottom = *b;
    e.height = *h;
    e.text = f[5];
    return e;
}

size_t words_of(uview t) { return py::split(t).size(); }

// A drop capital that the text layer gives as a line of its own.
bool lone_capital(const Entry& e, double med, double times = 2) {
    ustr t = py::strip(e.text);
    return e.parsed && t.size() == 1 && uchar::isalpha(t[0]) && uchar::isupper(t[0]) && e.height > med * times;
}

}  // namespace

std::vector<ustr> _scan_marks(const std::vector<ustr>& rows) {
    std::vector<Entry> C;
    C.reserve(rows.size());
    std::vector<double> heights;
    for (const ustr& r : rows) {
        C.push_back(parse_entry(r));
        if (C.back().parsed) heights.push_back(C.back().height);
    }
    if (heights.empty()) return rows;
    const double med = median(heights, "строк");
    const size_t n = C.size();
    std::vector<size_t> order(n), pos(n);  // position -> entry, entry -> position
    for (size_t i = 0; i < n; ++i) order[i] = pos[i] = i;
    std::map<long long, std::vector<size_t>> on_page;  // entries of a page, input order
    for (size_t i = 0; i < n; ++i)
        if (C[i].parsed) on_page[C[i].page].push_back(i);
    std::vector<bool> gone(n, false);

    // Takes away the indent that made room for a capital: the rows after
    // position p that stand in line with each other right of `cap_left`.
    // The page's body margin: the smallest left edge of its rows of median
    // height, else `own`.
    auto margin = [&](long long page, double own) {
        double left = own;
        bool any = false;
        for (size_t k : on_page[page]) {
            if (gone[k] || std::fabs(C[k].height - med) >= med * 0.15) continue;
            if (!any || C[k].left < left) left = C[k].left;
            any = true;
        }
        return left;
    };
    auto clear_indent = [&](size_t p, long long page, double cap_left, double own_left) {
        double left = margin(page, own_left);
        std::vector<size_t> nxt;
        for (size_t q = p + 1; q <= p + 5 && q < n; ++q) {
            const Entry& e = C[order[q]];
            if (e.parsed && e.page == page && !gone[order[q]]) nxt.push_back(order[q]);
        }
        if (nxt.empty()) return;
        double ref = C[nxt[0]].left;
        for (size_t m = 0; m < nxt.size() && m < 4; ++m) {
            Entry& e = C[nxt[m]];
            if (!(std::fabs(e.left - ref) < 3 && e.left > cap_left + 15)) break;
            e.left = left;
        }
    };

    // A lone capital joins the row beside it whose top is nearest its own,
    // among the rows right of it that it spans; the rows it spans lose the
    // indent that made room for it. The capital stands higher than the
    // first line by more than a line at large sizes, so no distance bound.
    // A bitmap font's boxes are its glyphs' ink: the capital is barely
    // twice a row's height and its top lies below its first row's. Such a
    // capital spans the rows whose ink it meets, two of them at least.
    for (size_t id = 0; id < n; ++id) {
        Entry& cap = C[id];
        if (!lone_capital(cap, med, 1.5)) continue;
        const bool ink = !lone_capital(cap, med);
        auto beside = [&](size_t k) {
            return k != id && !gone[k] && !lone_capital(C[k], med) && C[k].left >= cap.right - 3 &&
                   C[k].top() > cap.bottom && (ink ? C[k].bottom < cap.top() : C[k].top() <= cap.top() + 1);
        };
        std::optional<size_t> best;
        size_t spans = 0;
        for (size_t k : on_page[cap.page])
            if (beside(k)) {
                ++spans;
                if (!best || std::fabs(C[k].top() - cap.top()) < std::fabs(C[*best].top() - cap.top())) best = k;
            }
        if (!best || (ink && spans < 2)) continue;
        // A capital that is a word of its own stands further from its line
        // than from the lines below it, by the space after it.
        Entry& row = C[*best];
        std::optional<double> inner;
        double left = margin(cap.page, cap.left);
        for (size_t k : on_page[cap.page])
            if (k != *best && beside(k) && C[k].left > cap.left + 15) {
                inner = inner ? std::min(*inner, C[k].left) : C[k].left;
                C[k].left = left;
            }
        bool word = inner && row.left - *inner > 1.5;
        row.text = py::strip(cap.text) + (word ? U" " : U"") + row.text;
        row.left = cap.left;
        gone[id] = true;
    }

    for (size_t id = 0; id < n; ++id) {
        Entry& c = C[id];
        if (!c.parsed || gone[id]) continue;
        ustr t = c.text;
        if (!(c.height > med * 2.5 && words_of(t) >= 4 && !t.empty() && uchar::isupper(t[0]) && uchar::isalpha(t[0])))
            continue;
        c.bottom = c.bottom + c.height - med;
        c.height = med;
        size_t i = pos[id], j = i;
        while (j > 0) {
            const Entry& e = C[order[j - 1]];
            if (!(e.parsed && e.page == c.page && e.bottom < c.bottom)) break;
            --j;
        }
        for (size_t q = i; q > j; --q) {
            order[q] = order[q - 1];
            pos[order[q]] = q;
        }
        order[j] = id;
        pos[id] = j;
        clear_indent(j, c.page, c.left, c.left);
    }

    std::set<size_t> drop;
    std::map<long long, std::vector<size_t>> low;
    std::vector<long long> page_order;
    for (size_t p = 0; p < n; ++p) {
        const Entry& e = C[order[p]];
        if (!e.parsed || gone[order[p]]) continue;
        auto [it, fresh] = low.try_emplace(e.page);
        if (fresh) page_order.push_back(e.page);
        it->second.push_back(p);
    }
    for (long long pg : page_order) {
        std::vector<size_t> ps = low[pg];
        if (ps.size() < 5) continue;
        std::stable_sort(ps.begin(), ps.end(),
                         [&](size_t a, size_t b) { return C[order[a]].bottom < C[order[b]].bottom; });
        const Entry& lo = C[order[ps[0]]];
        const Entry& second = C[order[ps[1]]];
        ustr t = py::strip(lo.text);
        bool digits = !t.empty() && std::all_of(t.begin(), t.end(), [](char32_t c) { return uchar::isdigit(c); });
        bool marked = std::any_of(t.begin(), t.end(), [](char32_t c) {
            return uchar::isdecimal(c) || c == U'*' || c == U'>' || c == U'$' || c == U'?';
        });
        if (second.bottom - lo.bottom > med * 1.5 && t.size() <= 4 && !digits && (t.size() <= 2 || marked))
            drop.insert(ps[0]);
    }

    std::vector<ustr> out;
    out.reserve(n);
    for (size_t p = 0; p < n; ++p) {
        const Entry& e = C[order[p]];
        if (gone[order[p]] || drop.count(p)) continue;
        if (!e.parsed) {
            out.push_back(e.raw);
            continue;
        }
        out.push_back(U(std::to_string(e.page) + "\t" + py::general(e.left) + "\t" + py::general(e.right) + "\t" +
                        py::general(e.bottom) + "\t" + py::general(e.height) + "\t") +
                      e.text);
    }
    return out;
}

namespace {

ustr head_key(uview t) {
    static const re::Pattern RUN("[\\d\\s.,:;—–-]+");
    return py::lower(py::strip(RUN.sub(" ", t)));
}

}  // namespace

std::vector<PdfLine> drop_running_heads(const std::vector<ustr>& rows, const std::vector<PdfLine>& L) {
    struct Row {
        double bottom;
        ustr text;
        std::optional<double> height;
    };
    std::map<long long, std::vector<Row>> all;
    std::vector<double> heights;
    for (const ustr& row : rows) {
        std::vector<ustr> f = py::split(row, U"\t");
        if (f.size() != 6) continue;
        ustr t = py::strip(f[5]);
        if (t.empty() || num(f[5])) continue;
        std::optional<long long> pg = whole(f[0]);
        std::optional<double> b = number(f[3]);
        if (!pg || !b) return L;
        std::optional<double> h = number(f[4]);
        if (h) heights.push_back(*h);
        all[*pg].push_back(Row{*b, t, h});
    }
    // A line set taller than the text (a chapter heading) is no running
    // head, however often its wording repeats.
    const double tall = heights.empty() ? 0 : median(heights, "строк") * 1.15;
    auto is_tall = [&](std::optional<double> h) { return !heights.empty() && h && *h > tall; };
    std::map<long long, std::vector<std::pair<double, ustr>>> pages;
    for (auto& [pg, rs] : all) {
        std::vector<std::pair<double, ustr>> keep;
        for (const Row& r : rs)
            if (!is_tall(r.height)) keep.emplace_back(r.bottom, r.text);
        if (!keep.empty()) pages[pg] = std::move(keep);
    }
    if (pages.size() < 3) return L;
    std::vector<double> steps;
    for (auto& [pg, ls] : pages) {
        std::set<double, std::greater<double>> ys;
        for (auto& [b, t] : ls) ys.insert(py::py_round(b, 1));
        for (auto it = ys.begin(); it != ys.end() && std::next(it) != ys.end(); ++it) steps.push_back(*it - *std::next(it));
    }
    if (steps.empty()) return L;
    const double step = median(steps, "строк");
    auto edges = [](const std::vector<std::pair<double, ustr>>& ls) {
        return std::pair{*std::max_element(ls.begin(), ls.end()), *std::min_element(ls.begin(), ls.end())};
    };
    std::map<ustr, std::set<long long>> edge;
    for (auto& [pg, ls] : pages) {
        std::set<double, std::greater<double>> yset;
        for (auto& [b, t] : ls) yset.insert(b);
        std::vector<double> ys(yset.begin(), yset.end());
        if (ys.size() < 3) continue;
        auto [top, bottom] = edges(ls);
        for (const auto& [y, t] : {top, bottom}) {
            double nb = y == ys[0] ? ys[1] : ys[ys.size() - 2];
            ustr k = head_key(t);
            if (t.size() <= 80 && !k.empty() && std::fabs(y - nb) > 1.4 * step) edge[k].insert(pg);
        }
    }
    const double bar = std::max(3.0, 0.08 * double(pages.size()));
    std::set<ustr> heads;
    for (auto& [k, ps] : edge)
        if (double(ps.size()) >= bar) heads.insert(k);
    if (heads.empty()) return L;
    std::set<ustr> tops;
    for (auto& [pg, ls] : pages) {
        auto [top, bottom] = edges(ls);
        for (const ustr& t : {top.second, bottom.second})
            if (heads.count(head_key(t))) tops.insert(t);
    }
    std::vector<PdfLine> out;
    for (const PdfLine& l : L)
        if (!tops.count(l.text) || (!heights.empty() && l.height > tall)) out.push_back(l);
    return out;
}

}  // namespace slv::pdf
