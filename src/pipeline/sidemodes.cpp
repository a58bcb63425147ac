/*
 * Recognises a side mode from the command line and does the work of the three book modes. Each of
 * them reads through read_book_file, which turns a folder or a damaged archive into a UserError
 * with a Russian sentence, and touches OUT only after the whole book has been read. The book text
 * and the list of suspicious places are built in memory first and then written in one atomic step.
 */
#include "pipeline/sidemodes.h"


#include "base/errors.h"
#include "base/filecheck.h"
#include "base/files.h"
#include "base/py.h"
#include "base/utf.h"
#include "base/zip.h"
#include "book/book.h"
#include "os/files.h"
#include "os/os.h"

namespace slv::pipeline {

namespace {

const char* const UNREADABLE = "Не получилось прочитать этот файл. Сохраните книгу как DOCX или PDF и откройте снова.";

// Appends to the whole name instead of replacing the extension: "o.txt" becomes "o.txt.err".
fs::path with_suffix(fs::path p, const char* suffix) {
    p += suffix;
    return p;
}

}  // namespace

void write_text_file(const fs::path& p, const std::string& lf_text) {
    try {
        write_atomic(p, text_mode(lf_text));
    } catch (const fs::filesystem_error& e) {
        // The narrator is told the file's own name, not the temporary one.
        if (!e.path2().empty()) throw;
        // Only an error with a single path is made anew with p, its code kept so that the reason
        // survives. One that names two paths, as a failed rename does, has already gone on
        // unchanged.
        throw fs::filesystem_error("cannot write", p, e.code());
    }
}

SideMode side_mode(const std::vector<std::string>& a) {
    if (a.size() < 2) return SideMode::none;
    const std::string& f = a[1];
    const size_t n = a.size();
    if (f == "--book-text" && n == 4) return SideMode::book_text;
    if (f == "--book-edit" && n == 4) return SideMode::book_edit;
    if (f == "--book-look" && n == 4) return SideMode::book_look;
    if (f == "--bug-pack" && (n == 3 || n == 4)) return SideMode::bug_pack;
    if (f == "--debug-pack" && (n == 5 || n == 6)) return SideMode::debug_pack;
    return SideMode::none;
}

std::string book_text_lines(const text::Paras& paras) {
    std::string out;
    for (const text::Para& p : paras) {
        if (p.is_heading()) out += "# ";
        // Splitting and joining also removes line breaks inside a paragraph, so each paragraph
        // gives exactly one line.
        out += to_utf8(py::join(U" ", py::split(p.text)));
        out += '\n';
    }
    return out;
}

std::string read_failure_message(const std::exception& e) {
    if (dynamic_cast<const UserError*>(&e) && *e.what()) return e.what();
    return UNREADABLE;
}

std::string book_look_line(const book::Suspect& row) {
    std::string line = to_utf8(row.kind) + "\t" + std::to_string(row.count) + "\t";
    for (size_t i = 0; i < row.samples.size(); ++i) {
        if (i) line += '\t';
        // A copy, because the row is const; a tab left in a sample would read as one more column.
        ustr s = row.samples[i];
        for (char32_t& c : s)
            if (c == U'\t') c = U' ';
        line += to_utf8(s);
    }
    return line + "\n";
}

namespace {

// A damaged package book (EPUB, DOCX) in the narrator's words; the kind stays
// the archive reader's.
class BrokenBook : public UserError {
public:
    using UserError::UserError;
    const char* type_name() const noexcept override { return "BadZipFile"; }
};

}  // namespace

text::Paras read_book_file(const fs::path& book) {
    const std::u8string name8 = book.u8string();
    const std::string name = "«" + std::string(name8.begin(), name8.end()) + "»";
    std::error_code ec;
    // Checked before check_input and the readers, so that a folder gets its own sentence.
    if (os::is_directory(book, ec)) throw UserError(name + " — это папка, а не файл книги: выберите сам файл книги.");
    check_input(book);
    try {
        return book::read_book(book);
    } catch (const zip::BadZipFile& e) {
        if (e.not_zip)
            throw BrokenBook("Файл книги " + name +
                             " повреждён или сохранён не до конца: его не удалось открыть. Возьмите другой файл книги.");
        throw BrokenBook("Файл книги " + name +
                         " повреждён: часть его содержимого не читается. Возьмите другой файл книги.");
    }
}

void book_text(const fs::path& book, const fs::path& out) {
    text::Paras paras;
    try {
        // Only the reading is guarded: a failure to write OUT below leaves no ".err" file.
        paras = read_book_file(book);
    } catch (const std::exception& e) {
        write_text_file(with_suffix(out, ".err"), read_failure_message(e) + "\n" + type_name(e) + "\n");
        throw;
    }
    write_text_file(out, book_text_lines(paras));
}

void book_edit(const fs::path& book, const fs::path& out) { book::save_book_text(read_book_file(book), out); }

void book_look(const fs::path& book, const fs::path& out) {
    std::string text;
    for (const book::Suspect& row : book::suspects(read_book_file(book))) text += book_look_line(row);
    write_atomic(out, text_mode(text));
}

fs::path arg_path(const std::string& arg) {
    // A path built from a plain string would be read in the ANSI code page on Windows, which
    // garbles Cyrillic names.
    return os::u8path(arg);
}

}  // namespace slv::pipeline
