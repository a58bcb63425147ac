/*
 * Modernises old Russian spelling and supplies the patterns for bare section numbers and contents
 * lines. Spelling goes from single letters to whole endings: old letters are replaced first, so
 * that the later patterns, which know only modern Cyrillic, see complete words.
 */
#include "text/paragraph.h"

#include <array>

namespace slv::text {

namespace {

// repl may refer to groups of the pattern, as "\\1с" does to keep the prefix.
struct Rule {
    re::Pattern pattern;
    const char* repl;
};

// Old endings and prefixes, in the order they are applied.
const std::vector<Rule>& _OLD_WORD() {
    static const std::vector<Rule> rules = {
        {re::Pattern("(?<=[а-яё]{2})аго(?![а-яё])"), "ого"},
        {re::Pattern("(?<=[а-яё]{2})яго(?![а-яё])"), "его"},
        {re::Pattern("(?<=[а-яё])ыя(?![а-яё])"), "ые"},
        {re::Pattern("(?<=[гкхжшчщ])ия(?![а-яё])"), "ие"},
        {re::Pattern("(?<![а-яё])ея(?![а-яё])"), "ее"},
        {re::Pattern("(?<![а-яё])(бе|ра|во|и|ни|чре|чере)з(?=[кпстфхцчшщ])"), "\\1с"},
    };
    return rules;
}

// Old letter -> modern letter (`_OLD`).
constexpr std::array<std::pair<char32_t, char32_t>, 5> _OLD = {{
    {U'ѣ', U'е'}, {U'і', U'и'}, {U'ѳ', U'ф'}, {U'ѵ', U'и'}, {U'ї', U'й'},
}};

constexpr uview TRIGGERS = U"ѣіѳѵїъi";

}  // namespace

ustr old_spelling(uview s) {
    ustr t(s);
    // Text without these characters skips the letter steps; the ending rules below still run.
    if (t.find_first_of(TRIGGERS) != ustr::npos) {
        for (char32_t& c : t)
            for (auto [from, to] : _OLD)
                if (c == from) c = to;
        static const re::Pattern latin_i("[а-яё]*i[а-яёi]*|[а-яёi]*i[а-яё]+");
        static const re::Pattern numeral("[хxivlc]+");
        static const re::Pattern cyrillic("[а-яё]");
        t = latin_i.sub(
            [](const re::Match& m) {
                ustr w = m.str();
                // Roman numerals such as "хiх", and matches without Cyrillic, keep their Latin
                // letter; "мiр" becomes "мир".
                if (numeral.fullmatch(w) || !cyrillic.search(w)) return w;
                for (char32_t& c : w)
                    if (c == U'i') c = U'и';
                return w;
            },
            t);
        // Only a word-final sign goes: "миръ" loses it, "объём" does not.
        static const re::Pattern hard_sign("(?<=[а-яё])ъ(?![а-яё])");
        t = hard_sign.sub("", t);
    }
    for (const Rule& r : _OLD_WORD()) t = r.pattern.sub(r.repl, t);
    return t;
}

const re::Pattern& BARE() {
    static const re::Pattern p("(?:[IVXLCХ]+|\\d{1,3})\\.?(?:[\\s.,]+(?:[IVXLCХ]+|\\d{1,3})\\.?)*");
    return p;
}

// The closing word boundary refuses a longer number or a letter straight after the digits, as in
// "5а".
const re::Pattern& TOC() {
    static const re::Pattern p("(?:\\.{4,}|…{2,}|\\. \\. \\. )\\s*\\d{1,4}\\b");
    return p;
}

}  // namespace slv::text
