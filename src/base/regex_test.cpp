/*
 * Checks the wrapper both against expected values written in the source and against a live
 * python3. The comparison tests write each pattern, flags and text as one JSON line and pass them
 * to REFERENCE through test::run_python. ours() and spans() give the C++ results the same JSON
 * shape as the script's answers. Answers are paired with cases by position alone, so input and
 * case list must be built in the same order. Without python3 those tests skip, and the fixed
 * tables still run.
 */
#include "base/regex.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/pyref_test.h"

namespace slv::re {
namespace {

// The marker keeps an absent group apart from one that matched empty text, which gives "".
std::string u8(const std::optional<ustr>& s) { return s ? to_utf8(*s) : "<none>"; }

// Compares in UTF-8 so that expectations can be plain literals.
std::vector<std::string> all(const Pattern& p, uview s) {
    std::vector<std::string> out;
    for (const Match& m : p.finditer(s)) out.push_back(to_utf8(m.str()));
    return out;
}

// Each row's expectation is what CPython 3.11's re gives for re.findall or
// for the whole matches of re.finditer.
TEST(Regex, PythonClassesAnchorsAndRepetition) {
    struct Case {
        const char* pattern;
        Flags flags;
        // Held as ustr so that a text can contain NUL: the row with \0 gives explicit lengths, 4
        // code points here and 7 UTF-8 bytes (2+1+3+1) in its expectation, because a bare literal
        // would be cut at the NUL.
        ustr text;
        // Whole matches only, left to right. {} means no match, while "" stands for an empty
        // match.
        std::vector<std::string> expect;
    };
    // Empty matches count as entries: x* on "abxd" matches empty at 0 and 1, "x" at 2, then empty
    // at 3, right after that match, and at 4, the end, which makes five.
    const std::vector<Case> cases = {
        // \s is str.isspace: U+001C, U+0085, U+2028, NBSP are space; U+200B, U+FEFF are not.
        {R"(\s+)", 0, U"a\u001Cb\u0085c\u2028d\u00A0e\u200Bf\uFEFFg", {"\x1c", "\u0085", "\u2028", "\u00a0"}},
        {R"([^\s]+)", 0, U"a\u0085b\u200Bc", {"a", "b\u200bc"}},
        // \w: letters, digits and numerics of any script and "_"; not combining marks.
        {R"(\w+)", 0, U"snake_case слово x²③ e\u0301", {"snake_case", "слово", "x²③", "e"}},
        {R"([^\W\d_]+)", 0, U"ab_1cd ёж9", {"ab", "cd", "ёж"}},
        // \d is category Nd: Arabic-Indic and fullwidth digits, not superscripts.
        {R"(\d+)", 0, U"١٢٣ ０９ ²3", {"١٢٣", "０９", "3"}},
        {R"([\d\s\-–—.]+)", 0, U"12 – 3.\u0663x", {"12 – 3.\u0663"}},
        // \b at Cyrillic letters and digits; "_" is a word character.
        {R"(\bслово\b)", 0, U"слово,словосочетание слово_ (слово)", {"слово", "слово"}},
        {R"(\B.)", 0, U"ab я", {"b"}},
        {R"(\b)", 0, U"", {}},
        // $ is the end or before a final "\n"; \Z only the end.
        {R"([.!?…]$)", 0, U"конец!\n", {"!"}},
        {R"([.!?…]$)", 0, U"конец!\n\n", {}},
        {R"(!\Z)", 0, U"конец!\n", {}},
        // Only "\n" ends a line: not U+2028, U+0085 or "\r".
        {R"(^\w+$)", MULTILINE, U"аб\nвг\u2028де\r\nж\n", {"аб", "ж"}},
        {R"((?m)^)", 0, U"a\n", {"", ""}},
        {R"(.+)", 0, U"a\u2028b\rc\nd", {"a\u2028b\rc", "d"}},
        {R"((?s)<a>(.*?)</a>)", 0, U"<a>x\ny</a><a>z</a>", {"<a>x\ny</a>", "<a>z</a>"}},
        // Look-around, lazy and possessive repetition, the short "{,n}" form.
        {R"((?<=[а-я])-(?=[а-я]))", 0, U"кто-то 5-й а-Б", {"-"}},
        {R"((?<![а-яёА-ЯЁa-zA-Z0-9-])(г-н|[а-яёА-ЯЁ])\.)", IGNORECASE, U"Г-Н. Иванов и т. д.",
         {"Г-Н.", "т.", "д."}},
        {R"(a.*?b)", 0, U"aXbYb", {"aXb"}},
        {R"(a{,2})", 0, U"aaa", {"aa", "a", ""}},
        {R"(a{2}|x{})", 0, U"aaax{}", {"aa", "x{}"}},
        {R"(a++b|(?>c+)d)", 0, U"aab cccd", {"aab", "cccd"}},
        // Empty matches next to a previous match, as Python 3.7+.
        {R"(x*)", 0, U"abxd", {"", "", "x", "", ""}},
        // Case-insensitive Cyrillic: Ё and ё; [а-я] does not hold ё in either case.
        {R"((?i)ё)", 0, U"Ёё", {"Ё", "ё"}},
        {R"([а-я]+)", IGNORECASE, U"ЁЖИК", {"ЖИК"}},
        {R"((?i:ж)Ж)", 0, U"жЖ жж", {"жЖ"}},
        // Verbose patterns and escapes.
        {"(?x) \\d+  # digits\n [a-z] ", 0, U"12a 3 b", {"12a"}},
        {R"(\u0410\x41\N{EM DASH}\0)", 0, ustr(U"АA—\0", 4), {std::string("АA—\0", 7)}},
        {R"([\]\\^-]+)", 0, U"a]\\^-b", {"]\\^-"}},
        // No POSIX classes: "[[:alpha:]" is a set, then "]+".
        {R"([[:alpha:]]+)", 0, U"ab[:]]", {":]]"}},
        {R"((?a)\w+)", 0, U"abc абв", {"abc"}},
        // Named groups and back-references.
        {R"((?P<c>[а-я])(?P=c)+)", 0, U"аабвввг", {"аа", "ввв"}},
        {R"(^([а-я])\1*$)", 0, U"ааа", {"ааа"}},
        {R"((?i)(ё)\1)", 0, U"ёЁ ЁЁ ёж", {"ёЁ", "ЁЁ"}},
        {R"((x)?(?(1)a|b))", 0, U"xab", {"xa", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(all(Pattern(c.pattern, c.flags), c.text), c.expect);
    }
}

TEST(Regex, GroupsSpansAndAbsentGroups) {
    // Three groups numbered by opening parenthesis; the last two are optional, so a match can
    // leave them out.
    Pattern p(R"((?P<word>\w+)(-)?(?P<tail>\d)?)");
    EXPECT_EQ(p.groups(), 3);
    EXPECT_EQ(p.groupindex().at(U"tail"), 3);
    std::optional<Match> m;
    {
        // The text is destroyed at the closing brace, before any group is read, so a Match holding
        // only a view would dangle here.
        ustr text = U"  слово- x";
        m = p.search(text);
    }  // the match keeps what it needs
    ASSERT_TRUE(m);
    EXPECT_EQ(u8(m->group()), "слово-");
    EXPECT_EQ(u8(m->group(U"word")), "слово");
    // Offsets are code points, not UTF-8 bytes: two spaces, five letters at 2 to 6 and "-" at 7
    // give the span 2 to 8.
    EXPECT_EQ(m->span(), (std::pair<std::ptrdiff_t, std::ptrdiff_t>{2, 8}));
    EXPECT_EQ(m->start(2), 7);
    EXPECT_FALSE(m->matched(3));
    // An absent group is nullopt from group() but "" from str(), so only group(), matched() or
    // start() can tell it from an empty one.
    EXPECT_EQ(m->group(U"tail"), std::nullopt);
    EXPECT_EQ(m->str(3), U"");
    EXPECT_EQ(m->start(3), -1);
    // Group 3 exists but is absent; group 4 does not exist, and that throws.
    EXPECT_THROW(m->group(4), std::out_of_range);
    EXPECT_THROW(m->group(U"nope"), std::out_of_range);
    // A group inside a look-ahead reaches past the whole match.
    auto la = Pattern(R"(a(?=(bc)))").search(U"xabc");
    // The whole match is 1 to 2 but group 1 is 2 to 4, so the kept text has to cover the groups,
    // not just the match.
    ASSERT_TRUE(la);
    EXPECT_EQ(la->str(), U"a");
    EXPECT_EQ(la->str(1), U"bc");
    EXPECT_EQ(la->expand(U"[\\1\\g<0>]"), U"[bca]");
}

TEST(Regex, SearchMatchAndFullmatchPositions) {
    // Look-behind and \b see the text before pos; ^ does not match at pos.
    EXPECT_EQ(Pattern("(?<=а)б").search(U"аб", 1)->start(), 1);
    // "^" means the start of the text, even when the search starts later.
    EXPECT_FALSE(Pattern("^б").search(U"аб", 1));
    // Both neighbours of index 1 are letters, so there is no word boundary there.
    EXPECT_FALSE(Pattern(R"(\bб)").search(U"аб", 1));
    EXPECT_EQ(Pattern("б").match(U"аб", 1)->start(), 1);
    EXPECT_FALSE(Pattern("б").match(U"аб"));
    // endpos cuts the text: $ and \Z hold there.
    EXPECT_EQ(Pattern(R"(\w+\Z)").search(U"абв", 0, 2)->str(), U"аб");
    // An endpos below pos gives no match, although "c" does stand at index 2.
    EXPECT_FALSE(Pattern("c").search(U"abc", 2, 1));
    // A pos past the end is brought back to the length, 3, where the empty pattern still matches.
    EXPECT_EQ(Pattern("").search(U"abc", 10)->start(), 3);
    // fullmatch backtracks into later alternatives; match takes the first.
    EXPECT_EQ(Pattern("a|ab").fullmatch(U"ab")->str(), U"ab");
    EXPECT_EQ(Pattern("a|ab").match(U"ab")->str(), U"a");
    EXPECT_FALSE(Pattern("a|ab").fullmatch(U"abc"));
    EXPECT_TRUE(Pattern(R"((?i)\s*(содержание|оглавление)\.?\s*)").fullmatch(U" ОГЛАВЛЕНИЕ.\n"));
    // A damaged name: each "?" is one character above code 127, whole name, any case.
    Pattern name(R"(Ч[^\x00-\x7f]ени[^\x00-\x7f]\.txt\Z)", IGNORECASE);
    EXPECT_TRUE(name.match(U"чТЕНИЕ.TXT"));
    // match() fixes only the beginning; the \Z in the pattern is what refuses the extra ".bak".
    EXPECT_FALSE(name.match(U"чтение.txt.bak"));
}

TEST(Regex, SubSplitFindallAndTemplates) {
    Pattern p(R"((\w)(\w*))");
    EXPECT_EQ(p.sub(R"(\2\1\g<1>\n\\\&)", U"ab ё"), U"baa\n\\\\& ёё\n\\\\&");
    // With count 1 the text after the first match is copied unchanged.
    EXPECT_EQ(p.sub(U"<\\g<0>>", U"ab cd", 1), U"<ab> cd");
    // A callback's result goes in literally.
    EXPECT_EQ(p.sub([](const Match& m) { return m.str(2) + U"\\1"; }, U"ab cd"), U"b\\1 d\\1");
    EXPECT_EQ(Pattern("[⟦⟧]").subn(U"", U"⟦а⟧б⟦").second, 3u);
    // A group that did not take part gives "" in the template.
    EXPECT_EQ(Pattern("(a)|b").sub(R"([\1])", U"ab"), U"[a][]");
    // Split keeps the separators of a capturing pattern.
    EXPECT_EQ(Pattern(R"(([\\/]))").split(U"/a\\\\b"),
              (std::vector<ustr>{U"", U"/", U"a", U"\\", U"", U"\\", U"b"}));
    // The "b" separator leaves group 1 out, so an "" stands between the two "x" pieces; the "a"
    // separator puts "a" there.
    EXPECT_EQ(Pattern("(a)|b").split(U"xbxay"), (std::vector<ustr>{U"x", U"", U"x", U"a", U"y"}));
    // After two splits the rest stays whole, including its space.
    EXPECT_EQ(Pattern(R"(\s+)").split(U"a b  c d", 2), (std::vector<ustr>{U"a", U"b", U"c d"}));
    // Empty matches split too: the boundaries at 0, 1, 2 and 3 give five pieces, the outer two
    // empty.
    EXPECT_EQ(Pattern(R"(\b)").split(U"a b"), (std::vector<ustr>{U"", U"a", U" ", U"b", U""}));
    EXPECT_EQ(Pattern(R"((\w)\w*)").findall(U"ab cd"), (std::vector<ustr>{U"a", U"c"}));
    EXPECT_EQ(Pattern(R"(\w+)").findall(U"ab cd"), (std::vector<ustr>{U"ab", U"cd"}));
    // With two groups each match would need a pair, which a flat list of strings cannot hold.
    EXPECT_THROW(Pattern("(a)(b)").findall(U"ab"), std::logic_error);
    // In order: an unknown letter escape, an unclosed group reference, an unknown name, a number
    // above the pattern's two groups, and a lone backslash at the end.
    for (const char* bad : {R"(\q)", R"(\g<1)", R"(\g<x>)", R"(\3)", "\\"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(p.sub(bad, U"ab"), Error);
    }
}

TEST(Regex, EscapeIsLiteral) {
    ustr nasty = U"a.b*c (x) [y] {1} -~#&|^$\\?+\t\n_ё";
    // Letters and "_" stay bare. Tab and newline become a backslash followed by the real
    // character, not the letters t or n.
    EXPECT_EQ(to_utf8(escape(nasty)),
              "a\\.b\\*c\\ \\(x\\)\\ \\[y\\]\\ \\{1\\}\\ \\-\\~\\#\\&\\|\\^\\$\\\\\\?\\+\\\t\\\n_ё");
    EXPECT_TRUE(Pattern(escape(nasty)).fullmatch(nasty));
    // VERBOSE drops bare white space and starts a comment at "#", so this holds only because
    // escape() covers those characters as well.
    EXPECT_TRUE(Pattern(escape(nasty), VERBOSE).fullmatch(nasty));
}

TEST(Regex, LoneSurrogatesAndCodeUnitsSurvive) {
    ustr s = U"a";
    // Appended as a number because a string literal may not name a surrogate.
    s += char32_t(0xD800);
    s += U"b";
    EXPECT_EQ(Pattern("a.b").search(s)->end(), 3);
    // A lone surrogate is a single non-word character, so \W finds it at index 1 and \w+ below
    // matches "a" and "b" separately.
    EXPECT_EQ(Pattern(R"(\W)").search(s)->start(), 1);
    EXPECT_EQ(Pattern(R"(\w+)").sub(U"-", s), U"-" + ustr(1, char32_t(0xD800)) + U"-");
}

TEST(Regex, CompileErrorsThrow) {
    // PCRE2 itself accepts some of these, such as the late flag in "x(?i)" and the reference to a
    // still open group in "(a\1)". Python refuses them, so the wrapper has to as well.
    for (const char* bad : {"(", ")", "[a", R"(\q)", "a**", "(?P<1>x)", "(?P=x)", "a{3,2}", R"(\2(a))",
                            R"((a\1))", "(?P<n>a)(?P<n>b)", "x(?i)", "(?L)a", R"([\w-z])", "[z-a]",
                            "(?<=a+)b"}) {
        SCOPED_TRACE(bad);
        try {
            Pattern p(bad);
            // ADD_FAILURE does not stop the test, so the remaining patterns are still tried.
            ADD_FAILURE() << "compiled";
        } catch (const Error& e) {
            EXPECT_STREQ(e.type_name(), "re.error");
        }
    }
}

TEST(Regex, SharedPatternAcrossThreads) {
    static const Pattern word(R"([\w\-]+|[^\w\s])");
    Pattern copy = word;  // copies share the compiled code
    std::vector<std::thread> ts;
    // Sized before the threads start; each thread writes only its own element, so no lock is
    // needed.
    std::vector<size_t> counts(4);
    // k is captured by value, since the loop changes it while the threads run. Odd threads use the
    // copy and even ones the original, so both objects are in use at once.
    for (int k = 0; k < 4; ++k)
        ts.emplace_back([&, k] {
            ustr text;
            for (int i = 0; i < 200; ++i) text += U"Слово, ещё-слово! ";
            counts[k] = (k % 2 ? copy : word).finditer(text).size() +
                        (k % 2 ? copy : word).match(text, 0)->str().size();
        });
    // The counts may be read only after every thread has been joined.
    for (auto& t : ts) t.join();
    // Each repeat holds four tokens, "Слово", ",", "ещё-слово" and "!", so 200 repeats give 800;
    // match() at 0 adds the 5 letters of "Слово".
    for (size_t c : counts) EXPECT_EQ(c, 800u + 5u);
}

// Runs many (pattern, flags, text) triples through CPython's re and compares
// every match's group spans, sub, split, match and fullmatch.
const char* const REFERENCE = R"(
import json, re, sys
for line in sys.stdin:
    c = json.loads(line)
    try:
        p = re.compile(c['p'], c['f'])
    except re.error:
        print(json.dumps({'error': True}))
        continue
    t = c['t']
    tmpl = r'<\g<0>>' if p.groups == 0 else r'<\g<0>|\1>'
    span = lambda m: None if m is None else [m.span(i) for i in range(p.groups + 1)]
    print(json.dumps({
        'error': False,
        'iter': [span(m) for m in p.finditer(t)],
        'sub': p.sub(tmpl, t),
        'split': ['' if x is None else x for x in p.split(t)],
        'match': span(p.match(t)),
        'full': span(p.fullmatch(t)),
    }, ensure_ascii=False))
)";

using json = nlohmann::json;

// Gives one [start, end] pair per group, group 0 first. An absent group becomes [-1, -1], which is
// also what Python's m.span(i) returns.
json spans(const std::optional<Match>& m) {
    // Becomes JSON null, as the script's None does.
    if (!m) return nullptr;
    json a = json::array();
    for (int i = 0; i <= m->groups(); ++i) a.push_back({m->start(i), m->end(i)});
    return a;
}

// A pattern that does not compile gives only {"error": true}, so a case passes when both sides
// refuse it; the messages are not compared. Exceptions other than Error are not caught here.
json ours(const std::string& pattern, Flags flags, const ustr& t) {
    // Pattern has no default constructor, and the object must outlive the try block.
    std::optional<Pattern> p;
    try {
        p.emplace(std::string_view(pattern), flags);
    } catch (const Error&) {
        return {{"error", true}};
    }
    // Starting from an array makes "no matches" equal to the script's [] instead of null.
    json it = json::array();
    for (const Match& m : p->finditer(t)) it.push_back(spans(m));
    json split = json::array();
    for (const ustr& s : p->split(t)) split.push_back(to_utf8(s));
    // The template must be the one the script picks: \1 is an error in a pattern without groups,
    // so it is used only when there is at least one.
    return {{"error", false},
            {"iter", it},
            {"sub", to_utf8(p->sub(p->groups() ? U"<\\g<0>|\\1>" : U"<\\g<0>>", t))},
            {"split", split},
            {"match", spans(p->match(t))},
            {"full", spans(p->fullmatch(t))}};
}

TEST(RegexVsCPython, PatternsGiveTheSameMatches) {
    struct Row {
        const char* p;
        Flags f;
    };
    // Each row runs on each text below. Rows such as a** and [\d-z] are errors in Python and check
    // that both sides refuse them.
    const std::vector<Row> patterns = {
        {R"(\s+)", 0}, {R"(\S+)", 0}, {R"(\w+)", 0}, {R"(\W+)", 0}, {R"(\d+)", 0}, {R"(\D+)", 0},
        {R"(\b\w)", 0}, {R"(\w\b)", 0}, {R"(\B\w)", 0}, {R"([\w\-]+|[^\w\s])", 0},
        {R"([^\W\d_]+)", 0}, {R"((?<![^\W\d_])ab(?![^\W\d_]))", 0}, {R"([\s\d]+)", 0},
        {R"([^\s\w]+)", 0}, {R"($)", 0}, {R"(\w$)", 0}, {R"(^\w)", MULTILINE}, {R"(\w$)", MULTILINE},
        {R"(.$)", DOTALL}, {R"(.+)", 0}, {R"(.+)", DOTALL}, {R"(\w\Z)", 0}, {R"(\A\w)", 0},
        {R"((\w)\1)", 0}, {R"((?P<a>\w)(?P=a))", IGNORECASE}, {R"(x*)", 0}, {R"(\s*)", 0},
        {R"((a)|b)", 0}, {R"((a)|(b))", 0}, {R"(a.*?b)", 0}, {R"((?<=\s)\w+)", 0},
        {R"(\w+(?=\s|$))", 0}, {R"([а-я]+)", IGNORECASE}, {R"([а-яё]+)", 0}, {R"(ё+)", IGNORECASE},
        {R"((?i)[А-ЯЁ]\w*)", 0}, {R"(\d{1,3}\.?)", 0}, {R"(\d{,2})", 0}, {R"(\s{2,})", 0},
        {R"([.!?…][»“”"')\]]*\s+(?=[—«]|[“"]?[А-ЯЁ]))", 0}, {R"((?:\.{4,}|…{2,}|\. \. \. )\s*\d{1,4}\b)", 0},
        {R"(\s*(?:[!?…]|\.{2,})[.!?…]*)", 0}, {R"(^\s*глава\s+\S+\s*[.:—–-]?\s*)", IGNORECASE},
        {R"([а-яё]*i[а-яёi]*|[а-яёi]*i[а-яё]+)", 0}, {R"(\w+)", ASCII}, {R"(\b)", ASCII},
        {R"(progress\s*=\s*(\d+)%)", 0}, {R"(Radeon\(TM\) Graphics$|Vega \d+ Graphics)", IGNORECASE},
        {R"(\d+ | [a-z]+  # numbers or words)", VERBOSE}, {R"(a{2,3}?)", 0}, {R"((?:ab)+?b)", 0},
        {R"([\]a-])", 0}, {R"((?s:.)\n)", 0}, {R"((?-i:a)b)", IGNORECASE}, {R"(\x41|\u0431|\101)", 0},
        {R"(a**)", 0}, {R"((?<=ab|bc)d)", 0}, {R"([\d-z])", 0},
        // Sets that mix Python's classes with letters, case-insensitive.
        {R"([а\d]+)", IGNORECASE}, {R"([^а\d\s]+)", IGNORECASE}, {R"((?i:[\w]+)б)", 0},
        {R"((?i)[^\W\d]+)", 0}, {R"((?i)(а)\1)", 0}, {R"([ ]a|b c)", VERBOSE}, {R"((?i)\bи\b)", 0},
    };
    // The shortest texts exercise anchors and empty matches: "$" on "\n" matches at 0, before the
    // final newline, and at 1, the end.
    const std::vector<ustr> texts = {
        U"",
        U"a",
        U"\n",
        U"Слово, ещё-слово! Ёлка ёж\n",
        U"ab  ab_ab abab a1b\tx\u0085y\u2028z\u001C\u00A0end\n\n",
        U"١٢٣ ²3 ０９ e\u0301 x_y",
        U"Г-н И. Петров... Конец. «Начало» — да! “Кто?” Нет…  12 ....... 345",
        U"Глава 3. — Лес\r\nmiр miрi i ii AMD Radeon(TM) Graphics Vega 8 Graphics",
        U"aaab abbb xxab  cd progress = 45% ABC 41 A б\nbd cd",
        U"Аа1б И и_и АаБ а5б9 bc",
    };
    std::string input;
    // Filled before Python is called, so the C++ side runs over all these cases even where the
    // comparison is then skipped.
    std::vector<json> expect_ours;
    for (const auto& p : patterns)
        for (const auto& t : texts) {
            // dump() escapes line breaks inside the text, so each case stays on one line, which
            // the script's line-by-line reading relies on.
            input += json({{"p", p.p}, {"f", p.f}, {"t", to_utf8(t)}}).dump() + "\n";
            expect_ours.push_back(ours(p.p, p.f, t));
        }
    auto lines = test::run_python(REFERENCE, input);
    if (!lines) GTEST_SKIP() << "python3 is not installed: the comparison with CPython's re is skipped";
    // Stops the test if the script ended early, since the loop below indexes lines without a
    // check.
    ASSERT_EQ(lines->size(), expect_ours.size());
    // Runs through the same nested loops as the input above; changing the order of only one of
    // them would pair answers with the wrong cases.
    size_t k = 0;
    for (const auto& p : patterns)
        for (const auto& t : texts) {
            const std::string& line = (*lines)[k];
            json py = json::parse(line);
            EXPECT_EQ(expect_ours[k], py) << "pattern " << p.p << " flags " << p.f << " text "
                                          << json(to_utf8(t)).dump();
            ++k;
        }
}

// Random patterns from the dialect's pieces (classes, sets, groups,
// look-around, back-references, lazy and counted repetition, anchors, flags)
// over a small alphabet of Latin, Cyrillic, Greek, digits and line ends.
class RandomPattern {
public:
    explicit RandomPattern(unsigned seed) : rng_(seed) {}

    // Group numbers start again with each pattern, so the counter must be reset before anything is
    // generated.
    std::string pattern() {
        groups_ = 0;
        return alt(0);
    }
    // The repeated 0 makes one pattern in three run without flags.
    Flags flags() { return std::vector<Flags>{0, 0, IGNORECASE, MULTILINE, DOTALL, IGNORECASE | MULTILINE}[pick(6)]; }
    // Gives 0 to 10 characters, so empty texts occur.
    std::string text() {
        std::string t;
        for (size_t n = pick(11); n; --n) t += ALPHA[pick(ALPHA.size())];
        return t;
    }

private:
    // Strings, not chars, as many entries take several UTF-8 bytes. Latin "a" and Cyrillic "а"
    // look alike but must not match each other, "ς" and "σ" are equal when case is ignored, and
    // "ё" lies outside а-я.
    const std::vector<std::string> ALPHA = {"a", "b", "A", "а", "б", "Б", "Ё", "ё", " ", "\n", "_",
                                            "1", "١", "-", ".", "ς", "σ", "\u2028", "\u0085"};
    std::mt19937 rng_;
    // Capturing groups opened so far in the current pattern, which is also the number of the
    // newest one.
    int groups_ = 0;

    // Returns 0 to n - 1. n must not be 0, as n - 1 would wrap to the largest size_t. Each draw
    // advances rng_, so adding or moving one changes the patterns that follow.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    double roll() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
    std::string any(const std::vector<std::string>& v) { return v[pick(v.size())]; }

    // Text characters are written escaped where the dialect needs it.
    std::string lit() {
        std::string c = ALPHA[pick(ALPHA.size())];
        if (c == "\n") return "\\n";
        // set_item() uses these too, and inside a set a bare "-" could form a range with its
        // neighbours.
        if (c == " " || c == "." || c == "-") return "\\" + c;
        return c;
    }
    std::string set_item() {
        double r = roll();
        if (r < 0.3) return any({"\\w", "\\W", "\\s", "\\S", "\\d", "\\D"});
        if (r < 0.45) return any({"a-b", "а-я", "А-Я", "0-9", "Ё-ё"});
        return lit();
    }
    // The limits are cumulative: 35% literals, 15% classes, 10% sets, 5% anchors, 3%
    // back-references, and groups or look-around for the rest.
    std::string atom(int depth) {
        double r = roll();
        // Ends the recursion: groups open only at depths 0 to 2, so they nest at most three deep.
        if (r < 0.35 || depth > 2) return lit();
        if (r < 0.5) return any({"\\w", "\\W", "\\s", "\\S", "\\d", "\\D", "."});
        if (r < 0.6) {
            std::string s = roll() < 0.3 ? "[^" : "[";
            // At least one item, because in "[]" the bracket would be read as a member and the set
            // would not end there.
            for (size_t n = 1 + pick(3); n; --n) s += set_item();
            return s + "]";
        }
        if (r < 0.65) return any({"\\b", "\\B", "^", "$", "\\A", "\\Z"});
        // May point at a group that is still open, which is an error both sides should report.
        // With no group yet the roll falls through to the next step, so pick() never gets 0.
        if (r < 0.68 && groups_) return "\\" + std::to_string(1 + pick(groups_));
        std::string kind = any({"(", "(?:", "(?P<g>", "(?=", "(?!", "lb", "(?i:"});
        // A single literal keeps the look-behind at a fixed width, as Python requires.
        if (kind == "lb") return any({"(?<=", "(?<!"}) + lit() + ")";
        // Counted before the body is generated, because groups are numbered by their opening
        // parenthesis.
        if (kind == "(") ++groups_;
        // The number makes the name unique; a repeated name would not compile.
        if (kind == "(?P<g>") kind = "(?P<g" + std::to_string(++groups_) + ">";
        return kind + alt(depth + 1) + ")";
    }
    std::string piece(int depth) {
        std::string a = atom(depth);
        // Recognised by their first characters. These get no quantifier: Python treats one after
        // an anchor, as in "^*", as an error.
        bool zero_width = a == "\\b" || a == "\\B" || a == "^" || a == "$" || a == "\\A" ||
                          a == "\\Z" || a.rfind("(?=", 0) == 0 || a.rfind("(?!", 0) == 0 ||
                          a.rfind("(?<", 0) == 0;
        if (zero_width || roll() < 0.6) return a;
        std::string q = any({"*", "+", "?", "{1,2}", "{,2}", "{2}", "{1,}"});
        // Three in ten quantifiers become lazy.
        return a + q + (roll() < 0.3 ? "?" : "");
    }
    // One to three pieces, never none, so no group or branch is generated empty.
    std::string seq(int depth) {
        std::string s;
        for (size_t n = 1 + pick(3); n; --n) s += piece(depth);
        return s;
    }
    // One time in three adds a second branch. atom() calls back here for the body of a group, one
    // level deeper.
    std::string alt(int depth) {
        std::string s = seq(depth);
        if (pick(3) == 0) s += "|" + seq(depth);
        return s;
    }
};

TEST(RegexVsCPython, RandomPatternsGiveTheSameMatches) {
    // The fixed seed makes a failure repeatable. Another seed gives other patterns, which may hit
    // one of the differences listed in regex.h.
    RandomPattern gen(20240613);
    struct Case {
        std::string p;
        Flags f;
        std::string t;
    };
    std::vector<Case> cases;
    std::string input;
    for (int k = 0; k < 400; ++k) {
        std::string p = gen.pattern();
        Flags f = gen.flags();
        // Three texts for each of the 400 patterns make 1200 cases.
        for (int n = 0; n < 3; ++n) {
            std::string t = gen.text();
            cases.push_back({p, f, t});
            input += json({{"p", p}, {"f", f}, {"t", t}}).dump() + "\n";
        }
    }
    auto lines = test::run_python(REFERENCE, input);
    if (!lines) GTEST_SKIP() << "python3 is not installed: the comparison with CPython's re is skipped";
    ASSERT_EQ(lines->size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        // The text was kept as UTF-8 for the JSON and is decoded here for the C++ side. Objects
        // compare by key, so the order of the fields does not matter.
        EXPECT_EQ(ours(c.p, c.f, from_utf8(c.t)), json::parse((*lines)[k]))
            << "pattern " << c.p << " flags " << c.f << " text " << json(c.t).dump();
    }
}

}  // namespace
}  // namespace slv::re
