// One short book as real producers set it, each beside the paragraphs it
// was made from: how many come out exact, the notes at their marks, no mark
// left on a word, no word broken, no soft hyphen; a text layer that cannot
// be read is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/py.h"
#include "base/regex.h"
#include "base/utf.h"
#include "os/os.h"
#include "pdf/reader.h"
#include "support/support.h"

namespace slv::pdf {
namespace {

struct Producer {
    std::string book;     // under tests/fixtures/pdf/producers/
    std::string text;     // the paragraphs it should read as; empty when refused
    double share;         // of them at least this many exact
    bool whole_words;     // every word of the body text a word of the book
    std::string refused;  // the message it is refused with, if it is
};

const Producer PRODUCERS[] = {
    // book class, T2A, cm-super, babel, lettrine, contents at the end
    {"pdftex.pdf", "pdftex.txt", 1, true, ""},
    // polyglossia, DejaVu Serif, fancyhdr, A4
    {"xetex.pdf", "xetex.txt", 1, true, ""},
    // bitmap Type 3 fonts without ToUnicode: T2A codes read as Latin-1; their
    // drop capitals are measured by the glyphs' own boxes and stay apart
    {"pdftex_type3.pdf", "pdftex_type3.txt", 0.9, false, ""},
    // dvips with bitmap fonts, then ps2pdf: every glyph without a name
    {"ps2pdf.pdf", "", 0, false, "В PDF нет текстового слоя: похоже, это скан."},
};

std::string fixture(const std::string& name) {
    return (test::source_dir() / "tests" / "fixtures" / "pdf" / "producers" / os::u8path(name)).string();
}

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(test::read_text(os::u8path(path)));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(Producers, BooksReadAsTheyWereWritten) {
    static const re::Pattern GLUED("[^\\W\\d_][.,;:!?»]?[\\d¹²³⁴-⁹]");
    static const re::Pattern NOTE("\\{Сноска: [^}]*\\}");
    static const re::Pattern CUT(" ?\\{Сноска: [^}]*\\}");  // a note where it stood
    for (const Producer& p : PRODUCERS) {
        SCOPED_TRACE(p.book);
        if (!p.refused.empty()) {
            try {
                read_pdf(fixture(p.book));
                ADD_FAILURE() << "read";
            } catch (const UserError& e) {
                EXPECT_EQ(std::string(e.what()), p.refused);
            }
            continue;
        }
        std::vector<std::string> got;
        for (const text::Para& para : read_pdf(fixture(p.book)))
            got.push_back((para.heading ? "# " : "") + to_utf8(para.text));
        const std::vector<std::string> want = lines_of(fixture(p.text));
        std::set<ustr> words;
        std::vector<std::string> notes;
        for (const std::string& w : want) {
            for (const ustr& x : py::split(CUT.sub("", U(w)))) words.insert(x);
            for (const re::Match& m : NOTE.finditer(U(w))) notes.push_back(to_utf8(m.str()));
        }
        std::vector<std::string> left = got, missing;
        for (const std::string& w : want) {
            auto it = std::find(left.begin(), left.end(), w);
            if (it == left.end()) missing.push_back(w);
            else left.erase(it);
        }
        EXPECT_GE(1 - double(missing.size()) / double(want.size()), p.share)
            << missing.size() << " of " << want.size() << " not exact, first: " << (missing.empty() ? "" : missing[0]);
        // Every note at its mark: its paragraph exact, and no note elsewhere.
        std::vector<std::string> placed;
        for (const std::string& g : got) {
            ustr t = U(g);
            for (const re::Match& m : NOTE.finditer(t)) placed.push_back(to_utf8(m.str()));
            EXPECT_EQ(t.find(U'\u00ad'), ustr::npos) << "soft hyphen: " << g;
            if (g.rfind("{", 0) == 0) continue;  // front matter and contents, set aside
            std::string body = to_utf8(CUT.sub("", t));
            EXPECT_FALSE(GLUED.search(U(body))) << "mark on a word: " << g;
            if (p.whole_words)
                for (const ustr& x : py::split(U(body)))
                    EXPECT_TRUE(words.count(x) || x == U"#") << "not a word of the book: " << to_utf8(x) << " in " << g;
        }
        EXPECT_EQ(placed, notes);
        for (const std::string& w : want)
            if (NOTE.search(U(w))) EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << "note not at its mark: " << w;
    }
}

}  // namespace
}  // namespace slv::pdf
