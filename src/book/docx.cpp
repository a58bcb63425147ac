/*
 * Turns a Word document into plain paragraphs by running patterns over the XML text instead of
 * parsing it. read_docx locates the main part, puts footnote text where the references stand, and
 * only then lets _docx_paras remove the tags, because the references are tags themselves. A main
 * part with little text is topped up from its altChunk documents. When the file is not a ZIP
 * package or gives no text, it goes to the office program, and a UserError ends the read if that
 * gives nothing either.
 */
#include "book/docx.h"

#include <map>

#include "base/codepage.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/mime.h"
#include "base/py.h"
#include "base/regex.h"
#include "book/markup.h"
#include "book/rtf.h"
#include "book/txt.h"
#include "os/files.h"
#include "os/office.h"
#include "os/os.h"

namespace slv::book {

namespace {

// Accepts any namespace prefix or none. Besides splitting the main text, it flattens footnotes
// that have several paragraphs.
const re::Pattern& PARA_END() {
    static const re::Pattern p(R"(</(?:\w+:)?p>)");
    return p;
}

std::string folder(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// An empty folder must add no slash: the archive is searched for "x.xml", not "/x.xml".
std::string in_folder(const std::string& dir, const std::string& file) { return dir.empty() ? file : dir + "/" + file; }

// Character data for XML: the note's own characters stay out of the tag removal.
ustr xml_escape(uview s) {
    // A note holding "&lt;" comes out of _note as a bare "<"; without escaping it again, the tag
    // pattern in _docx_paras could swallow the text up to the next ">".
    ustr out;
    for (char32_t c : s) {
        switch (c) {
            case U'&': out += U"&amp;"; break;
            case U'<': out += U"&lt;"; break;
            case U'>': out += U"&gt;"; break;
            case U'"': out += U"&quot;"; break;
            case U'\'': out += U"&#x27;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

ustr part_text(const zip::Archive& z, const std::string& name) { return from_utf8_ignore(z.read(name)); }

// The charset a chunk declares in its first 4000 bytes ("charset=" then an
// optional quote and ASCII word characters or hyphens), or "".
std::string declared_charset(std::string_view bytes) {
    std::string_view head = bytes.substr(0, 4000);
    // An occurrence with no name after it is passed over and the search goes on. The match is
    // case-sensitive, so "CHARSET=" counts as no declaration.
    for (size_t at = head.find("charset="); at != std::string_view::npos; at = head.find("charset=", at + 1)) {
        size_t i = at + 8;
        if (i < head.size() && (head[i] == '"' || head[i] == '\'')) ++i;
        size_t j = i;
        auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
        while (j < head.size() && word(head[j])) ++j;
        if (j > i) return std::string(head.substr(i, j - i));
    }
    return {};
}

// Strict decoding comes first: the declared charset, or UTF-8 when none is declared. An unknown
// charset, or bytes that do not fit, fall through to windows-1251, which is how undeclared
// Cyrillic HTML still reads.
ustr decode_chunk(std::string_view bytes) {
    std::string cs = declared_charset(bytes);
    try {
        if (cs.empty()) return from_utf8(bytes);
        if (codepage::known(cs)) return codepage::decode(bytes, cs);
    } catch (const std::exception&) {
    }
    ustr t = codepage::decode_lossy(bytes, 1251);
    std::erase(t, U'\uFFFD');
    return t;
}

}  // namespace

// Tabs and breaks are replaced before the general tag removal, which would otherwise delete them
// and join the words on both sides. The tab pattern allows no attributes, so a tab stop definition
// such as <w:tab w:val="left"/> adds no space; the break pattern does allow them, so page breaks
// split lines too.
std::vector<ustr> _docx_paras(uview x) {
    static const re::Pattern tab(R"(<(?:\w+:)?tab/>)");
    static const re::Pattern br(R"(<(?:\w+:)?br[^>]*/>)");
    static const re::Pattern any_tag("<[^>]+>");
    ustr t = tab.sub(U" ", x);
    t = br.sub(U"\n", t);
    std::vector<ustr> out;
    // One paragraph can give several entries, one for each line, and lines that are empty after
    // _clean are dropped.
    for (const ustr& piece : PARA_END().split(t))
        for (const ustr& line : py::split(any_tag.sub(U"", piece), U"\n")) {
            ustr c = _clean(line);
            if (!c.empty()) out.push_back(std::move(c));
        }
    return out;
}

std::vector<ustr> _alt_chunks(const zip::Archive& z, const std::string& name) {
    size_t slash = name.rfind('/');
    std::string dir = folder(name), file = slash == std::string::npos ? name : name.substr(slash + 1);
    // For "word/document.xml" this gives "word/_rels/document.xml.rels".
    std::string rels = (dir.empty() ? "" : dir + "/") + "_rels/" + file + ".rels";
    std::vector<ustr> out;
    if (!z.has(rels)) return out;
    static const re::Pattern relationship(R"(<Relationship\b[^>]*>)");
    static const re::Pattern target(R"re(Target="([^"]+)")re");
    for (const auto& m : relationship.finditer(part_text(z, rels))) {
        ustr el = m.str(0);
        if (el.find(U"aFChunk") == ustr::npos) continue;
        auto t = target.search(el);
        if (!t) continue;
        std::string tg = to_utf8(t->str(1));
        std::string part;
        // A target with a leading slash counts from the package root, and archive names carry no
        // such slash, so it is stripped. Other targets are relative to the main part's folder.
        if (tg.starts_with('/')) {
            size_t k = tg.find_first_not_of('/');
            part = k == std::string::npos ? std::string() : tg.substr(k);
        } else {
            part = in_folder(dir, tg);
        }
        if (!z.has(part)) continue;
        std::string bytes = z.read(part);
        // The extension is looked for in the file name alone: in "a.b/chunk" the dot lies before
        // base, so the extension is empty and the part is read as markup.
        size_t base = part.rfind('/') == std::string::npos ? 0 : part.rfind('/') + 1;
        size_t dot = part.rfind('.');
        std::string ext = dot == std::string::npos || dot < base ? "" : to_utf8(py::lower(U(part.substr(dot))));
        if (ext == ".rtf") {
            // read_rtf takes a path, so the bytes have to pass through a file.
            os::TempFolder tmp("slv-chunk");
            fs::path p = tmp.path() / "x.rtf";
            write_atomic(p, bytes);
            for (auto& para : read_rtf(p)) out.push_back(std::move(para.text));
            continue;
        }
        // A web archive is a MIME message, so its HTML body is extracted first. From there it is
        // decoded like the other markup chunks, by the charset written inside the HTML.
        if (ext == ".mht" || ext == ".mhtml") bytes = mime::first_body(mime::parse(bytes), "text/html");
        for (auto& para : _from_xml(decode_chunk(bytes))) out.push_back(std::move(para));
    }
    return out;
}

// A missing output file, an empty text and an exception all end as nullopt, so callers have one
// failure case to handle.
std::optional<text::Paras> _doc_via_word(const fs::path& path) {
    os::TempFolder tmp("slv-doc");
    fs::path out = tmp.path() / "x.txt";
    try {
        os::office_to_text(fs::absolute(path), out, 180.0);
        std::error_code ec;
        if (os::exists(out, ec)) {
            text::Paras ps = read_txt(out);
            if (!ps.empty()) return ps;
        }
    } catch (const std::exception&) {
        // Any failure of the conversion gives nothing; the callers say why.
    }
    return std::nullopt;
}

text::Paras read_docx(const fs::path& path) {
    std::vector<ustr> paras;
    {
        // The optional lets the archive be opened inside the try and used after it. The enclosing
        // block ends its life before the last conversion attempt below.
        std::optional<zip::Archive> opened;
        try {
            opened = open_package(path);
        } catch (const zip::BadZipFile&) {
            if (auto ps = _doc_via_word(path)) return *ps;
            throw UserError("Этот файл только называется DOCX, а внутри старый формат DOC. Сохраните книгу как DOCX или PDF.");
        }
        const zip::Archive& z = *opened;
        std::string name = "word/document.xml";
        if (!z.has(name) && z.has("_rels/.rels")) {
            // The two alternatives cover both attribute orders, so the target is in group 1 or
            // group 2. The optional slash stays outside the groups: "/word/main.xml" gives
            // "word/main.xml".
            static const re::Pattern office(
                R"re(Type="[^"]*/officeDocument"[^>]*Target="/?([^"]+)"|Target="/?([^"]+)"[^>]*Type="[^"]*/officeDocument")re");
            if (auto m = office.search(part_text(z, "_rels/.rels")))
                name = to_utf8(m->matched(1) ? m->str(1) : m->str(2));
        }
        ustr x = part_text(z, name);
        std::string notes_part = in_folder(folder(name), "footnotes.xml");
        if (z.has(notes_part) && x.find(U"footnoteReference") != ustr::npos) {
            // Ids may be negative, and DOTALL lets a note run over several lines. The word
            // boundary keeps the enclosing footnotes element from matching.
            static const re::Pattern footnote(
                R"re(<(?:\w+:)?footnote\b[^>]*?(?:\w+:)?id="(-?\d+)"[^>]*>(.*?)</(?:\w+:)?footnote>)re", re::DOTALL);
            static const re::Pattern reference(R"re(<(?:\w+:)?footnoteReference\b[^>]*?(?:\w+:)?id="(-?\d+)"[^>]*/>)re");
            std::map<ustr, ustr> table;
            for (const auto& m : footnote.finditer(part_text(z, notes_part))) table[m.str(1)] = m.str(2);
            // Paragraph ends inside the note become spaces, otherwise the note would split the
            // paragraph that refers to it. The result is wrapped as ordinary run text, and an id
            // missing from the table passes an empty string to _note.
            x = reference.sub(
                [&](const re::Match& m) {
                    auto it = table.find(m.str(1));
                    ustr note = it == table.end() ? ustr() : PARA_END().sub(U" ", it->second);
                    return U"<w:t>" + xml_escape(_note(note)) + U"</w:t>";
                },
                x);
        }
        paras = _docx_paras(x);
        // With two paragraphs or fewer, the real text may sit in the embedded documents. Their
        // paragraphs go after the main part's own, wherever the altChunk element stood.
        if (paras.size() < 3)
            for (auto& p : _alt_chunks(z, name)) paras.push_back(std::move(p));
    }
    text::Paras out;
    for (auto& p : paras) out.push_back(text::Plain(std::move(p)));
    if (out.empty()) {
        // Reached when the package opened but held no readable text.
        if (auto ps = _doc_via_word(path)) out = *ps;
    }
    if (out.empty())
        throw UserError("В этом файле Word программа не нашла текста. Откройте книгу в Word и сохраните её как PDF, PDF откроется.");
    return out;
}

}  // namespace slv::book
