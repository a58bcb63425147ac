#pragma once
// The book and support side modes of the processing run's command.
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "book/suspects.h"
#include "text/paragraph.h"

namespace slv::pipeline {

namespace fs = std::filesystem;

enum class SideMode { none, book_text, book_edit, book_look, bug_pack, debug_pack };

// The side mode named by the first argument together with the exact argument
// count (program name included); none when the flag comes with another count.
SideMode side_mode(const std::vector<std::string>& args);

// The book as plain lines, "# " before headings, words joined by single spaces.
std::string book_text_lines(const text::Paras& paras);
// The message of the ".err" file for a failure while reading a book: the
// readers' own sentence, else a fixed one.
std::string read_failure_message(const std::exception& e);
// One line of the suspicious-places list, tabs of the samples made spaces.
std::string book_look_line(const book::Suspect& row);

// The book at `book`; a folder given for it is refused in one Russian
// sentence naming it.
text::Paras read_book_file(const fs::path& book);

// --book-text: OUT; on a failure to read the book, OUT + ".err"
// (message, error kind) and the error again, OUT untouched.
void book_text(const fs::path& book, const fs::path& out);
// --book-edit: the book-text file OUT.
void book_edit(const fs::path& book, const fs::path& out);
// --book-look: the suspicious places, written whole through a temporary name.
void book_look(const fs::path& book, const fs::path& out);

// A text file with the platform's line ends, written whole under a temporary
// name beside p and renamed over it: a reader, a kill or a full disk never
// leaves half of it under the final name.
void write_text_file(const fs::path& p, const std::string& lf_text);

// A command-line argument (UTF-8) as a path.
fs::path arg_path(const std::string& arg);

}  // namespace slv::pipeline
