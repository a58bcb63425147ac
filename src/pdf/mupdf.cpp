// MuPDF behind plain C-style functions: each fz_try block lives in a small
// function with no C++ object alive across it (fz_try is setjmp/longjmp),
// and reports a failure as an error code that the C++ side turns into a
// pdf::Error.
#include "pdf/mupdf.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <thread>

#include "os/longpath.h"
#include "os/os.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace slv::pdf {

namespace {

// MuPDF's own allocations are capped, so a hostile file ends in a refusal
// rather than in the machine's memory running out. The cap is shared by all
// reading threads; each books it a megabyte at a time, as one counter asked
// by every allocation of every thread would be a bottleneck of its own.
constexpr size_t CAP = size_t(1) << 30;
constexpr size_t HEAD = 16;  // keeps the caller's block 16-byte aligned
constexpr size_t CHUNK = size_t(1) << 20;
std::atomic<size_t> g_used{0};  // booked by all threads
thread_local size_t t_spare = 0;  // booked by this thread, not handed out

bool book(size_t n) {
    size_t used = g_used.load(std::memory_order_relaxed);
    do {
        if (n > CAP - used) return false;
    } while (!g_used.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
    return true;
}

// Books `n` more bytes against the cap, or refuses them.
bool reserve(size_t n) {
    if (n <= t_spare) {
        t_spare -= n;
        return true;
    }
    if (book(n - t_spare + CHUNK)) {
        t_spare = CHUNK;
        return true;
    }
    if (!book(n - t_spare)) return false;
    t_spare = 0;
    return true;
}

void release(size_t n) {
    t_spare += n;
    if (t_spare > 2 * CHUNK) {
        g_used.fetch_sub(t_spare - CHUNK, std::memory_order_relaxed);
        t_spare = CHUNK;
    }
}

// A thread that ends gives back what it booked.
void release_all() {
    g_used.fetch_sub(t_spare, std::memory_order_relaxed);
    t_spare = 0;
}

void* cap_malloc(void*, size_t n) {
    if (!reserve(n)) return nullptr;
    void* p = std::malloc(n + HEAD);
    if (!p) {
        release(n);
        return nullptr;
    }
    *static_cast<size_t*>(p) = n;
    return static_cast<char*>(p) + HEAD;
}

void cap_free(void*, void* q) {
    if (!q) return;
    char* p = static_cast<char*>(q) - HEAD;
    release(*reinterpret_cast<size_t*>(p));
    std::free(p);
}

void* cap_realloc(void* u, void* q, size_t n) {
    if (!q) return cap_malloc(u, n);
    if (n == 0) {
        cap_free(u, q);
        return nullptr;
    }
    char* p = static_cast<char*>(q) - HEAD;
    size_t old = *reinterpret_cast<size_t*>(p);
    if (n > old && !reserve(n - old)) return nullptr;
    void* r = std::realloc(p, n + HEAD);
    if (!r) {
        if (n > old) release(n - old);
        return nullptr;
    }
    *static_cast<size_t*>(r) = n;
    if (n < old) release(old - n);
    return static_cast<char*>(r) + HEAD;
}

void quiet(void*, const char*) {}

void silence(fz_context* c) {
    fz_set_warning_callback(c, quiet, nullptr);
    fz_set_error_callback(c, quiet, nullptr);
}

// A context of its own for each thread that reads, sharing nothing but the
// cap. Contexts cloned from one base context would share its store, and
// MuPDF takes the store's allocation lock for every allocation and every
// reference count: four threads then read more slowly than one.
fz_context* new_context(size_t store) {
    static fz_alloc_context alloc = {nullptr, cap_malloc, cap_realloc, cap_free};
    fz_context* c = fz_new_context(&alloc, nullptr, store);
    if (c) silence(c);
    return c;
}

fz_context* g_ctx = nullptr;

// The main thread's context, made at the first open. Null when MuPDF cannot
// start.
fz_context* context() {
    if (!g_ctx) g_ctx = new_context(64 << 20);
    return g_ctx;
}

}  // namespace

void start() {
    if (!context()) throw ComponentError("Библиотека PDF (MuPDF) не запустилась.");
}

namespace {

enum Code { OK = 0, NO_LIBRARY, DAMAGED, MEMORY, PASSWORD };

int code_of(fz_context* c) { return fz_caught(c) == FZ_ERROR_MEMORY ? MEMORY : DAMAGED; }

int c_open(fz_context* c, const char* path_in, pdf_document** out, int* pages) {
    if (!c) return NO_LIBRARY;
    const std::string name = os::u8text(os::long_path(os::u8path(path_in)));
    const char* path = name.c_str();
    pdf_document* volatile doc = nullptr;
    volatile int code = OK;
    fz_try(c) {
        doc = pdf_open_document(c, path);
        if (pdf_needs_password(c, doc)) {
            code = PASSWORD;
        } else {
            *pages = pdf_count_pages(c, doc);
            // A file rebuilt from scraps that yields no page is no PDF.
            if (*pages <= 0 && pdf_was_repaired(c, doc)) code = DAMAGED;
        }
    }
    fz_catch(c) { code = code_of(c); }
    if (code != OK && doc) {
        pdf_drop_document(c, doc);
        doc = nullptr;
    }
    *out = doc;
    return code;
}

int c_load_page(fz_context* c, pdf_document* doc, int i, pdf_page** out) {
    pdf_page* volatile page = nullptr;
    volatile int code = OK;
    fz_try(c) { page = pdf_load_page(c, doc, i); }
    fz_catch(c) { code = code_of(c); }
    *out = page;
    return code;
}

int c_crop_box(pdf_page* page, float r[4]) {
    fz_context* c = g_ctx;
    volatile int code = OK;
    fz_try(c) {
        pdf_obj* box = pdf_dict_get_inheritable(c, page->obj, PDF_NAME(CropBox));
        if (!pdf_is_array(c, box)) box = pdf_dict_get_inheritable(c, page->obj, PDF_NAME(MediaBox));
        for (int k = 0; k < 4; ++k) r[k] = pdf_array_get_real(c, box, k);
    }
    fz_catch(c) { code = code_of(c); }
    return code;
}

int c_stext(fz_context* c, pdf_page* page, fz_stext_page** out, fz_matrix* ctm) {
    fz_stext_page* volatile tp = nullptr;
    volatile int code = OK;
    fz_try(c) {
        fz_rect media;
        pdf_page_transform(c, page, &media, ctm);
        fz_stext_options opts;
        std::memset(&opts, 0, sizeof opts);
        opts.flags = FZ_STEXT_PRESERVE_WHITESPACE;
        tp = fz_new_stext_page_from_page(c, &page->super, &opts);
    }
    fz_catch(c) { code = code_of(c); }
    *out = tp;
    return code;
}

int c_rotation(pdf_page* page, int* out) {
    fz_context* c = g_ctx;
    volatile int code = OK;
    fz_try(c) { *out = pdf_to_int(c, pdf_dict_get_inheritable(c, page->obj, PDF_NAME(Rotate))); }
    fz_catch(c) { code = code_of(c); }
    return code;
}

// The device rectangle of `area` at `scale`, as whole pixels: the page
// transform (which the drawing applies itself) times the scale.
int c_image_box(pdf_page* page, const float area[4], float scale, fz_irect* box) {
    fz_context* c = g_ctx;
    volatile int code = OK;
    fz_try(c) {
        fz_rect media;
        fz_matrix ctm;
        pdf_page_transform(c, page, &media, &ctm);
        ctm = fz_concat(ctm, fz_scale(scale, scale));
        *box = fz_round_rect(fz_transform_rect(fz_make_rect(area[0], area[1], area[2], area[3]), ctm));
    }
    fz_catch(c) { code = code_of(c); }
    return code;
}

int c_render(pdf_page* page, fz_irect box, float scale, fz_buffer** out) {
    fz_context* c = g_ctx;
    fz_pixmap* volatile pix = nullptr;
    fz_device* volatile dev = nullptr;
    fz_buffer* volatile png = nullptr;
    volatile int code = OK;
    fz_try(c) {
        pix = fz_new_pixmap_with_bbox(c, fz_device_rgb(c), box, nullptr, 0);
        fz_clear_pixmap_with_value(c, pix, 255);
        dev = fz_new_draw_device(c, fz_identity, pix);
        fz_run_page(c, &page->super, dev, fz_scale(scale, scale), nullptr);
        fz_close_device(c, dev);
        png = fz_new_buffer_from_pixmap_as_png(c, pix, fz_default_color_params);
    }
    fz_always(c) {
        fz_drop_device(c, dev);
        fz_drop_pixmap(c, pix);
    }
    fz_catch(c) {
        code = code_of(c);
        fz_drop_buffer(c, png);
        png = nullptr;
    }
    *out = png;
    return code;
}

[[noreturn]] void fail(int code) {
    switch (code) {
        case NO_LIBRARY: throw Error("библиотека MuPDF не запустилась.");
        case MEMORY: throw Error("файл слишком велик или сложен: не хватило памяти.");
        case PASSWORD: throw Error("нужен пароль.");
        default: throw Error("файл повреждён.");
    }
}

// The inverse of the page transform, in double.
struct Inverse {
    double a, b, c, d, e, f;
    explicit Inverse(const fz_matrix& m) {
        double det = double(m.a) * m.d - double(m.b) * m.c;
        if (det == 0) det = 1;
        a = m.d / det;
        b = -m.b / det;
        c = -m.c / det;
        d = m.a / det;
        e = -(double(m.e) * a + double(m.f) * c);
        f = -(double(m.e) * b + double(m.f) * d);
    }
    void apply(double x, double y, double& ox, double& oy) const {
        ox = x * a + y * c + e;
        oy = x * b + y * d + f;
    }
};

Rect hull(const fz_quad& q, const Inverse& inv) {
    const fz_point pts[4] = {q.ul, q.ur, q.ll, q.lr};
    Rect r{1e300, 1e300, -1e300, -1e300};
    for (const fz_point& p : pts) {
        double x, y;
        inv.apply(p.x, p.y, x, y);
        r.left = std::min(r.left, x);
        r.right = std::max(r.right, x);
        r.bottom = std::min(r.bottom, y);
        r.top = std::max(r.top, y);
    }
    return r;
}

bool apart(const fz_stext_char& a, const fz_stext_char& b) {
    float lo = std::min(a.size, b.size), hi = std::max(a.size, b.size);
    return lo > 0 && hi >= 2 * lo && std::fabs(a.origin.y - b.origin.y) > lo;
}

// A space glyph that the next character overprints takes up no room: no
// word gap but a soft hyphen a browser drew so (its actual text U+00AD).
bool no_advance(const fz_stext_char& ch) {
    const fz_stext_char* next = ch.next;
    return next && next->c != ' ' && std::fabs(next->origin.x - ch.origin.x) < 0.05f * std::max(ch.size, 1.0f) &&
           std::fabs(next->origin.y - ch.origin.y) < 0.05f * std::max(ch.size, 1.0f);
}

}  // namespace

Document Document::open(const std::string& path) {
    // MuPDF reads the name as UTF-8 on Windows too; the check must as well.
    if (!std::ifstream(os::long_path(os::u8path(path)), std::ios::binary)) throw Error("файл не найден или не открывается.");
    pdf_document* doc = nullptr;
    int pages = 0;
    if (int code = c_open(context(), path.c_str(), &doc, &pages)) fail(code);
    return Document(doc, std::max(pages, 0), path);
}

Document::~Document() {
    if (h_) pdf_drop_document(g_ctx, static_cast<pdf_document*>(h_));
}

Page Document::load_page(int i) const {
    pdf_page* page = nullptr;
    if (int code = c_load_page(g_ctx, static_cast<pdf_document*>(h_), i, &page)) fail(code);
    return Page(page);
}

Page::~Page() {
    if (h_) fz_drop_page(g_ctx, &static_cast<pdf_page*>(h_)->super);
}

Rect Page::crop_box() const {
    float r[4] = {0, 0, 0, 0};
    if (int code = c_crop_box(static_cast<pdf_page*>(h_), r)) fail(code);
    return Rect{r[0], r[1], r[2], r[3]};
}

int Page::rotation() const {
    int r = 0;
    if (int code = c_rotation(static_cast<pdf_page*>(h_), &r)) fail(code);
    // As MuPDF draws it: the nearest quarter turn, clockwise.
    r %= 360;
    if (r < 0) r += 360;
    r = 90 * ((r + 45) / 90);
    return r >= 360 ? 0 : r;
}

std::string Page::render(const Rect& area, double scale, long max_side, long long max_pixels) const {
    auto* page = static_cast<pdf_page*>(h_);
    const float a[4] = {float(area.left), float(area.bottom), float(area.right), float(area.top)};
    fz_irect box;
    if (int code = c_image_box(page, a, float(scale), &box)) fail(code);
    long long w = (long long)box.x1 - box.x0, h = (long long)box.y1 - box.y0;
    if (w <= 0 || h <= 0 || w > max_side || h > max_side || w * h > max_pixels)
        throw Error("изображение страницы было бы " + std::to_string(w) + " × " + std::to_string(h) +
                    " точек, это слишком много.");
    fz_buffer* png = nullptr;
    if (int code = c_render(page, box, float(scale), &png)) fail(code);
    unsigned char* data = nullptr;
    size_t n = fz_buffer_storage(g_ctx, png, &data);
    std::string bytes(reinterpret_cast<const char*>(data), n);
    fz_drop_buffer(g_ctx, png);
    return bytes;
}

namespace {

// The text layer of a page through the context `c`; an error code, or OK
// with `out` filled.
int read_text(fz_context* c, pdf_page* page, TextPage& out) {
    fz_stext_page* tp = nullptr;
    fz_matrix ctm;
    if (int code = c_stext(c, page, &tp, &ctm)) return code;
    Inverse inv(ctm);
    // MuPDF cuts a justified line at a wide word gap; pieces that go on along
    // one baseline are one printed line, with one space between them.
    const fz_stext_char* last = nullptr;  // last character of the open line
    auto close_line = [&] {
        if (!last) return;
        out.codes.push_back(u'\r');
        out.codes.push_back(u'\n');
        out.boxes.push_back(Rect{});
        out.boxes.push_back(Rect{});
        last = nullptr;
    };
    for (fz_stext_block* b = tp->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            const fz_stext_char* first = l->first_char;
            if (!first) continue;
            bool goes_on = last && l->wmode == 0 && l->dir.x > 0.99f &&
                           std::fabs(first->origin.y - last->origin.y) < 1 && first->origin.x > last->origin.x;
            int prev = -1;
            if (goes_on) {
                prev = last->c;
                if (prev != ' ' && first->c != ' ') {
                    out.codes.push_back(u' ');
                    out.boxes.push_back(Rect{});
                    prev = ' ';
                }
            } else {
                close_line();
            }
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                // A letter far off the baseline and of quite another size is
                // a drop capital that MuPDF files with the last line of its
                // paragraph: it stands on a line of its own.
                if (last && apart(*last, *ch)) {
                    close_line();
                    prev = -1;
                }
                int c = ch->c;
                last = ch;
                // One space per gap: a space the layout adds beside a
                // printed one is not a character of the page.
                if (c == ' ' && prev == ' ') continue;
                if (c == ' ' && no_advance(*ch)) continue;
                prev = c;
                Rect box = hull(ch->quad, inv);
                if (c < 0 || c > 0x10FFFF) c = 0xFFFD;
                if (c > 0xFFFF) {
                    c -= 0x10000;
                    out.codes.push_back(char16_t(0xD800 + (c >> 10)));
                    out.codes.push_back(char16_t(0xDC00 + (c & 0x3FF)));
                    out.boxes.push_back(box);
                    out.boxes.push_back(box);
                } else {
                    out.codes.push_back(char16_t(c));
                    out.boxes.push_back(box);
                }
            }
        }
    }
    close_line();
    fz_drop_stext_page(c, tp);
    return OK;
}

// What the reading threads share: the next page to take and the first
// failure. A thread looks for a stop only before it takes a page, and pages
// are taken in order, so every page below a failed one is read to its end
// and the failure kept is the lowest page's.
struct Reading {
    Reading(int n, const std::function<void(int, TextPage&&)>& f) : pages(n), each(f) {}
    int pages;
    const std::function<void(int, TextPage&&)>& each;
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::mutex m;
    int bad_page = INT_MAX;
    int bad_code = OK;
    std::exception_ptr bad;

    void failed(int page, int code, std::exception_ptr e) {
        std::lock_guard<std::mutex> g(m);
        if (page < bad_page) bad_page = page, bad_code = code, bad = e;
        stop = true;
    }

    void work(fz_context* c, pdf_document* doc) {
        while (!stop) {
            int i = next++;
            if (i >= pages) return;
            pdf_page* page = nullptr;
            TextPage tp;
            int code = c_load_page(c, doc, i, &page);
            if (code == OK) {
                code = read_text(c, page, tp);
                fz_drop_page(c, &page->super);
            }
            if (code != OK) return failed(i, code, nullptr);
            try {
                each(i, std::move(tp));
            } catch (...) {
                return failed(i, OK, std::current_exception());
            }
        }
    }
};

}  // namespace

TextPage Page::text() const {
    TextPage out;
    if (int code = read_text(g_ctx, static_cast<pdf_page*>(h_), out)) fail(code);
    return out;
}

void Document::each_text(int threads, const std::function<void(int, TextPage&&)>& each) const {
    Reading r(pages_, each);
    // A helper that cannot start (no context, the file not opened again,
    // another page count) leaves its share to the others; the calling
    // thread always reads.
    auto helper = [&] {
        fz_context* c = new_context(16 << 20);
        if (!c) return;
        pdf_document* doc = nullptr;
        int pages = 0;
        if (c_open(c, path_.c_str(), &doc, &pages) == OK) {
            if (pages == pages_) r.work(c, doc);
            pdf_drop_document(c, doc);
        }
        fz_drop_context(c);
        release_all();
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) helpers.emplace_back(helper);
    r.work(g_ctx, static_cast<pdf_document*>(h_));
    for (std::thread& t : helpers) t.join();
    if (r.bad) std::rethrow_exception(r.bad);
    if (r.bad_code != OK) fail(r.bad_code);
}

}  // namespace slv::pdf
