/*
 * Scans a book's paragraphs for signs of damage and gathers samples under five kinds. A first pass
 * counts short unfinished lines, because a repeat shows only once the whole book has been counted.
 * A second pass tests each non-empty paragraph, looking at its successor for broken sentences, and
 * files hits through one lambda. A last loop sets the counts before cutting the lists.
 */
#include "book/suspects.h"

#include <algorithm>
#include <map>

#include "base/py.h"
#include "base/regex.h"
#include "book/steps.h"

namespace slv::book {

namespace {

const re::Pattern& ODD() {
    static const re::Pattern p("[*†‡■□●◆▪•©®™_|~<>=^]");
    return p;
}

ustr sample(uview entry) {
    ustr s = py::join(U" ", py::split(entry));
    if (s.size() > 110) s.resize(110);
    return s;
}

// t from `before` characters ahead of [a, b) to `after` characters past it.
ustr around(const ustr& t, size_t a, size_t b) {
    // Positions are unsigned, so a match nearer than 30 characters to the start must not be
    // subtracted from.
    size_t from = a > 30 ? a - 30 : 0;
    size_t to = std::min(t.size(), b + 30);
    return t.substr(from, to - from);
}

ustr words(const std::vector<ustr>& w, size_t from, size_t to) {
    return py::join(U" ", std::vector<ustr>(w.begin() + long(from), w.begin() + long(to)));
}

}  // namespace

std::vector<Suspect> suspects(const text::Paras& paras, size_t per_kind) {
    static const re::Pattern end_mark("[.!?…]$");
    // ё stands apart because it lies outside the а-я range.
    static const re::Pattern ru_start("[а-яё]");
    static const re::Pattern digits_only(R"([\d\s\-–—.]+)");
    // "в 1812 году" matches; "было 12345 штук" does not, as the space must follow at most four
    // digits.
    static const re::Pattern stray(R"((?<=[а-яё,] )\d{1,4}(?= [а-яё]))");
    static const re::Pattern brackets(R"(\(([^()]{3,200})\))");

    std::map<ustr, int> shorts;
    // Headings add to these counts too, though only plain paragraphs are reported as repeats.
    for (const auto& p : paras)
        if (py::split(p.text).size() <= 4 && !end_mark.search(p.text)) ++shorts[py::lower(py::strip(p.text))];

    std::vector<Suspect> out;
    auto add = [&](const char32_t* kind, uview entry) {
        auto it = std::find_if(out.begin(), out.end(), [&](const Suspect& s) { return s.kind == kind; });
        if (it == out.end()) it = out.insert(out.end(), Suspect{kind, 0, {}});
        it->samples.push_back(sample(entry));
    };

    for (size_t i = 0; i < paras.size(); ++i) {
        const auto& p = paras[i];
        ustr t = py::strip(p.text);
        if (t.empty()) continue;
        const text::Para* next = i + 1 < paras.size() ? &paras[i + 1] : nullptr;
        ustr nx = next ? py::strip(next->text) : ustr();

        // A non-empty nx implies that next is not null, so this order of tests protects the
        // dereference.
        if (!p.heading && !nx.empty() && !next->heading && END_CHARS.find(t.back()) == uview::npos &&
            ru_start.match(nx)) {
            auto a = py::split(t), b = py::split(nx);
            add(U"обрыв", words(a, a.size() > 5 ? a.size() - 5 : 0, a.size()) + U" ⏎ " +
                              words(b, 0, std::min<size_t>(5, b.size())));
        }
        if (digits_only.fullmatch(t)) add(U"номер", t);
        for (const auto& m : stray.finditer(t)) add(U"номер", around(t, size_t(m.start()), size_t(m.end())));
        for (const auto& m : brackets.finditer(t)) {
            ustr inner = m.str(1);
            if (py::split(inner).size() >= 3) add(U"скобки", U"(" + inner + U")");
        }
        // One search, so a paragraph gives at most one entry of this kind.
        if (auto m = ODD().search(t)) add(U"знаки", around(t, size_t(m->start()), size_t(m->end())));
        if (!p.heading && shorts[py::lower(t)] >= 3) add(U"повтор", t);
    }

    for (auto& s : out) {
        // Spellings that differ only in case share a count but remain separate samples.
        if (s.kind == U"повтор") {
            std::vector<ustr> seen;
            for (auto& x : s.samples)
                if (std::find(seen.begin(), seen.end(), x) == seen.end()) seen.push_back(x);
            s.samples = std::move(seen);
        }
        // Counted after removing duplicates and before the cut to per_kind.
        s.count = s.samples.size();
        if (s.samples.size() > per_kind) s.samples.resize(per_kind);
    }
    return out;
}

}  // namespace slv::book
