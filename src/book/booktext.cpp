/*
 * Writes, reads and recognises the editable text form of a book. save_book_text puts the marker
 * and help block first and then one line per paragraph; read_book_text reverses this, skipping the
 * marker and the notes, of which the help block consists. Recognition goes by file name first and
 * by the first three lines second. Names are compared through file_name, which cuts paths of
 * either platform the same way.
 */
#include "book/booktext.h"

#include <fstream>

#include "base/files.h"
#include "base/py.h"
#include "os/longpath.h"

namespace slv::book {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// substr shortens itself to what s has, so a line shorter than the prefix just compares unequal.
bool starts_with(uview s, uview p) { return s.substr(0, p.size()) == p; }

}  // namespace

ustr file_name(const fs::path& path) {
    std::u8string u8 = path.u8string();
    ustr s = from_utf8_lossy(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
    size_t cut = s.find_last_of(U"/\\");
    if (cut != ustr::npos) s.erase(0, cut + 1);
    // Drops a drive prefix with no slash after it: "D:книга.txt" becomes "книга.txt". The letter
    // must be ASCII, so a Cyrillic letter before a colon stays.
    if (s.size() >= 2 && s[1] == U':' && s[0] < 0x80 && py::isalpha(s.substr(0, 1))) s.erase(0, 2);
    return s;
}

void save_book_text(const text::Paras& paras, const fs::path& path) {
    std::string out = std::string(BOOK_MARK) + "\n" + BOOK_HELP + "\n";
    for (const text::Para& p : paras) {
        if (p.heading) out += "# ";
        // Splitting and joining turns each run of white space, line breaks included, into one
        // space. Without it a paragraph could spill over several lines and be read back as
        // several.
        out += to_utf8(py::join(U" ", py::split(p.text)));
        out += '\n';
    }
    write_atomic(path, text_mode(out));
}

text::Paras read_book_text(const fs::path& path) {
    std::string data = read_file(path);
    std::string_view v = data;
    if (v.substr(0, 3) == UTF8_BOM) v.remove_prefix(3);
    std::vector<ustr> lines = py::splitlines(from_utf8(v));
    const ustr mark = U(BOOK_MARK), note = U(NOTE);
    // The marker counts on the first line alone; further down the same words are book text.
    size_t first = !lines.empty() && py::strip(lines[0]) == mark ? 1 : 0;
    text::Paras out;
    for (size_t i = first; i < lines.size(); ++i) {
        const ustr& line = lines[i];
        // Notes may be indented but headings may not: "  // a" is skipped, while "  # a" falls
        // through to plain text.
        if (starts_with(py::lstrip(line), note)) continue;
        if (starts_with(line, U"# ")) {
            out.push_back(text::Heading(py::strip(uview(line).substr(2))));
            continue;
        }
        ustr s = py::strip(line);
        // Blank lines are dropped, but a bare "# " above still yields a heading with empty text.
        if (!s.empty()) out.push_back(text::Plain(std::move(s)));
    }
    return out;
}

bool book_text_by_name(const fs::path& path) {
    ustr name = py::lower(file_name(path));
    auto ends = [&](uview tail) { return name.size() >= tail.size() && uview(name).substr(name.size() - tail.size()) == tail; };
    return ends(U" книга.txt") || (name.find(U(BOOK_NAME_TAG)) != ustr::npos && ends(U".txt"));
}

bool book_text_by_content(const fs::path& path, bool lossy) {
    try {
        std::ifstream f(os::long_path(path), std::ios::binary);
        if (!f) return false;
        // Read just far enough for three lines (CR, LF or CR LF each).
        std::string head;
        int ends = 0, c;
        while (ends < 3 && (c = f.get()) != std::char_traits<char>::eof()) {
            head += static_cast<char>(c);
            // The LF of a CR LF pair is taken together with its CR, so the pair counts as one line
            // end.
            if (c == '\r' && f.peek() == '\n') head += static_cast<char>(f.get());
            if (c == '\n' || c == '\r') ++ends;
        }
        if (f.bad()) return false;
        std::string_view v = head;
        if (v.substr(0, 3) == UTF8_BOM) v.remove_prefix(3);
        // In strict mode bad UTF-8 throws here, and the catch below turns that into false.
        ustr text = lossy ? from_utf8_lossy(v) : from_utf8(v);
        std::vector<ustr> lines = py::universal_lines(text);
        for (auto& l : lines) l = py::strip(l);
        // Pads a shorter file with empty lines, so lines[0] exists even for an empty one.
        lines.resize(3);
        const ustr help = U(NOTE) + U" СЕЛВАРИН:";
        if (lines[0] == U(BOOK_MARK)) return true;
        for (const ustr& l : lines)
            if (starts_with(l, help)) return true;
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// A matching name settles it without opening the file, so the answer can be true for a file that
// does not exist.
bool is_book_text(const fs::path& path) { return book_text_by_name(path) || book_text_by_content(path); }

}  // namespace slv::book
