#pragma once
// The book-text file: the system's own editable form of a book, one
// paragraph per line, "# " before headings, under a help block.
#include <filesystem>

#include "base/utf.h"
#include "text/paragraph.h"

namespace slv::book {

namespace fs = std::filesystem;

inline constexpr const char* BOOK_MARK = "#selvarin-book 1";
inline constexpr const char* NOTE = "//";
inline constexpr const char* BOOK_NAME_TAG = "текст для селварина";
inline constexpr const char* BOOK_HELP =
    "// ─────────────────────────────────────────────────────────────\n"
    "// СЕЛВАРИН: ТЕКСТ КНИГИ, КАК ЕГО ПРОЧИТАЛА ПРОГРАММА\n"
    "//\n"
    "// С этим текстом Селварин сверяет вашу запись. Программа достала его\n"
    "// из файла книги сама, поэтому в нём бывают огрехи: номера страниц,\n"
    "// колонтитулы, сноски, слипшиеся или разорванные слова.\n"
    "//\n"
    "// Править текст НЕ обязательно. Но если поправить, проверка будет точнее:\n"
    "// исправьте ошибки, удалите то, что вы не читаете вслух, и сохраните файл.\n"
    "// Следующая проверка возьмёт исправленный текст.\n"
    "// Вернуть текст как в книге: правый щелчок по кнопке «01» в Селварине.\n"
    "//\n"
    "// Знаки в начале строки:\n"
    "//   (без знака)  обычный текст; одна строка = один абзац.\n"
    "//   #            заголовок: с него начинается новая глава, и при сохранении\n"
    "//                по главам — новый файл. Работает где угодно, даже если\n"
    "//                в книге нет глав: поставьте «# » перед каждым стихотворением\n"
    "//                или куском, который нужен отдельным файлом.\n"
    "//                Например:  # Парус   (дальше текст стихотворения)\n"
    "//                           # Утёс    (дальше следующее)\n"
    "//                Две строки с # подряд — одна глава: «# Глава 3», «# Кот».\n"
    "//   //           заметка для себя: программа такие строки не читает.\n"
    "//   {…}          (где угодно в строке) можно не читать: сноски, подписи к\n"
    "//                картинкам. Прочитаете или пропустите — ошибкой не будет.\n"
    "//\n"
    "// Весь этот блок программа тоже не читает: его можно оставить или удалить.\n"
    "// Самую первую строку (#selvarin-book) лучше не трогать.\n"
    "// ─────────────────────────────────────────────────────────────\n";

// Writes the book through write_atomic (a temporary name, then one move over path).
void save_book_text(const text::Paras& paras, const fs::path& path);

// The paragraphs of a book-text file; its headings are exactly its "# "
// lines. Throws the system's error for an unreadable file and UnicodeError
// for one that is not UTF-8.
text::Paras read_book_text(const fs::path& path);

// Whether the file is a book-text file by its name (" книга.txt", or the
// name tag and ".txt"), or by its first lines. Never fails.
bool is_book_text(const fs::path& path);
// The two halves of that test. Lossy: the marker lines are looked for even
// when the first lines are not UTF-8.
bool book_text_by_name(const fs::path& path);
bool book_text_by_content(const fs::path& path, bool lossy = false);

// The file-name part of a path written for either platform, as text.
ustr file_name(const fs::path& path);

}  // namespace slv::book
