/*
 * Decides whether words of a text are covered by the user's word lists. Both sides are reduced to
 * the same bare form by norm: load does it once per list entry, known does it for the word asked
 * about, and match then compares the two forms. all_known splits a phrase and puts its pieces to
 * known. Nothing is kept between calls, so the caller holds the vector that load returns and
 * passes it in.
 */
#include "report/slovnik.h"

#include <filesystem>

#include "base/files.h"
#include "base/py.h"
#include "base/regex.h"
#include "os/os.h"
#include "text/tokens.h"

namespace slv::report::slovnik {

namespace {

const re::Pattern& SEP() {
    static const re::Pattern p("[\\s\\-]+");
    return p;
}

[[noreturn]] void not_utf8(const std::string& path) {
    throw UserError("Словник «" + path +
                    "» записан не в кодировке UTF-8: сохраните его в UTF-8 и запустите ещё раз.");
}

// The file's text, or nothing when it cannot be opened or read.
std::optional<ustr> read_list(const std::string& path) {
    std::string bytes;
    try {
        bytes = read_file(os::u8path(path));
    } catch (const std::filesystem::filesystem_error&) {
        // A missing file or a folder ends here, so both callers move on to the next path.
        return std::nullopt;
    }
    ustr text;
    try {
        text = from_utf8(bytes);
    } catch (const UnicodeError&) {
        not_utf8(path);
    }
    // Notepad starts its UTF-8 files with a byte-order mark.
    if (!text.empty() && text.front() == U'\uFEFF') text.erase(0, 1);
    return text;
}

}  // namespace

ustr norm(uview w) {
    ustr out;
    for (char32_t c : py::lower(w)) {
        // ё lies outside the range а–я in Unicode, so it has to be replaced before the range test
        // or it would be dropped.
        if (c == U'ё') c = U'е';
        if ((c >= U'a' && c <= U'z') || (c >= U'а' && c <= U'я')) out += c;
    }
    return out;
}

ustr stem(uview n) {
    for (const char32_t* e : ENDS) {
        uview end(e);
        // The size test comes first, so the subtraction cannot wrap below zero. "моей" stays whole
        // because dropping "ей" would leave two letters.
        if (n.size() >= end.size() + 3 && n.ends_with(end)) return ustr(n.substr(0, n.size() - end.size()));
    }
    return ustr(n);
}

bool match(uview nt, uview nd) {
    if (nt == nd) return true;
    ustr sd = stem(nd);
    if (sd.size() >= 3 && stem(nt) == sd) return true;
    // The prefix rule runs one way, from list word to longer text word, by at most three letters:
    // "пушкиным" (8) passes for "пушкин" (6 + 3 = 9), "пушкинского" (11) does not.
    return nd.size() >= 4 && nt.size() <= nd.size() + 3 && nt.starts_with(nd);
}

std::vector<ustr> load(const Paths& paths) {
    std::vector<ustr> words;
    if (!paths) return words;
    for (const std::string& path : *paths) {
        std::optional<ustr> text = read_list(path);
        if (!text) continue;
        for (ustr& line : py::universal_lines(*text)) {
            ustr s = py::strip(line);
            // Only a "#" that opens the stripped line makes a comment; in "кот #пёс" both words
            // are loaded.
            if (s.empty() || s.front() == U'#') continue;
            std::erase_if(line, [](char32_t c) { return c == U'+' || c == U'\u0301'; });
            // A hyphenated word is one entry, joined as the book's token is.
            for (const ustr& piece : SEP().split(text::join_hyphens(line))) {
                ustr n = norm(piece);
                if (!n.empty()) words.push_back(std::move(n));
            }
        }
    }
    return words;
}

void check(const Paths& paths) {
    if (!paths) return;
    // The text is thrown away; the call is made for the error it may raise.
    for (const std::string& path : *paths) read_list(path);
}

bool known(uview word, const std::vector<ustr>& words) {
    ustr n = norm(word);
    if (n.empty()) return false;
    for (const ustr& d : words)
        if (match(n, d)) return true;
    return false;
}

bool all_known(uview phrase, const std::vector<ustr>& words) {
    bool any = false;
    for (const ustr& piece : py::split(phrase)) {
        // Pieces without letters neither fail the phrase nor count towards it, so "Москвой — и"
        // can pass while "— 12" cannot.
        if (norm(piece).empty()) continue;
        any = true;
        if (!known(piece, words)) return false;
    }
    return any;
}

}  // namespace slv::report::slovnik
