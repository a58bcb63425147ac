/*
 * Reads a Roman numeral in two steps: a pattern checks its form, then a sum over the letters gives
 * the value.
 */
#include "text/roman.h"

#include "base/regex.h"

namespace slv::text {

namespace {

const re::Pattern& _ROMAN() {
    // The three groups may each be empty, so the look-ahead demands a first letter; otherwise ""
    // and "." would pass.
    static const re::Pattern p("^(?=[IVXLC])(C{0,3})(XC|XL|L?X{0,3})(IX|IV|V?I{0,3})\\.?$");
    return p;
}

int value(char32_t c) {
    switch (c) {
        case U'I': return 1;
        case U'V': return 5;
        case U'X': return 10;
        case U'L': return 50;
        case U'C': return 100;
        default: return 0;
    }
}

}  // namespace

std::optional<int> roman(uview s) {
    // "$" also matches before a final line feed; the whole text must be the numeral.
    if (!s.empty() && s.back() == U'\n') return std::nullopt;
    if (!_ROMAN().search(s)) return std::nullopt;
    if (!s.empty() && s.back() == U'.') s.remove_suffix(1);
    int sum = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        int v = value(s[i]);
        // A letter before a larger one is subtracted: "XIV" gives 10 - 1 + 5 = 14.
        if (i + 1 < s.size() && v < value(s[i + 1]))
            sum -= v;
        else
            sum += v;
    }
    return sum;
}

}  // namespace slv::text
