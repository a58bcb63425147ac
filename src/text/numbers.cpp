/*
 * Recognises Russian number words, folds runs of them into single tokens and spells chapter
 * numbers as ordinals. Folding marks each token as number or not, then cuts the list into
 * consecutive groups, with ranges taking precedence over plain runs. The ordinal side rests on one
 * table of stems: the same helper builds the forms for the alias table and the words for a chapter
 * number, so the two agree on the canonical form.
 */
#include "text/numbers.h"

#include <array>
#include <optional>

#include "base/regex.h"
#include "text/consts.h"

namespace slv::text {

namespace {

// Compiled once, on first use. The pattern is anchored at both ends, so a token must be a number
// as a whole: "сто" matches, "сто5" does not.
const re::Pattern& _NUMW() {
    static const re::Pattern p(
        "^(?:\\d+|нол\\w*|нул\\w*|один|одн(?:а|о|ого|ой|ому|им|ом|у|и|их|ими)|дв(?:а|е|ух|ум|умя)|"
        "тр(?:и|ех|ем|емя)|четыр(?:е|ех|ем|ьмя)|(?:пят|шест|сем|восем|девят|десят|одиннадцат|"
        "двенадцат|тринадцат|четырнадцат|пятнадцат|шестнадцат|семнадцат|восемнадцат|девятнадцат|"
        "двадцат|тридцат)(?:ь|и|ью)|восьм(?:и|ью)|сорок(?:а)?|девяност(?:о|а)|(?:пят|шест|сем|"
        "восем|девят)ьдесят|(?:пят|шест|сем|восем|девят)идесят(?:и|ью)?|ст(?:о|а|ам|ами|ах)|"
        "двест(?:и)|трист(?:а)|четырест(?:а)|(?:пят|шест|сем|восем|девят)(?:ьсот|исот|истам|"
        "ьюстами|истах)|(?:двух|трех|четырех)(?:сот|стам|стами|стах)|двумстам|тысяч\\w*|"
        "миллион\\w*|миллиард\\w*|полтор(?:а|ы|ораста)|(?:перв|втор|четверт|пят|шест|седьм|восьм|"
        "девят|десят|одиннадцат|двенадцат|тринадцат|четырнадцат|пятнадцат|шестнадцат|семнадцат|"
        "восемнадцат|девятнадцат|двадцат|тридцат|сороков|пятидесят|шестидесят|семидесят|"
        "восьмидесят|девяност|сот|двухсот|трехсот|четырехсот|пятисот|шестисот|семисот|"
        "восьмисот|девятисот|тысячн|миллионн)(?:ый|ий|ой|ая|ое|ую|ого|ому|ым|ом|ые|ых|ыми|ей|ью|"
        "ье|ья|ьего|ьей|ьему|ьим|ьих)|трет(?:ий|ья|ье|ью|ьего|ьей|ьему|ьим|ьем|ьи|ьих))$");
    return p;
}

// Cardinals 1 to 19, stored at index n - 1.
constexpr std::array<u32string_view, 19> _CARD = {
    U"один",       U"два",         U"три",        U"четыре",       U"пять",
    U"шесть",      U"семь",        U"восемь",     U"девять",       U"десять",
    U"одиннадцать", U"двенадцать", U"тринадцать", U"четырнадцать", U"пятнадцать",
    U"шестнадцать", U"семнадцать", U"восемнадцать", U"девятнадцать",
};

// Holds 100 as well, so that the cardinal "сто" is found for the ordinal of 100.
constexpr std::array<std::pair<int, u32string_view>, 9> _TENS = {{
    {20, U"двадцать"}, {30, U"тридцать"}, {40, U"сорок"}, {50, U"пятьдесят"},
    {60, U"шестьдесят"}, {70, U"семьдесят"}, {80, U"восемьдесят"}, {90, U"девяносто"},
    {100, U"сто"},
}};

// Numbers whose ordinal is a single word. Each stem takes the endings below; a number under 100
// that is absent here is read as tens plus a unit.
constexpr std::array<std::pair<int, u32string_view>, 28> _ORD = {{
    {1, U"перв"},          {2, U"втор"},          {3, U"трет"},         {4, U"четверт"},
    {5, U"пят"},           {6, U"шест"},          {7, U"седьм"},        {8, U"восьм"},
    {9, U"девят"},         {10, U"десят"},        {11, U"одиннадцат"},  {12, U"двенадцат"},
    {13, U"тринадцат"},    {14, U"четырнадцат"},  {15, U"пятнадцат"},   {16, U"шестнадцат"},
    {17, U"семнадцат"},    {18, U"восемнадцат"},  {19, U"девятнадцат"}, {20, U"двадцат"},
    {30, U"тридцат"},      {40, U"сороков"},      {50, U"пятидесят"},   {60, U"шестидесят"},
    {70, U"семидесят"},    {80, U"восьмидесят"},  {90, U"девяност"},    {100, U"сот"},
}};

// The first ending makes the canonical form, so "ая" must stay in front; the order of the others
// does not matter.
constexpr std::array<u32string_view, 10> HARD = {U"ая", U"ый", U"ой", U"ое", U"ую",
                                                 U"ого", U"ому", U"ым", U"ом", U"ей"};
// Endings for "трет" alone, again with the canonical one first: "трет" + "ья" gives "третья".
constexpr std::array<u32string_view, 8> SOFT = {U"ья", U"ий", U"ье", U"ью",
                                                U"ьего", U"ьей", U"ьему", U"ьим"};

// An empty result means that n has no one-word ordinal; number_words relies on this to choose
// between one word and two.
u32string_view ord_stem(long long n) {
    for (auto [k, v] : _ORD)
        if (k == n) return v;
    return {};
}

u32string_view tens(long long n) {
    for (auto [k, v] : _TENS)
        if (k == n) return v;
    return {};
}

// Gender and case forms of the small cardinals that the cardinal tables lack.
std::vector<u32string_view> extra_forms(int n) {
    switch (n) {
        case 1: return {U"одна", U"одно", U"одного", U"одной"};
        case 2: return {U"две", U"двух"};
        case 3: return {U"трех"};
        case 4: return {U"четырех"};
        default: return {};
    }
}

// The canonical ordinal form of n (a key of _ORD) and all its spoken forms.
std::pair<ustr, std::set<ustr>> _num_forms(int n) {
    // n must be a key of _ORD: another value would give an empty stem, and one below 1 would index
    // before the start of _CARD.
    ustr stem(ord_stem(n));
    bool soft = stem == U"трет";
    std::set<ustr> forms;
    ustr canonical;
    auto add_endings = [&](const auto& endings) {
        // Only endings[0] sets the canonical form, while the loop below adds every ending, that
        // one included.
        canonical = stem + ustr(endings[0]);
        for (u32string_view e : endings) forms.insert(stem + ustr(e));
    };
    if (soft)
        add_endings(SOFT);
    else
        add_endings(HARD);
    // A narrator may read the number as a cardinal, so "пять" stands beside "пятая".
    forms.insert(ustr(n < 20 ? _CARD[n - 1] : tens(n)));
    for (u32string_view e : extra_forms(n)) forms.insert(ustr(e));
    return {canonical, forms};
}

// The position just after a number range starting at i ("от 5 до 10",
// "5 до 10"), or nothing; num[k] tells whether toks[k] is a number.
std::optional<size_t> _range_end(const std::vector<ustr>& toks, const std::vector<char>& num,
                                 size_t i) {
    // The opening preposition is optional; a marks where the first number must begin.
    size_t k = contains(_RANGE_FROM, toks[i]) ? i + 1 : i;
    size_t a = k;
    while (k < toks.size() && num[k]) ++k;
    // Fails when there is no first number, as in "с ним по 5", or when no range word follows it.
    if (k == a || k == toks.size() || !contains(_RANGE_TO, toks[k])) return std::nullopt;
    size_t b = ++k;
    while (k < toks.size() && num[k]) ++k;
    // At least one number must follow the range word, so "с 5 по" is no range and its 5 folds
    // alone.
    if (k > b) return k;
    return std::nullopt;
}

}  // namespace

// FOREIGN is ruled out before the pattern is tried, so the marker cannot count as a number.
bool is_num(uview t) { return t != FOREIGN && _NUMW().match(t).has_value(); }

// Built on the first call and shared afterwards; the returned reference stays valid until the
// program's static objects are destroyed.
const std::map<ustr, std::set<ustr>, std::less<>>& NUM_ALIAS() {
    static const auto table = [] {
        std::map<ustr, std::set<ustr>, std::less<>> m;
        for (auto [n, stem] : _ORD) {
            auto [canonical, forms] = _num_forms(n);
            m[canonical].insert(forms.begin(), forms.end());
        }
        return m;
    }();
    return table;
}

std::vector<ustr> number_words(long long n) {
    // Zero, negative numbers and those from 200 up come back as one token of digits.
    if (!(0 < n && n < 200)) return {from_utf8(std::to_string(n))};
    std::vector<ustr> out;
    // Strictly above 100, so that 100 itself reaches the table and becomes "сотая" instead of
    // leaving a remainder of 0.
    if (n > 100) {
        out.push_back(U"сто");
        n -= 100;
    }
    // Covers 1 to 20, the round tens and 100; 110 has become 10 here and gives "сто" "десятая".
    if (!ord_stem(n).empty()) {
        out.push_back(_num_forms(static_cast<int>(n)).first);
        return out;
    }
    // The tens stay cardinal and only the unit is ordinal: 25 gives "двадцать" and "пятая". The
    // unit cannot be 0, since round tens returned above.
    out.push_back(ustr(tens(n / 10 * 10)));
    out.push_back(_num_forms(static_cast<int>(n % 10)).first);
    return out;
}

Folding fold_groups(const std::vector<ustr>& toks) {
    Folding f;
    // Each token is asked once whether it is a number.
    std::vector<char> num(toks.size());
    for (size_t j = 0; j < toks.size(); ++j) num[j] = is_num(toks[j]);
    size_t i = 0;
    while (i < toks.size()) {
        enum { NONE, FOR, NUMBER } kind = NONE;
        if (toks[i] == FOREIGN)
            kind = FOR;
        else if (num[i])
            kind = NUMBER;
        // k is the end of the group that starts at i; the loops below extend it over a run of the
        // same kind.
        size_t k = i;
        if (kind == FOR)
            while (k < toks.size() && toks[k] == FOREIGN) ++k;
        else if (kind == NUMBER)
            while (k < toks.size() && num[k]) ++k;
        // Tried at every group start, because a range may open with a preposition that is no
        // number itself. It replaces the plain run: in "5 до 10" the end moves from 1 to 3.
        if (auto r = _range_end(toks, num, i)) {
            kind = NUMBER;
            k = *r;
        }
        // An ordinary token forms a group of one, which also keeps the loop moving forward.
        if (k == i) k = i + 1;
        f.toks.push_back(kind == FOR ? ustr(FOREIGN) : kind == NUMBER ? ustr(NUM) : toks[i]);
        // Groups touch without gaps or overlaps and cover the whole input, so parallel lists can
        // be folded from them later.
        f.groups.emplace_back(i, k);
        i = k;
    }
    return f;
}

}  // namespace slv::text
