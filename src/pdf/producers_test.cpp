// One short book as each producer a narrator meets makes it, read beside
// the paragraphs it was made from: paragraphs exact, every note at its mark,
// no mark left glued to its word, no broken word, no soft hyphen; a text
// layer that cannot be read is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/py.h"
#include "base/regex.h"
#include "base/uchar.h"
#include "base/utf.h"
#include "os/os.h"
#include "pdf/reader.h"
#include "support/support.h"

namespace slv::pdf {
namespace {

std::string producer(const std::string& name) {
    return (test::source_dir() / "tests" / "fixtures" / "pdf" / "producers" / os::u8path(name)).string();
}

std::vector<std::string> shown(const text::Paras& ps) {
    std::vector<std::string> out;
    for (const text::Para& p : ps) out.push_back((p.heading ? "# " : "") + to_utf8(p.text));
    return out;
}

// The lower-cased letter runs of a text.
std::vector<ustr> words(const std::string& s) {
    std::vector<ustr> out;
    ustr w;
    for (char32_t c : py::lower(U(s)) + U" ") {
        if (uchar::isalpha(c)) {
            w.push_back(c);
        } else if (!w.empty()) {
            out.push_back(w);
            w.clear();
        }
    }
    return out;
}

// What a row checks beyond its share of exact paragraphs.
enum Check : unsigned {
    NOTES = 1,  // every paragraph that holds a note is exact, and no note stands elsewhere
    MARKS = 2,  // no note mark left glued to its word, no back link
    WORDS = 4,  // every word is a word of the book (none broken or glued)
    SOFT = 8,   // no soft hyphen
    WHOLE = 16,  // every word of the body text, as it stands between spaces, one of the book's
    ALL = 31,
};

// A book, the text it was made from, the share of its paragraphs that
// must come out exact, and what else is checked; or the message a book
// whose text layer cannot be read is refused with.
struct Row {
    std::string pdf, text;
    double exact;
    unsigned checks;
    std::string refused = "";
};

const Row ROWS[] = {
    // book class, T2A, cm-super, babel, lettrine, contents at the end
    {"pdftex.pdf", "pdftex.txt", 1, ALL & ~WORDS},
    // polyglossia, DejaVu Serif, fancyhdr, A4
    {"xetex.pdf", "xetex.txt", 1, ALL & ~WORDS},
    // bitmap Type 3 fonts without ToUnicode: T2A codes read as Latin-1, boxes
    // that are the glyphs' own ink
    {"pdftex_type3.pdf", "pdftex_type3.txt", 1, ALL & ~WORDS},
    // dvips with bitmap fonts, then ps2pdf: every glyph without a name
    {"ps2pdf.pdf", "", 0, 0, "В PDF нет текстового слоя: похоже, это скан."},
    {"lo_odt.pdf", "lo_odt.txt", 1, ALL},
    {"gs_lo.pdf", "gs_lo.txt", 1, ALL},
    // pandoc's DOCX: footnotes in body type at the page foot
    {"lo_docx.pdf", "lo_docx.txt", 1, ALL},
    {"chromium_heads.pdf", "chromium_heads.txt", 1, ALL},
    {"chromium_soft.pdf", "chromium_soft.txt", 1, ALL},
    // FB2 through calibre: its own contents page, endnotes, an epigraph at body size
    {"calibre_fb2.pdf", "calibre_fb2.txt", 1, ALL & ~WORDS},
    // no first-line indents, endnotes, raised marks that deepen their lines
    {"wkhtml.pdf", "wkhtml.txt", 1, ALL},
};

TEST(Producers, BooksReadAsTheyWereWritten) {
    static const re::Pattern GLUED("[^\\W\\d_][.,;:!?»]?\\d{1,3}(?!\\d)|↩|\\[\\d{1,3}\\]");
    static const re::Pattern RAISED("[^\\W\\d_][.,;:!?»]?[\\d¹²³⁴-⁹]");  // in the body, any digit or raised one
    static const re::Pattern NOTE("\\{Сноска: [^}]*\\}");
    static const re::Pattern CUT(" ?\\{Сноска: [^}]*\\}");  // a note where it stood
    for (const Row& r : ROWS) {
        SCOPED_TRACE(r.pdf);
        if (!r.refused.empty()) {
            try {
                read_pdf(producer(r.pdf));
                ADD_FAILURE() << "read";
            } catch (const UserError& e) {
                EXPECT_EQ(std::string(e.what()), r.refused);
            }
            continue;
        }
        std::vector<std::string> got = shown(read_pdf(producer(r.pdf)));
        std::vector<std::string> want;
        std::istringstream in(test::read_text(os::u8path(producer(r.text))));
        for (std::string w; std::getline(in, w);) want.push_back(w);
        ASSERT_FALSE(want.empty());

        std::vector<std::string> left = got, missing;
        for (const std::string& w : want) {
            auto it = std::find(left.begin(), left.end(), w);
            if (it == left.end()) missing.push_back(w);
            else left.erase(it);
        }
        std::string report;
        for (const std::string& m : missing) report += "\n  want: " + m;
        for (const std::string& g : left) report += "\n  got:  " + g;
        EXPECT_GE(1 - double(missing.size()) / double(want.size()), r.exact)
            << missing.size() << " of " << want.size() << " paragraphs not exact:" << report;

        // Every note at its mark: each paragraph that holds a note is exact,
        // and the notes come out in the book's order, none elsewhere.
        if (r.checks & NOTES) {
            std::vector<std::string> notes, placed;
            for (const std::string& w : want)
                for (const re::Match& m : NOTE.finditer(U(w))) notes.push_back(to_utf8(m.str()));
            for (const std::string& g : got)
                for (const re::Match& m : NOTE.finditer(U(g))) placed.push_back(to_utf8(m.str()));
            EXPECT_EQ(placed, notes);
            for (const std::string& w : want)
                if (NOTE.search(U(w))) EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << "note not at its mark: " << w;
        }

        // The book's words, and its whole words as they stand between spaces.
        std::set<ustr> known, whole;
        for (const std::string& w : want) {
            for (ustr& x : words(w)) known.insert(x);
            for (const ustr& x : py::split(CUT.sub("", U(w)))) whole.insert(x);
        }
        for (const std::string& g : got) {
            ustr t = U(g);
            if (r.checks & SOFT) {
                EXPECT_EQ(t.find(U'\u00ad'), ustr::npos) << "soft hyphen: " << g;
            }
            ustr body = CUT.sub("", t);
            bool aside = g.rfind("{", 0) == 0;  // front matter and contents
            auto m = r.checks & MARKS ? GLUED.search(t) : std::nullopt;
            if (!m && r.checks & MARKS && !aside) m = RAISED.search(body);
            if (m) {
                ADD_FAILURE() << "glued mark «" << to_utf8(m->str()) << "»: " << g;
            }
            for (const ustr& x : words(g)) {
                EXPECT_TRUE(!(r.checks & WORDS) || known.count(x)) << "broken word «" << to_utf8(x) << "»: " << g;
            }
            if (!(r.checks & WHOLE) || aside) continue;
            for (const ustr& x : py::split(body))
                EXPECT_TRUE(whole.count(x) || x == U"#") << "not a word of the book: " << to_utf8(x) << " in " << g;
        }
    }
}

}  // namespace
}  // namespace slv::pdf
