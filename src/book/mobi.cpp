#include "book/mobi.h"

#include <cstdint>

#include "base/codepage.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/py.h"
#include "base/regex.h"
#include "book/markup.h"

namespace slv::book {

namespace {

const char* const NOT_MOBI = "Это не MOBI-файл.";
const char* const DRM =
    "Эта MOBI-книга защищена (DRM), её нельзя прочитать. Возьмите файл без защиты или другой формат.";
const char* const COMPRESSION = "Этот вариант сжатия MOBI пока не поддерживается. Возьмите EPUB, FB2 или PDF.";
const char* const DAMAGED = "MOBI-файл повреждён: его не удалось прочитать. Возьмите другой файл книги.";

// Big-endian fields, every read checked against the data's end.
struct Bytes {
    std::string_view d;
    uint32_t u(size_t off, size_t n) const {
        if (off > d.size() || n > d.size() - off) throw UserError(DAMAGED);
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(d[off + i]);
        return v;
    }
};

// Removes one trailing entry whose size is stored backwards at the end.
void strip_trailing_entry(std::string_view& rec) {
    uint32_t size = 0;
    int shift = 0;
    for (size_t k = 0; k < 4 && k < rec.size(); ++k) {
        auto b = static_cast<unsigned char>(rec[rec.size() - 1 - k]);
        size |= uint32_t(b & 0x7F) << shift;
        shift += 7;
        if (b & 0x80) break;
    }
    if (size > 0 && size <= rec.size()) rec.remove_suffix(size);
}

}  // namespace

std::string _palmdoc(std::string_view data) {
    std::string out;
    out.reserve(data.size() * 2);
    size_t i = 0;
    while (i < data.size()) {
        auto c = static_cast<unsigned char>(data[i++]);
        if (c == 0x00 || (c >= 0x09 && c <= 0x7F)) {
            out += char(c);
        } else if (c <= 0x08) {
            size_t n = std::min<size_t>(c, data.size() - i);
            out.append(data.substr(i, n));
            i += n;
        } else if (c >= 0xC0) {
            out += ' ';
            out += char(c ^ 0x80);
        } else {
            if (i >= data.size()) break;  // a lone back-reference byte at the end
            unsigned v = ((unsigned(c) << 8) | static_cast<unsigned char>(data[i++])) & 0x3FFF;
            size_t dist = v >> 3, len = (v & 7) + 3;
            for (size_t k = 0; k < len; ++k) {
                // Distance 0 or beyond the output never reads outside it.
                if (dist == 0 || dist > out.size()) out += ' ';
                else out += out[out.size() - dist];
            }
        }
    }
    return out;
}

MobiRecords _mobi_records(std::string_view file) {
    if (file.size() < 68) throw UserError(NOT_MOBI);
    std::string_view type = file.substr(60, 8);
    if (type != "BOOKMOBI" && type != "TEXtREAd") throw UserError(NOT_MOBI);
    Bytes f{file};
    size_t n = f.u(76, 2);
    std::vector<size_t> offs(n + 1);
    for (size_t k = 0; k < n; ++k) offs[k] = f.u(78 + 8 * k, 4);
    offs[n] = file.size();
    auto record = [&](size_t k) -> std::string_view {
        if (k >= n || offs[k] > offs[k + 1] || offs[k + 1] > file.size()) throw UserError(DAMAGED);
        return file.substr(offs[k], offs[k + 1] - offs[k]);
    };
    Bytes r0{record(0)};
    uint32_t compression = r0.u(0, 2), count = r0.u(8, 2), encryption = r0.u(12, 2);
    if (encryption != 0) throw UserError(DRM);
    if (compression != 1 && compression != 2) throw UserError(COMPRESSION);
    MobiRecords out;
    out.record_size = r0.u(10, 2);
    uint32_t extra = 0;
    if (r0.d.size() >= 20 && r0.d.substr(16, 4) == "MOBI") {
        out.utf8 = r0.u(28, 4) == 65001;
        // Offset 0xF2 of record 0: the field table counts from the record's
        // start, not from the MOBI header's.
        if (r0.u(20, 4) >= 228) extra = r0.u(242, 2);
    }
    for (size_t k = 1; k <= count; ++k) {
        std::string_view rec = record(k);
        for (int bit = 1; bit <= 15; ++bit)
            if (extra & (1u << bit)) strip_trailing_entry(rec);
        if ((extra & 1) && !rec.empty()) {
            size_t cut = (static_cast<unsigned char>(rec.back()) & 3) + 1;
            rec.remove_suffix(std::min(cut, rec.size()));
        }
        out.texts.push_back(compression == 2 ? _palmdoc(rec) : std::string(rec));
    }
    return out;
}

ustr _mobi_text(std::string_view file) {
    MobiRecords book = _mobi_records(file);
    std::string bytes;
    for (auto& t : book.texts) bytes += t;
    ustr text;
    if (book.utf8) {
        text = from_utf8_ignore(bytes);
    } else {
        // No byte of this page decodes to U+FFFD, so every one is a dropped byte.
        text = codepage::decode_lossy(bytes, 1252);
        std::erase(text, U'\uFFFD');
    }
    std::erase(text, U'\0');
    // A page break always separates paragraphs; links into the book by file
    // position (its own contents, note marks) go with their text.
    static const re::Pattern pagebreak("<mbp:pagebreak[^>]*>");
    text = pagebreak.sub(U"\n", text);
    return _FILEPOS_LINK().sub(U"", text);
}

const Enclosed& _FILEPOS_LINK() {
    static const Enclosed p("<a\\b[^>]*filepos[^>]*>", ".*?", "</a>");
    return p;
}

text::Paras read_mobi(const std::filesystem::path& path) {
    std::vector<ustr> paras = _from_xml(_mobi_text(read_file(path)));
    // A contents page at the end keeps only its title once its links are gone.
    while (!paras.empty()) {
        ustr last = py::lower(paras.back());
        if (last != U"table of contents" && last != U"содержание" && last != U"оглавление") break;
        paras.pop_back();
    }
    text::Paras out;
    for (auto& p : paras) out.push_back(text::Plain(std::move(p)));
    return out;
}

}  // namespace slv::book
