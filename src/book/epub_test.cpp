/*
 * Checks the EPUB reader at three levels: member_name on bare strings, _epub_notes on markup held
 * in memory, and read_epub on whole archives. The helpers opf, page and read build a minimal book
 * and write it to a temporary folder, so each test spells out only the manifest, spine and bodies
 * that matter to it.
 */
#include "book/epub.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/zip.h"
#include "support/support.h"

namespace slv::book {

namespace {
using text::Plain;

std::string opf(const std::string& manifest, const std::string& spine) {
    return "<?xml version=\"1.0\"?><package><manifest>" + manifest + "</manifest><spine>" + spine +
           "</spine></package>";
}

text::Paras read(const test::TempDir& d, const std::vector<std::pair<std::string, std::string>>& members) {
    test::write_text(d / "b.epub", test::zip_bytes(members));
    return read_epub(d / "b.epub");
}

std::string page(const std::string& body) { return "<html><body>" + body + "</body></html>"; }
}  // namespace

TEST(Epub, MemberNames) {
    // The fourth case mixes "." parts with a doubled slash, and all of them must vanish. In the
    // last there is no folder to step out of, so ".." must remain.
    struct Case { const char* base; const char* href; const char* want; } cases[] = {
        {"OEBPS", "text/ch1.xhtml", "OEBPS/text/ch1.xhtml"}, {"", "ch.xhtml", "ch.xhtml"},
        {"OEBPS/text", "../notes.xhtml", "OEBPS/notes.xhtml"}, {"a", ".//b/./c.xhtml", "a/b/c.xhtml"},
        {"", "../x.xhtml", "../x.xhtml"},
    };
    for (auto& c : cases) EXPECT_EQ(member_name(c.base, c.href), c.want) << c.href;
}

TEST(Epub, NotesFromAnotherDocumentAndCaptions) {
    test::TempDir d;
    // The manifest uses both attribute orders. The spine also names an id the manifest lacks and
    // an item whose file is absent; both must be skipped quietly.
    auto paras = read(d, {
        {"mimetype", "application/epub+zip"},
        {"OEBPS/content.opf",
         opf("<item id=\"c1\" href=\"text/ch1.xhtml\"/><item href=\"text/notes.xhtml\" id=\"n\"/>"
             "<item id=\"gone\" href=\"text/missing.xhtml\"/>",
             "<itemref idref=\"c1\"/><itemref idref=\"unknown\"/><itemref idref=\"gone\"/><itemref idref=\"n\"/>")},
        {"OEBPS/text/ch1.xhtml",
         page("<p>Текст<a href=\"notes.xhtml#note1\"><sup>1</sup></a> дальше.</p>"
              "<p><a href=\"notes.xhtml#note2\">Глава 1</a></p>"
              "<figure><img src=\"a.png\"/><figcaption>Рис. 1</figcaption></figure>"
              "<figure><figcaption><i>Рис. 2</i></figcaption></figure>")},
        {"OEBPS/text/notes.xhtml",
         page("<aside id=\"note1\"><a href=\"ch1.xhtml#r1\">↩</a> Пояснение</aside>"
              "<p id=\"note2\">Вторая заметка.</p>")},
    });
    // The first note moves to its reference, loses its back arrow and no longer appears in its own
    // document. "Глава 1" is no note mark, so the second note stays where it was. The spaces in
    // the last caption come from the removed <i> tags.
    text::Paras want = {Plain(U"Текст {Сноска: Пояснение} дальше."), Plain(U"Глава 1"), Plain(U"{Рис. 1}"),
                        Plain(U"{ Рис. 2 }"), Plain(U"Вторая заметка.")};
    EXPECT_EQ(paras, want);
}

TEST(Epub, NotesInTheSameDocumentAndAnchorParagraphs) {
    // Three ways of marking a note: an element with the id, an empty anchor inside a paragraph,
    // and an anchor that is itself a link. The second reference has an attribute before href, so
    // the text on both sides of href must be accepted.
    Docs docs = {{"ch.xhtml",
                  U"<p>Раз<a href=\"#note1\">[1]</a>.</p><p>Два<a class=\"noteref\" href=\"#a2\">*</a>.</p>"
                  U"<p>Три<a href=\"#a3\">3</a>.</p>"
                  U"<aside id=\"note1\">Первая</aside>"
                  U"<p><a id=\"a2\"></a>2. Вторая</p>"
                  U"<p><a id=\"a3\" href=\"#back\">3</a> Третья</p>"}};
    auto out = _epub_notes(docs);
    ASSERT_EQ(out.size(), 1u);
    // The first two notes leave their places; the third anchor is a link and stays.
    EXPECT_EQ(out[0].second,
              U"<p>Раз {Сноска: Первая} .</p><p>Два {Сноска: Вторая} .</p><p>Три<a href=\"#a3\">3</a>.</p>"
              U"<p><a id=\"a3\" href=\"#back\">3</a> Третья</p>");
}

TEST(Epub, Refusals) {
    test::TempDir d;
    try {
        // The suffix is compared with case, so "CONTENT.OPF" does not count as a package document.
        read(d, {{"CONTENT.OPF", opf("", "")}});
        ADD_FAILURE() << "read without a package document";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "В этом EPUB нет перечня его содержимого (файла OPF), поэтому книгу не прочитать. "
                               "Возьмите другой файл книги.");
    }
    // Unlike the Word reader, read_epub has no conversion to fall back on, so the ZIP error must
    // reach the caller.
    test::write_text(d / "x.epub", "not a zip");
    EXPECT_THROW(read_epub(d / "x.epub"), zip::BadZipFile);
    // Single quotes are not read: no documents, no error.
    EXPECT_TRUE(read(d, {{"a.opf", opf("<item id='c' href='c.xhtml'/>", "<itemref idref='c'/>")},
                         {"c.xhtml", page("<p>Текст</p>")}})
                    .empty());
}

}  // namespace slv::book
