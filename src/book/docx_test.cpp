#include "book/docx.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::book {

namespace {

// The namespace address is a dummy, since the reader matches tags by local name under any prefix.
std::string doc(const std::string& body) {
    return "<?xml version=\"1.0\"?><w:document xmlns:w=\"x\"><w:body>" + body + "</w:body></w:document>";
}
std::string p(const std::string& runs) { return "<w:p><w:r>" + runs + "</w:r></w:p>"; }
std::string t(const std::string& s) { return "<w:t>" + s + "</w:t>"; }

// read_docx makes plain paragraphs, so a heading here fails the test that called the helper.
std::vector<ustr> texts(const text::Paras& ps) {
    std::vector<ustr> out;
    for (auto& x : ps) {
        EXPECT_FALSE(x.heading);
        out.push_back(x.text);
    }
    return out;
}

// No office program: the conversion gives nothing.
struct NoOffice {
    // The member initialiser runs before the constructor body, so the old PATH is saved before it
    // is replaced. The environment belongs to the whole process, hence the restore in the
    // destructor.
    std::optional<std::string> old = os::getenv("PATH");
    NoOffice() { os::setenv("PATH", "/nonexistent"); }
    ~NoOffice() {
        if (old) os::setenv("PATH", *old);
    }
};

// Each call writes the same b.docx again, so one test can read several packages in turn.
std::vector<ustr> read(const test::TempDir& d, const std::vector<std::pair<std::string, std::string>>& members) {
    test::write_text(d / "b.docx", test::zip_bytes(members));
    return texts(read_docx(d / "b.docx"));
}

const char* AFCHUNK = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/aFChunk";

// The relationships all share one Id; that does no harm, because the reader goes by Type and
// Target and ignores ids.
std::string rels(const std::vector<std::pair<std::string, std::string>>& targets) {
    std::string r = "<Relationships>";
    for (auto& [type, target] : targets)
        r += "<Relationship Id=\"r\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
    return r + "</Relationships>";
}

}  // namespace

TEST(Docx, ParagraphsTabsAndBreaks) {
    // The tab stop inside w:tabs must leave no space before "a", while the bare tab between "one"
    // and "two" becomes one. The line break and the page break both split the second paragraph,
    // and the blank and self-closed paragraphs give nothing.
    std::string x = p(t("one") + "<w:tab/>" + t("two")) + "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr>" +
                    t("a") + "<w:br/>" + t("b") + "<w:br w:type=\"page\"/>" + t("c") + "</w:p>" + p(t("  ")) +
                    "<w:p/>" + p(t("x &amp; y&#160;z"));
    EXPECT_EQ(_docx_paras(U(x)), (std::vector<ustr>{U"one two", U"a", U"b", U"c", U"x & y z"}));
}

TEST(Docx, FootnotesInlinedAtReferences) {
    test::TempDir d;
    NoOffice no;
    // Id 9 has no note, so its paragraph must keep just its own word.
    std::string main = doc(p(t("Текст") + "<w:footnoteReference w:id=\"2\"/>" + t(" дальше.")) +
                           p(t("Другой") + "<w:footnoteReference w:id=\"9\"/>") + p(t("Третий")));
    // The two paragraphs of the note must join with a space, and the "<" it contains must survive
    // the later tag removal.
    std::string notes = "<w:footnotes><w:footnote w:id=\"2\"><w:p>" + t("Первый &lt; абзац") + "</w:p><w:p>" +
                        t("второй &amp; всё") + "</w:p></w:footnote></w:footnotes>";
    EXPECT_EQ(read(d, {{"word/document.xml", main}, {"word/footnotes.xml", notes}}),
              (std::vector<ustr>{U"Текст {Сноска: Первый < абзац второй & всё} дальше.", U"Другой", U"Третий"}));
}

TEST(Docx, MainPartFromRelationships) {
    test::TempDir d;
    // Both attribute orders are tried, with and without the leading slash. The footnotes lie
    // beside main.xml, so their folder must come from the main part that was found.
    for (std::string el : {std::string("<Relationship Type=\"http://x/officeDocument\" Target=\"/word/main.xml\"/>"),
                           std::string("<Relationship Target=\"word/main.xml\" Id=\"1\" Type=\"http://x/officeDocument\"/>")}) {
        auto got = read(d, {{"_rels/.rels", "<Relationships>" + el + "</Relationships>"},
                            {"word/main.xml", doc(p(t("Главная") + "<w:footnoteReference w:id=\"1\"/>"))},
                            {"word/footnotes.xml", "<w:footnote w:id=\"1\"><w:p>" + t("Сноска") + "</w:p></w:footnote>"}});
        EXPECT_EQ(got, (std::vector<ustr>{U"Главная {Сноска: Сноска}"}));
    }
}

TEST(Docx, AltChunks) {
    test::TempDir d;
    // The body is quoted-printable: "=3D" stands for "=", so the charset can be read only after
    // MIME decoding. The bytes CC E8 F0 are "Мир" in windows-1251.
    std::string mht =
        "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\n"
        "Content-Type: text/html; charset=\"windows-1251\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "<html><head><meta charset=3D\"windows-1251\"></head><body><p>=CC=E8=F0</p></body></html>\r\n--b--\r\n";
    std::string html_1251 = "<html><body><p>\xcf\xf0\xe8\xe2\xe5\xf2</p></body></html>";  // no declaration, not UTF-8
    // The upper-case declaration is not recognised, and C4 E0 is not valid UTF-8, so the bytes
    // fall back to windows-1251 and give "Да".
    std::string html_upper = "<html><head><meta CHARSET=\"utf-8\"></head><body><p>\xc4\xe0</p></body></html>";
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1251 \\'d0\\'f2\\'f4\\par}";
    // The image is passed over because its type is not aFChunk, and the last two targets because
    // the package has no such parts. The other four must come out in this order.
    auto r = rels({{AFCHUNK, "a.mht"}, {"http://x/image", "media/i.png"}, {AFCHUNK, "/word/b.html"},
                   {AFCHUNK, "c.rtf"}, {AFCHUNK, "d.htm"}, {AFCHUNK, "../up.html"}, {AFCHUNK, "missing.html"}});
    // Two paragraphs of its own keep the document under the limit of three, so the chunks are
    // read.
    auto got = read(d, {{"word/document.xml", doc(p(t("Раз")) + p(t("Два")) + "<w:altChunk r:id=\"r\"/>")},
                        {"word/_rels/document.xml.rels", r},
                        {"word/a.mht", mht},
                        {"word/b.html", html_1251},
                        {"word/c.rtf", rtf},
                        {"word/d.htm", html_upper}});
    EXPECT_EQ(got, (std::vector<ustr>{U"Раз", U"Два", U"Мир", U"Привет", U"Ртф", U"Да"}));

    // With three paragraphs of its own the chunks are not read.
    auto three = read(d, {{"word/document.xml", doc(p(t("1")) + p(t("2")) + p(t("3")))},
                          {"word/_rels/document.xml.rels", r},
                          {"word/a.mht", mht}});
    // The chunk in a.mht would have added a fourth paragraph.
    EXPECT_EQ(three.size(), 3u);
}

TEST(Docx, RefusalsWithoutAnOfficeProgram) {
    test::TempDir d;
    NoOffice no;
    // Four bytes that do not start a ZIP, plus eight characters, make the length of 12. The space
    // after the last escape also ends it.
    test::write_text(d / "old.docx", std::string("\xd0\xcf\x11\xe0 old DOC", 12));
    try {
        read_docx(d / "old.docx");
        ADD_FAILURE() << "no refusal";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(),
                     "Этот файл только называется DOCX, а внутри старый формат DOC. Сохраните книгу как DOCX или PDF.");
    }
    try {
        // The package opens properly but holds only a drawing, so this reaches the second refusal,
        // not the one for a file that is no ZIP.
        read(d, {{"word/document.xml", doc("<w:p><w:r><w:drawing/></w:r></w:p>")}, {"word/media/a.png", "PNG"}});
        ADD_FAILURE() << "no refusal";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(),
                     "В этом файле Word программа не нашла текста. Откройте книгу в Word и сохраните её как PDF, PDF откроется.");
    }
    // Called directly, the conversion reports failure by an empty result instead of an exception.
    EXPECT_FALSE(_doc_via_word(d / "old.docx"));
}

TEST(Docx, ConversionThroughTheOfficeProgram) {
    // Word through PowerShell on Windows, LibreOffice elsewhere; on Windows a
    // stand-in PowerShell (book/fakes/powershell.cpp) writes what Word would.
    test::TempDir bin;
    auto old = os::getenv("PATH");
    if (os::WIN) {
        std::filesystem::copy_file(test::binary_dir() / "fakes" / "powershell.exe", bin / "powershell.exe");
        os::setenv("PATH", bin.path().string());
    } else {
        // The script takes its last argument as the document and the word after --outdir as the
        // output folder, then writes the document's name with .txt in place of the extension. The
        // blank line it prints must not become a paragraph.
        test::write_text(bin / "soffice",
                         "#!/bin/sh\nfor a; do last=$a; done\nwhile [ \"$1\" != --outdir ]; do shift; done\n"
                         "n=$(basename \"$last\"); printf 'Первая строка\\n\\nВторая\\n' > \"$2/${n%.*}.txt\"\n");
        std::filesystem::permissions(bin / "soffice", std::filesystem::perms::owner_all);
        // The system folders stay on PATH because the script calls basename.
        os::setenv("PATH", bin.path().string() + ":/usr/bin:/bin");
    }
    test::TempDir d;
    // Content that is not a ZIP sends the reader to the conversion at once, and the name checks
    // that Cyrillic letters and a space survive the trip through the command.
    test::write_text(d.path() / u8"Старая книга.docx", "not a zip");
    auto got = texts(read_docx(d.path() / u8"Старая книга.docx"));
    if (old) os::setenv("PATH", *old);
    EXPECT_EQ(got, (std::vector<ustr>{U"Первая строка", U"Вторая"}));
}

}  // namespace slv::book
