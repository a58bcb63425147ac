/*
 * Checks the markup helpers on small strings and the FB2 reader on files written to a temporary
 * folder. The helper tests are tables of input and expected output, compared as UTF-8 so that
 * failures are readable. The one-pass patterns, including those from the EPUB and MOBI readers,
 * are compared with their own whole regular expressions on random markup. The FB2 tests share one
 * book builder and vary its body, the notes attribute, the declaration and the byte encoding.
 */
#include "book/markup.h"

#include <gtest/gtest.h>

#include <random>

#include "base/codepage.h"
#include "book/epub.h"
#include "book/mobi.h"
#include "support/support.h"

namespace slv::book {
namespace {

using test::TempDir;
using test::write_text;

// Also checks that no paragraph is marked as a heading: the FB2 reader gives section titles as
// plain paragraphs.
std::vector<std::string> texts(const text::Paras& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) {
        EXPECT_FALSE(p.heading);
        out.push_back(to_utf8(p.text));
    }
    return out;
}

std::vector<std::string> utf8s(const std::vector<ustr>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(to_utf8(s));
    return out;
}

// The rows cover the edges of unescape: a missing ";", a legacy name as a prefix ("&notit;"),
// numbers that are corrected, dropped or too large, and incomplete references that stay text. In
// "&nbspё" the name run takes in the "ё", and the prefix search still finds "nbsp". The 20-digit
// number would overflow 64 bits without the cap.
TEST(Unescape, DecodesAsBrowsersDo) {
    // Expected values are what Python's html.unescape gives.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a&nbsp;&amp;b", "a\u00A0&b"},
        {"&notit;", "¬it;"},
        {"&ampx", "&x"},
        {"&amp", "&"},
        {"&AMP;", "&"},
        {"&#x110000;", "\uFFFD"},
        {"&#0;", "\uFFFD"},
        {"&#128;", "€"},
        {"&#x80", "€"},
        {"&#1;", ""},
        {"&#11;", ""},
        {"&#xD800;", "\uFFFD"},
        {"&#99999999999999999999;", "\uFFFD"},
        {"&#65", "A"},
        {"&#x41;x", "Ax"},
        {"&#xZ", "&#xZ"},
        {"&#;", "&#;"},
        {"&", "&"},
        {"&&amp;", "&&"},
        {"&copy2", "©2"},
        {"&unknown;", "&unknown;"},
        {"&nbspё", "\u00A0ё"},
        {"&NotNestedGreaterGreater;", "\u2AA2\u0338"},
        {"&#1105;&#x451;", "ёё"},
        {"no references", "no references"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_utf8(unescape(U(c.in))), c.out) << c.in;
}

TEST(Clean, ReferencesAndWhiteSpace) {
    EXPECT_EQ(to_utf8(_clean(U("  a&nbsp;&amp;\tb \n"))), "a & b");
    // U+00A0 and U+3000 count as white space, while U+200B does not and stays in the text.
    EXPECT_EQ(to_utf8(_clean(U("a&#160;\u00A0 b\u3000c\u200Bd"))), "a b c\u200Bd");
    // Text of white space alone cleans to nothing, which is how _from_xml recognizes a paragraph
    // to leave out.
    EXPECT_EQ(_clean(U" \t\n"), U"");
}

// Shows what does and does not end a paragraph. Upper-case tags and "</td>" only vanish, so their
// texts join, while "</tr>" and "<br>" split. "</v>" joins "Раз" and "два", but "</poem>" splits
// because it begins like "</p". The line end inside an attribute goes with its tag and splits
// nothing.
TEST(FromXml, ParagraphEnds) {
    struct Case {
        const char* in;
        std::vector<std::string> out;
    } cases[] = {
        {"<p>Один</p><p>Два</p>", {"Один", "Два"}},
        {"<P>Один</P><P>Два</P>", {"ОдинДва"}},
        {"<tr><td>а</td><td>б</td></tr>", {"аб"}},
        {"строка<br/>строка<br >третья<br>", {"строка", "строка", "третья"}},
        {"<html><head><title>Заглавие</title></head><body><p>Текст</p></body></html>", {"Текст"}},
        {"<style>p {}</style><script>x()</script><p>сло<b>во</b></p>", {"слово"}},
        {"<poem><stanza><v>Раз</v><v>два</v></stanza></poem>после", {"Раздва", "после"}},
        {"<p>первая\nвторая строка</p>", {"первая", "вторая строка"}},
        {"<binary id=\"x\">AAAA</binary><p a=\"1\n2\">т</p>", {"т"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8s(_from_xml(U(c.in))), c.out) << c.in;
}

// The label rows mark the limits of what is stripped: up to three digits or asterisks, with white
// space after them. A note holding only a title or a space has no text left and becomes a single
// space, so its reference leaves no empty braces.
TEST(Note, InlineForm) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<title><p>1</p></title><p>Текст {с} скобками</p>", " {Сноска: Текст (с) скобками} "},
        {"<p>12. Пояснение</p>", " {Сноска: Пояснение} "},
        {"<p>[3] Пояснение</p>", " {Сноска: Пояснение} "},
        {"<p>*** Пояснение</p>", " {Сноска: Пояснение} "},
        {"<p>1234 год</p>", " {Сноска: 1234 год} "},
        {"<p>1.Пояснение</p>", " {Сноска: 1.Пояснение} "},
        {"<p>Один</p><p>два</p>", " {Сноска: Один два} "},
        {"<p> </p>", " "},
        {"<title><p>7</p></title>", " "},
    };
    for (const auto& c : cases) EXPECT_EQ(to_utf8(_note(U(c.in))), c.out) << c.in;
}

// Builds a small book around the given body. The title in the description and the binary at the
// end must never reach the paragraphs, so each expected list that leaves them out tests this too.
// The notes body holds one note, note1, and notes_attr decides whether the reader recognizes that
// body.
std::string fb2(const std::string& body, const std::string& notes_attr = "name=\"notes\"",
                const std::string& decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>") {
    return decl +
           "\n<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\">\n<description><title-info>"
           "<book-title>Заглавие</book-title></title-info></description>\n<body>\n" +
           body + "\n</body>\n<body " + notes_attr +
           ">\n<section id=\"note1\"><title><p>1</p></title><p>Пояснение</p></section>\n</body>\n"
           "<binary id=\"c.jpg\">QUJD</binary></FictionBook>\n";
}

using Spans = std::vector<std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>>>;

// Records start and end of the whole match and of each group. Comparing positions is stricter than
// comparing text, since equal text could come from different places.
Spans spans(const std::vector<re::Match>& ms) {
    Spans out;
    for (const auto& m : ms) {
        out.emplace_back();
        for (int g = 0; g <= m.groups(); ++g) out.back().push_back(m.span(g));
    }
    return out;
}

// Each one-pass pattern finds what its whole pattern finds, on random markup
// made of the pieces the patterns look for, unclosed tags among them.
TEST(Enclosed, SameMatchesAsTheWholePattern) {
    // Cut-off pieces such as "<a" and "</a" make unclosed and broken tags, the cases where the
    // one-pass search could differ from the whole pattern.
    const char* const pieces[] = {
        "<a", "<a ", " href=\"#n\"", " href=\"b.xhtml#n\"", " filepos=1", " class=\"noteref\"", "\"", ">",
        "</a>", "</a", "<style>", "<style ", "</style>", "<head>", "</head>", "<script>", "</script>",
        "<binary id=\"c\">", "</binary>", "<title>", "<titles>", "</title>", "<body name=\"notes\">", "<body ",
        "</body>", "<section id=\"n\">", "<section ", "</section>", "<figcaption>", "</figcaption>",
        "<p id=\"n\">", "<p", "</p>", "<aside id=\"n\">", "</aside>", "<li id=\"n\">", "</li>", " id=\"n\"",
        "x", " ", "\n", "#", "ё"};
    // The id must be the "n" used in the pieces, or this pattern would have nothing to find.
    const Enclosed element = _note_element(U"n");
    const std::pair<const char*, const Enclosed*> patterns[] = {
        {"skipped", &_SKIPPED()}, {"note title", &_NOTE_TITLE()}, {"notes body", &_NOTES_BODY()},
        {"note section", &_NOTE_SECTION()}, {"note link", &_NOTE_LINK()}, {"epub link", &_REF()},
        {"caption", &_CAPTION()}, {"note element", &element}, {"filepos link", &_FILEPOS_LINK()},
    };
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(16);
    for (int round = 0; round < 3000; ++round) {
        ustr s;
        // Each text is 0 to 39 pieces long, so the empty text is tried too.
        for (int n = int(rng() % 40); n > 0; --n) s += U(pieces[rng() % std::size(pieces)]);
        for (auto& [name, p] : patterns) {
            auto want = p->whole().finditer(s);
            ASSERT_EQ(spans(p->finditer(s)), spans(want)) << name << ": " << to_utf8(s);
            // search must agree with the first match of the whole pattern, and find nothing when
            // that has none.
            auto first = p->search(s);
            ASSERT_EQ(first.has_value(), !want.empty()) << name << ": " << to_utf8(s);
            if (first) EXPECT_EQ(spans({*first}), spans({want[0]})) << name;
        }
    }
    // The second link is not closed, so it is copied unchanged with the tail, while the first is
    // replaced through its group.
    EXPECT_EQ(_NOTE_LINK().sub([](const re::Match& m) { return U"[" + m.str(1) + U"]"; },
                               U"a<a href=\"#1\">1</a>b<a href=\"#2\">2"),
              U"a[1]b<a href=\"#2\">2");
}

// The two links to note1 get the same text. The space before the comma is the one _note puts after
// its closing brace; at the end of a paragraph that space is trimmed. The link to "nothere" has no
// note, so its "2" stays.
TEST(ReadFb2, NotesInlinedAtTheirReferences) {
    TempDir d;
    write_text(d / "b.fb2",
               fb2("<section><title><p>Часть первая</p><p>Глава 1</p></title>"
                   "<p>Слово<a l:href=\"#note1\" type=\"note\">1</a>, дальше</p>\r\n"
                   "<p>Ещё<a l:href=\"#nothere\">2</a> и снова<a l:href=\"#note1\">1</a></p><empty-line/>"
                   "</section>"));
    EXPECT_EQ(texts(read_fb2(d / "b.fb2")),
              (std::vector<std::string>{"Часть первая", "Глава 1", "Слово {Сноска: Пояснение} , дальше",
                                        "Ещё2 и снова {Сноска: Пояснение}"}));
}

// The notes body is not recognized, so no note is collected: the link keeps its "1", and the
// note's title and text come out as paragraphs.
TEST(ReadFb2, NotesBodyInSingleQuotesIsOrdinaryText) {
    TempDir d;
    write_text(d / "b.fb2",
               fb2("<section><p>Слово<a l:href=\"#note1\">1</a>, дальше</p></section>", "name='notes'"));
    EXPECT_EQ(texts(read_fb2(d / "b.fb2")), (std::vector<std::string>{"Слово1, дальше", "1", "Пояснение"}));
}

TEST(ReadFb2, EncodingFromTheDeclaration) {
    const std::string body = "<section><p>Съешь же ещё этих мягких булок</p></section>";
    const std::vector<std::string> want = {"Съешь же ещё этих мягких булок"};
    TempDir d;
    // The bytes decide when they are valid UTF-8, the declaration otherwise.
    struct Case { const char* declared; const char* written; std::vector<std::string> want; } cases[] = {
        {"windows-1251", "windows-1251", want},
        {"koi8-r", "koi8-r", want},
        {"Windows-1251", "Windows-1251", want},
        {"utf-8", "utf-8", want},
        {"windows-1251", "utf-8", want},  // the header outlived a conversion
        {"utf-8", "windows-1251", {}},    // nothing names the true page: its letters go
    };
    for (const auto& c : cases) {
        std::string text = fb2(body, "name=\"notes\"", std::string("<?xml version=\"1.0\" encoding=\"") + c.declared + "\"?>");
        // codepage::encode writes the bytes in the page named by written, so declared and written
        // can disagree.
        write_text(d / "c.fb2", std::string(c.written) == "utf-8" ? text : codepage::encode(U(text), c.written));
        // In the last row the Cyrillic bytes are dropped as invalid UTF-8. Only spaces remain, and
        // they clean to an empty paragraph, so the list is empty.
        EXPECT_EQ(texts(read_fb2(d / "c.fb2")), c.want) << c.declared << " " << c.written;
    }
    // UTF-16 with its byte-order mark, in either order.
    std::string text = fb2(body, "name=\"notes\"", "<?xml version=\"1.0\" encoding=\"utf-16\"?>");
    std::u16string u16 = to_utf16(U(text));
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    // The bytes are split by hand, low byte first for le and high byte first for be, so the files
    // do not depend on the machine's byte order.
    for (char16_t c : u16) {
        le += static_cast<char>(c & 0xFF);
        le += static_cast<char>(c >> 8);
        be += static_cast<char>(c >> 8);
        be += static_cast<char>(c & 0xFF);
    }
    write_text(d / "le.fb2", le);
    write_text(d / "be.fb2", be);
    // The byte-order mark decides before the declaration is looked at.
    EXPECT_EQ(texts(read_fb2(d / "le.fb2")), want);
    EXPECT_EQ(texts(read_fb2(d / "be.fb2")), want);
    // Without a declaration the file is UTF-8 and invalid bytes go.
    write_text(d / "n.fb2", "<body><p>a\xFF\xFE" "b</p></body>");
    // The bytes FF FE are a byte-order mark only at the start of the file; here they are just
    // invalid UTF-8.
    EXPECT_EQ(texts(read_fb2(d / "n.fb2")), (std::vector<std::string>{"ab"}));
    // A UTF-8 byte-order mark outweighs the declaration.
    write_text(d / "m.fb2", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?><body><p>ё</p></body>");
    // Read as windows-1251, the two bytes of "ё" would come out as two other characters.
    EXPECT_EQ(texts(read_fb2(d / "m.fb2")), (std::vector<std::string>{"ё"}));
    // An encoding nobody knows reads as UTF-8.
    write_text(d / "u.fb2", "<?xml version=\"1.0\" encoding=\"x-nonesuch\"?><body><p>ё</p></body>");
    EXPECT_EQ(texts(read_fb2(d / "u.fb2")), (std::vector<std::string>{"ё"}));
}

TEST(ReadFb2, MissingFileIsTheSystemsError) {
    // The error comes from reading the file, and read_fb2 lets it pass unchanged.
    EXPECT_THROW(read_fb2("/nonexistent/book.fb2"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace slv::book
