/*
 * Turns an EPUB into plain paragraphs. read_epub finds the package document, maps its manifest ids
 * to files and loads the spine documents in reading order. They go to _epub_notes all together,
 * because a reference in one document may point to a note in another. There the notes are inlined
 * first and cut from their old places afterwards, and the finished markup is split into paragraphs
 * by _from_xml.
 */
#include "book/epub.h"

#include <map>

#include "base/errors.h"
#include "base/py.h"
#include "base/regex.h"
#include "base/zip.h"
#include "book/markup.h"

namespace slv::book {

// Groups 1 and 4 are the attributes around href, 2 is the document, 3 the id and 5 the link's
// content. For "notes.xhtml#note1" groups 2 and 3 are "notes.xhtml" and "note1"; for "#note1"
// group 2 is empty.
const Enclosed& _REF() {
    static const Enclosed p(R"re(<a\b([^>]*)href="([^"]*)#([^"]+)"([^>]*)>)re", "(.*?)", "</a>");
    return p;
}

const Enclosed& _CAPTION() {
    static const Enclosed p(R"(<figcaption\b[^>]*>)", "(.*?)", "</figcaption>");
    return p;
}

// The id comes from the book, so it is escaped before it enters the pattern. Group 1 is the
// element name, which the closing tag must repeat, and group 2 is the note's content.
Enclosed _note_element(uview id) {
    return Enclosed("<(aside|p|div|li|section|dd|td)\\b[^>]*\\bid=\"" + to_utf8(re::escape(id)) + "\"[^>]*>", "(.*?)",
                    "</\\1>");
}

namespace {

std::string folder(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// A block that is not found leaves the text unchanged. That happens when two references share a
// note, since its block is then listed twice.
ustr remove_first(const ustr& x, const ustr& block) {
    size_t at = x.find(block);
    if (at == ustr::npos) return x;
    return x.substr(0, at) + x.substr(at + block.size());
}

}  // namespace

// With base "OEBPS/text", the href "../notes.xhtml" drops "text" and gives "OEBPS/notes.xhtml".
// The result has to equal an archive name exactly, as it is used for lookups.
std::string member_name(const std::string& base, const std::string& href) {
    std::string joined = href.starts_with('/') || base.empty() ? href : base + "/" + href;
    bool absolute = joined.starts_with('/');
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t slash = joined.find('/', start);
        // With no slash left the part runs to the end, and start then moves past the size, which
        // ends the loop.
        if (slash == std::string::npos) slash = joined.size();
        std::string part = joined.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        // A ".." removes a preceding folder name. With none to remove, it is dropped from an
        // absolute name and kept in a relative one.
        if (part == ".." && !parts.empty() && parts.back() != "..") parts.pop_back();
        else if (part == ".." && absolute) continue;
        else parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out.empty() ? "." : out;
}

// Works in two passes. The cuts wait until the references of all documents are replaced, because a
// later document may refer to a note in an earlier one. Document names and order stay as given.
Docs _epub_notes(const Docs& files) {
    std::map<std::string, ustr> text;
    for (auto& [n, x] : files) text[n] = x;
    std::map<std::string, std::vector<ustr>> cut;

    static const re::Pattern tag("<[^>]+>");
    // Must match the whole label: "1", "[12]" and "**" count as note marks, "Глава 1" does not.
    static const re::Pattern label_pat(R"([\[(]?(?:\d{1,3}|\*{1,3})[\])]?)");
    // Matches the link from a note back to its reference, which would mean nothing once the note
    // stands in the text.
    static const re::Pattern backlink(
        // An arrow may carry a presentation selector (pandoc writes "↩︎").
        R"(<a\b[^>]*>(?:\s|&#160;)*(?:\[?\d{1,3}\]?|\*+|[↑↩][\uFE0E\uFE0F]?|&#8617;)?(?:\s|&#160;)*</a>)");

    // What a footnote search found, with the block it cuts. The documents are
    // searched as read, so a second reference to the same note finds the same.
    struct Found {
        std::optional<ustr> markup, block;
    };
    // Keyed by document and id. Failed searches are kept as well, so a broken link repeated many
    // times is searched for once.
    std::map<std::pair<std::string, ustr>, Found> found;
    auto search = [&](const std::string& name, const ustr& nid) -> Found {
        auto it = text.find(name);
        if (it == text.end()) return {};
        const ustr& x = it->second;
        ustr esc = re::escape(nid);
        if (auto m = _note_element(nid).search(x)) return {m->str(2), m->str(0)};
        re::Pattern anchor(U"<a\\b[^>]*\\bid=\"" + esc + U"\"[^>]*>");
        auto a = anchor.search(x);
        // An anchor with an href is itself a link and does not mark the start of a note.
        if (!a || a->str(0).find(U"href=") != ustr::npos) return {};
        // The last "<p" ending at or before the anchor, the first "</p>" after it.
        size_t st = a->start() >= 2 ? x.rfind(U"<p", size_t(a->start()) - 2) : ustr::npos;
        size_t en = x.find(U"</p>", size_t(a->end()));
        if (st == ustr::npos || en == ustr::npos) return {};
        // The markup stops before "</p>" while the block includes its four characters, so the cut
        // leaves no stray closing tag.
        return {x.substr(st, en - st), x.substr(st, en + 4 - st)};
    };
    auto target = [&](const std::string& href, const ustr& nid, const std::string& here) -> std::optional<ustr> {
        // An empty document part means the link points into the current document; otherwise the
        // name is resolved from that document's folder.
        std::string name = href.empty() ? here : member_name(folder(here), href);
        auto key = std::make_pair(name, nid);
        auto it = found.find(key);
        if (it == found.end()) it = found.emplace(key, search(name, nid)).first;
        // Every reference that finds the note cuts its block once.
        if (it->second.block) cut[name].push_back(*it->second.block);
        return it->second.markup;
    };

    Docs first;
    for (auto& [name, x] : files) {
        const std::string here = name;
        auto sub = [&](const re::Match& m) -> ustr {
            ustr attrs = m.str(1), attrs2 = m.str(4), inner = m.str(5);
            ustr label = py::strip(tag.sub(U"", inner));
            // Either sign is enough: "noteref" somewhere in the attributes, or a label that looks
            // like a note mark. Other links stay as they are, and so do those whose note is
            // missing or empty.
            bool noteref = (attrs + attrs2).find(U"noteref") != ustr::npos || label_pat.fullmatch(label);
            if (!noteref) return m.str(0);
            auto note = target(to_utf8(m.str(2)), m.str(3), here);
            if (!note || note->empty()) return m.str(0);
            return _note(backlink.sub(U"", *note));
        };
        first.emplace_back(name, _REF().sub(sub, x));
    }

    Docs out;
    for (auto& [name, x0] : first) {
        ustr x = x0;
        if (auto it = cut.find(name); it != cut.end())
            for (auto& block : it->second) x = remove_first(x, block);
        // Tags become spaces so that words on both sides of one do not join. The added p element
        // makes the caption a paragraph of its own.
        x = _CAPTION().sub([&](const re::Match& m) { return U"<p>{" + tag.sub(U" ", m.str(1)) + U"}</p>"; }, x);
        out.emplace_back(name, std::move(x));
    }
    return out;
}

// A file that is not a ZIP raises BadZipFile, which passes to the caller. A package with no
// readable documents gives an empty result, not an error.
text::Paras read_epub(const std::filesystem::path& path) {
    auto zip = open_package(path);
    const std::string* opf = nullptr;
    for (auto& n : zip.names())
        if (n.ends_with(".opf")) {
            opf = &n;
            break;
        }
    if (!opf)
        throw UserError("В этом EPUB нет перечня его содержимого (файла OPF), поэтому книгу не прочитать. "
                        "Возьмите другой файл книги.");
    ustr pkg = from_utf8_ignore(zip.read(*opf));
    std::string base = folder(*opf);

    // Two patterns are needed because id and href may come in either order; the groups are swapped
    // when the map is filled.
    static const re::Pattern id_first(R"re(<item\b[^>]*?id="([^"]+)"[^>]*?href="([^"]+)")re");
    static const re::Pattern href_first(R"re(<item\b[^>]*?href="([^"]+)"[^>]*?id="([^"]+)")re");
    static const re::Pattern itemref(R"re(<itemref\b[^>]*?idref="([^"]+)")re");
    std::map<ustr, ustr> items;
    for (auto& m : id_first.finditer(pkg)) items[m.str(1)] = m.str(2);
    for (auto& m : href_first.finditer(pkg)) items[m.str(2)] = m.str(1);

    Docs files;
    for (auto& m : itemref.finditer(pkg)) {
        auto it = items.find(m.str(1));
        // Spine entries with an unknown id, or whose file is not in the archive, are skipped so
        // the rest of the book can still be read.
        if (it == items.end()) continue;
        std::string name = member_name(base, to_utf8(it->second));
        if (!zip.has(name)) continue;
        files.emplace_back(name, from_utf8_ignore(zip.read(name)));
    }
    text::Paras out;
    for (auto& [name, x] : _epub_notes(files))
        for (auto& p : _from_xml(x)) out.push_back(text::Plain(std::move(p)));
    return out;
}

}  // namespace slv::book
