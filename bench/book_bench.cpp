// read_book of a generated FB2 book of about a million characters.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "book/book.h"
#include "book/markup.h"

namespace {

namespace fs = std::filesystem;

// Chapters of paragraphs with note references, a caption, a contents list and
// a notes body: every step of the chain has work to do.
std::string make_fb2(size_t chars) {
    const std::string para =
        "<p>Он вошёл в замок (зАмок) и долго смотрел на старые стены, где когда-то висели "
        "портреты<a l:href=\"#n%\" type=\"note\">%</a>, а теперь остались только гвозди и пыль.</p>\n";
    std::string notes = "<body name=\"notes\">\n";
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\">\n"
                       "<body>\n<section><title><p>Содержание</p></title>\n";
    for (int i = 1; i <= 20; ++i) body += "<p>Глава " + std::to_string(i) + " ........ " + std::to_string(i * 7) + "</p>\n";
    body += "</section>\n";
    size_t n = 0, chapter = 0;
    size_t total = 0;  // characters so far
    auto add = [&total](std::string& to, const std::string& s) {
        for (unsigned char b : s) total += (b & 0xC0) != 0x80;
        to += s;
    };
    while (total < chars) {
        if (n % 40 == 0) add(body, "<section><title><p>Глава " + std::to_string(++chapter) + "</p></title>\n");
        std::string p = para;
        std::string id = std::to_string(n);
        for (size_t at; (at = p.find('%')) != std::string::npos;) p.replace(at, 1, id);
        add(body, p);
        add(notes, "<section id=\"n" + id + "\"><title><p>" + id + "</p></title><p>Пояснение номер " + id +
                       ".</p></section>\n");
        if (n % 40 == 20) add(body, "<p>Рис. " + id + ". Стены замка</p>\n");
        if (n % 40 == 39) add(body, "</section>\n");
        ++n;
    }
    return body + "</section>\n</body>\n" + notes + "</body>\n</FictionBook>\n";
}

void BM_ReadBookFb2(benchmark::State& state) {
    fs::path path = fs::temp_directory_path() / "slv-bench-book.fb2";
    std::string data = make_fb2(static_cast<size_t>(state.range(0)));
    {
        std::ofstream f(path, std::ios::binary);
        f << data;
    }
    size_t paras = 0;
    for (auto _ : state) {
        auto ps = slv::book::read_book(path);
        paras = ps.size();
        benchmark::DoNotOptimize(ps);
    }
    state.counters["paragraphs"] = static_cast<double>(paras);
    state.counters["chars"] = static_cast<double>(slv::from_utf8(data).size());
    fs::remove(path);
}
BENCHMARK(BM_ReadBookFb2)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// An FB2 book with n note links and n style tags that are never closed.
std::string make_unclosed(size_t n) {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook><body>\n";
    for (size_t i = 0; i < n; ++i) body += "<p>Слово<a l:href=\"#n1\">1<style>x</p>\n";
    return body + "</body><body name=\"notes\"><section id=\"n1\"><p>Пояснение</p></section></body></FictionBook>\n";
}

void BM_ReadBookFb2Unclosed(benchmark::State& state) {
    fs::path path = fs::temp_directory_path() / "slv-bench-unclosed.fb2";
    {
        std::ofstream f(path, std::ios::binary);
        f << make_unclosed(static_cast<size_t>(state.range(0)));
    }
    for (auto _ : state) benchmark::DoNotOptimize(slv::book::read_book(path));
    fs::remove(path);
}
BENCHMARK(BM_ReadBookFb2Unclosed)->Arg(30'000)->Unit(benchmark::kMillisecond);

// The note-link replacement on that text: in one pass, and by the whole
// pattern as a regular expression (which rescans to the end per link).
void BM_NoteLinks(benchmark::State& state) {
    slv::ustr text = slv::from_utf8(make_unclosed(static_cast<size_t>(state.range(0))));
    auto keep = [](const slv::re::Match& m) { return m.str(); };
    for (auto _ : state) {
        if (state.range(1)) benchmark::DoNotOptimize(slv::book::_NOTE_LINK().sub(keep, text));
        else benchmark::DoNotOptimize(slv::book::_NOTE_LINK().whole().sub(keep, text));
    }
}
BENCHMARK(BM_NoteLinks)->Args({3'000, 1})->Args({3'000, 0})->Args({30'000, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
