#pragma once
// The one door to MuPDF: a PDF document, its pages, their crop boxes and the
// characters of their text layer, and nothing more. No MuPDF type leaves
// mupdf.cpp; every MuPDF error becomes a `pdf::Error` with a Russian reason.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"

namespace slv::pdf {

// A document that cannot be opened or a page that cannot be read. The text
// is a Russian reason, a sentence without its subject ("файл повреждён.").
class Error : public slv::Error {
public:
    using slv::Error::Error;
    const char* type_name() const noexcept override { return "PdfError"; }
};

// Edges in the page's user space, y upward.
struct Rect {
    double left = 0, bottom = 0, right = 0, top = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A page's text layer, read out whole: one UTF-16 unit per character index
// (a character beyond U+FFFF takes two indices and shares one box), each
// line followed by "\r\n" without a box. Plain data, so the text functions
// can be tested on hand-made pages.
struct TextPage {
    std::vector<char16_t> codes;
    std::vector<Rect> boxes;  // glyph cells, parallel to codes

    int count() const { return static_cast<int>(codes.size()); }
    char32_t code(int i) const { return codes[static_cast<size_t>(i)]; }
    Rect loose_box(int i) const { return boxes[static_cast<size_t>(i)]; }
};

class Page {
public:
    Page(Page&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Page& operator=(Page&&) = delete;
    ~Page();

    // The raw /CropBox (inherited), else the /MediaBox.
    Rect crop_box() const;
    TextPage text() const;
    // The page's /Rotate as drawn: 0, 90, 180 or 270.
    int rotation() const;
    // The page's image: `area` (in user space) through the page transform
    // times `scale`, /Rotate applied, RGB on opaque white, annotations drawn,
    // as PNG bytes. An image wider or taller than `max_side` pixels, or of
    // more than `max_pixels`, is refused before anything is drawn.
    std::string render(const Rect& area, double scale, long max_side, long long max_pixels) const;

private:
    friend class Document;
    explicit Page(void* h) : h_(h) {}
    void* h_;
};

// Starts MuPDF (the main thread's context) without opening a document, for the
// installation's self-check; a ComponentError when it cannot start.
void start();

class Document {
public:
    // Opens a PDF (never an image or another format). A document that needs
    // a user password is refused; owner-only encryption reads.
    static Document open(const std::string& path);
    Document(Document&& o) noexcept : h_(o.h_), pages_(o.pages_), path_(std::move(o.path_)) { o.h_ = nullptr; }
    Document& operator=(Document&&) = delete;
    ~Document();

    int page_count() const { return pages_; }
    Page load_page(int i) const;

    // Every page's text layer, read on up to `threads` threads at once: the
    // calling one with this document, each other one with a MuPDF context
    // of its own and its own opening of the file. `each` runs on those
    // threads, once a page, in no set order. A page that cannot be read
    // (or whose `each` throws) fails the whole reading with the error that
    // the lowest such page gives.
    void each_text(int threads, const std::function<void(int, TextPage&&)>& each) const;

private:
    Document(void* h, int pages, std::string path) : h_(h), pages_(pages), path_(std::move(path)) {}
    void* h_;
    int pages_;  // counted at the open
    std::string path_;
};

}  // namespace slv::pdf
