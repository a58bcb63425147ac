/*
 * Builds small Palm databases in memory and checks how the MOBI reader decompresses, refuses,
 * decodes and cleans them. A Header holds the fields a test varies, record0 lays them out at the
 * offsets the reader looks at, and pdb wraps that record and the text records into a file image.
 * Tests of whole images pass them to _mobi_text, with refusals going through a helper that turns
 * the exception into its message. The last test writes real files, because read_mobi takes a path.
 */
#include "book/mobi.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "support/support.h"

namespace slv::book {

namespace {

// Writes the low n bytes of v, highest first, the order Bytes::u reads: be(4096, 2) gives 0x10
// 0x00.
std::string be(uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// A Palm database with the given type and records.
std::string pdb(const std::string& type, const std::vector<std::string>& records) {
    std::string h(60, '\0');
    h += type;
    h.resize(76, '\0');
    h += be(uint32_t(records.size()), 2);
    // Record data starts after the 78-byte header, 8 table bytes per record and the two padding
    // bytes added below; with two records that is 96. Anything else put before the records must be
    // counted here, or the table points at the wrong bytes.
    size_t off = 78 + 8 * records.size() + 2;
    for (auto& r : records) {
        h += be(uint32_t(off), 4) + be(0, 4);
        off += r.size();
    }
    h += std::string(2, '\0');
    for (auto& r : records) h += r;
    return h;
}

// The defaults make a readable book: uncompressed, one UTF-8 text record, no trailing entries.
// Length 232 is above the 228 from which the reader looks at the extra flags.
struct Header {
    uint32_t compression = 1, count = 1, encryption = 0;
    bool mobi = true;
    uint32_t length = 232, encoding = 65001, extra = 0;
};

std::string record0(const Header& h) {
    std::string r = be(h.compression, 2) + be(0, 2) + be(0, 4) + be(h.count, 2) + be(4096, 2) +
                    be(h.encryption, 2) + be(0, 2);
    // A PalmDOC record 0 stops after 16 bytes, so length, encoding and extra have no effect here.
    if (!h.mobi) return r;
    r += "MOBI" + be(h.length, 4) + be(2, 4) + be(h.encoding, 4);
    // Zeros fill the gap so that the flags land at offset 242, where the reader takes them.
    r.resize(242, '\0');
    r += be(h.extra, 2);
    // By default this pads to 16 + 232 = 248 bytes. With length 227 the sum is 243, and max keeps
    // the last flag byte from being cut off.
    r.resize(std::max<size_t>(r.size(), 16 + h.length), '\0');
    return r;
}

// An empty result means the book was read, so a missing refusal shows up as a mismatch.
std::string refusal(const std::string& file) {
    try {
        _mobi_text(file);
    } catch (const UserError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// In "abc\x80\x18" the pair masks to 0x0018: distance 24 >> 3 = 3, length 0 + 3 = 3. In
// "a\x80\x09" distance 1 and length 4 copy bytes just written. Inputs with a zero byte need an
// explicit length, or the string would end there.
TEST(Mobi, PalmdocDecompression) {
    struct Case { std::string in, out; } cases[] = {
        {"abc\x80\x18", "abcabc"},
        {"a\x80\x09", "aaaaa"},
        {"\xc1", " A"},
        {std::string("\x03\xc1\x80\xff", 4), "\xc1\x80\xff"},
        {"\x80\x09", "    "},               // back-reference before any output: spaces
        {"ab\x85", "ab"},                   // a lone back-reference byte at the end
        {std::string("\x00z", 2), std::string("\x00z", 2)},
        {"\x05" "ab", "ab"},                // literal run cut short by the input's end
        {std::string("x\x80\x00", 3), "x   "},  // distance 0 never reads outside the output
    };
    for (auto& c : cases) EXPECT_EQ(_palmdoc(c.in), c.out) << c.in;
}

TEST(Mobi, Refusals) {
    const std::string not_mobi = "Это не MOBI-файл.";
    const std::string drm =
        "Эта MOBI-книга защищена (DRM), её нельзя прочитать. Возьмите файл без защиты или другой формат.";
    const std::string huff = "Этот вариант сжатия MOBI пока не поддерживается. Возьмите EPUB, FB2 или PDF.";
    Header prot;
    // Both fields would be refused; expecting the DRM message pins that encryption is checked
    // before compression.
    prot.encryption = 2;
    prot.compression = 17480;  // HUFF/CDIC
    Header hc;
    hc.compression = 17480;
    struct Case { std::string file, msg; } cases[] = {
        {"short", not_mobi},
        {"PK\x03\x04" + std::string(100, 'x'), not_mobi},
        {pdb("BOOKMOBI", {record0(prot), "x"}), drm},
        {pdb("BOOKMOBI", {record0(hc), "x"}), huff},
    };
    for (auto& c : cases) EXPECT_EQ(refusal(c.file), c.msg);
}

TEST(Mobi, DamagedFilesAreRefusedNotRead) {
    Header h;
    h.count = 3;  // names more text records than the file has
    std::string many = pdb("BOOKMOBI", {record0(h), "text"});
    // The cut keeps record 0's offset (bytes 78 to 81) but loses record 1's at 86.
    std::string cut = pdb("BOOKMOBI", {record0(Header{}), "text"}).substr(0, 82);
    // Two bytes hold the compression field but end before the count at offset 8.
    std::string tiny0 = pdb("BOOKMOBI", {std::string("\0\1", 2), "text"});
    std::string backwards = pdb("BOOKMOBI", {record0(Header{}), "text"});
    // This is the lowest byte of record 1's offset: 96 + 248 = 344 (0x158) becomes 0x1FF = 511 in
    // a 348-byte file. Record 0 ends where record 1 starts, so reading record 0 already fails.
    backwards[78 + 8 + 3] = char(0xFF);  // record 1 starts past the end
    for (auto& f : {many, cut, tiny0, backwards}) {
        std::string msg = refusal(f);
        EXPECT_NE(msg.find("повреждён"), std::string::npos) << msg;
    }
}

TEST(Mobi, EncodingsAndRecords) {
    Header utf;
    utf.count = 2;
    std::string ja = "Ж";  // split between two records, decoded whole
    EXPECT_EQ(_mobi_text(pdb("BOOKMOBI", {record0(utf), "a" + ja.substr(0, 1), ja.substr(1) + "\xff" + "b"})),
              U"aЖb");
    Header cp;
    cp.encoding = 1251;  // anything but UTF-8 is Windows-1252
    EXPECT_EQ(_mobi_text(pdb("BOOKMOBI", {record0(cp), "caf\xe9\x81"})), U"café");
    Header palm;
    palm.compression = 2;
    palm.mobi = false;
    palm.extra = 3;  // not read without a MOBI header
    // Length 7 takes in the literal's own terminator after the written \x00; both zero bytes
    // survive decompression and are erased from the text.
    EXPECT_EQ(_mobi_text(pdb("TEXtREAd", {record0(palm), std::string("abc\x80\x18\x00", 7)})), U"abcabc");
}

TEST(Mobi, TrailingEntries) {
    Header h;
    h.extra = 3;
    // An entry of size 1 (0x81), then the multibyte entry: (0x02 & 3) + 1 bytes.
    EXPECT_EQ(_mobi_text(pdb("BOOKMOBI", {record0(h), "text\x02\x01\x02\x81"})), U"text");
    Header w;
    w.encoding = 1252;
    w.extra = 2;
    // 0x82 carries the end bit and size 2, which counts the size byte itself, so "c" goes with it.
    EXPECT_EQ(_mobi_text(pdb("BOOKMOBI", {record0(w), "abc\x82"})), U"ab");
    EXPECT_EQ(_mobi_text(pdb("BOOKMOBI", {record0(w), "ab\x80"})), U"ab\u20AC");  // size 0
    EXPECT_EQ(_mobi_text(pdb("BOOKMOBI", {record0(w), "ab\x85"})), U"ab\u2026");  // larger than the record
    w.length = 227;  // flags not read
    EXPECT_EQ(_mobi_text(pdb("BOOKMOBI", {record0(w), "abc\x82"})), U"abc\u201A");
}

TEST(Mobi, PageBreaksAndInBookLinks) {
    // The line break inside the second link checks that a link's text may span lines; the last
    // link has no filepos and must stay.
    std::string body = "<p>Раз<mbp:pagebreak/>два</p><a filepos=00012>Глава</a>"
                       "<p>Текст<a href=\"x\" filepos=1>[1\n]</a> и <a href=\"http://x\">ссылка</a></p>";
    EXPECT_EQ(_mobi_text(pdb("BOOKMOBI", {record0(Header{}), body})),
              U"<p>Раз\nдва</p><p>Текст и <a href=\"http://x\">ссылка</a></p>");
    // An unclosed link stays; the shortest match ends at the first "</a>".
    EXPECT_EQ(_mobi_text(pdb("BOOKMOBI", {record0(Header{}), "a<a filepos=1>b</a>c</a><a filepos=2>d"})),
              U"ac</a><a filepos=2>d");
}

TEST(Mobi, ReadsParagraphsAndDropsTrailingContentsTitles) {
    test::TempDir d;
    // Removal runs from the end and stops at the first other paragraph, so the opening title
    // stays. The linked chapter line vanishes with its link, which lets both closing titles go.
    std::string body = "<p>Оглавление</p><p>Глава первая</p><p>Текст<a filepos=9>[1]</a> книги.</p>"
                       "<p>ОГЛАВЛЕНИЕ</p><p><a filepos=1>Глава первая</a></p><p>Содержание</p>";
    test::write_text(d / "b.mobi", pdb("BOOKMOBI", {record0(Header{}), body}));
    text::Paras want = {text::Plain(U"Оглавление"), text::Plain(U"Глава первая"), text::Plain(U"Текст книги.")};
    EXPECT_EQ(read_mobi(d / "b.mobi"), want);
    test::write_text(d / "e.mobi", pdb("BOOKMOBI", {record0(Header{}), "<p><b></b></p>"}));
    EXPECT_TRUE(read_mobi(d / "e.mobi").empty());
}

}  // namespace slv::book
