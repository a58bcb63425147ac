// The PDF book reader on a 300- and a 500-page book made by the office
// program, phase by phase, against poppler's pdftotext on the same file in
// the same run; the text layer on one thread against all; the peak memory of
// reading a 1,000-page book; page images against pdftoppm; and the phrase
// finder with its fallback search over the whole book.
//
// Make the books first (into the build folder):
//   tools/make_pdf_fixtures.py --bench build
// and run from the checkout's root, or set SLV_PDF_BENCH_DIR to that folder.
// For four cores: taskset -c 0-3 build-rel/bench/pdf_bench. The whole
// command beside pdftotext:
//   hyperfine -N 'selvarin --book-text build/bench300.pdf out.txt' \
//             'pdftotext build/bench300.pdf out.txt'

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "os/os.h"
#include "pdf/pdf.h"
#include "pdf/reader.h"
#include "pdf/tools.h"

namespace {

namespace fs = std::filesystem;

std::string book(const char* name) {
    const char* dir = std::getenv("SLV_PDF_BENCH_DIR");
    return (fs::path(dir ? dir : "build") / name).string();
}

bool present(benchmark::State& state, const std::string& path) {
    if (fs::exists(path)) return true;
    state.SkipWithError(("no " + path + ": run tools/make_pdf_fixtures.py --bench build").c_str());
    return false;
}

long peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// First, so the process peak is this reading's own.
void BM_PeakMemory1000(benchmark::State& state) {
    std::string path = book("bench1000.pdf");
    if (!present(state, path)) return;
    size_t paras = 0;
    for (auto _ : state) paras = slv::pdf::read_pdf(path).size();
    state.counters["peak_MB"] = double(peak_mb());
    state.counters["paragraphs"] = double(paras);
}

void BM_TextRows500(benchmark::State& state) {
    std::string path = book("bench500.pdf");
    if (!present(state, path)) return;
    size_t rows = 0;
    for (auto _ : state) rows = slv::pdf::lines(path).size();
    state.counters["rows"] = double(rows);
}

// The text layer page by page on the calling thread alone, against the
// threads of BM_TextRows500.
void BM_TextRows500OneThread(benchmark::State& state) {
    std::string path = book("bench500.pdf");
    if (!present(state, path)) return;
    size_t rows = 0;
    for (auto _ : state) {
        slv::pdf::Document d = slv::pdf::_open(path);
        rows = 0;
        d.each_text(1, [&](int i, slv::pdf::TextPage&& tp) { rows += slv::pdf::page_rows(i, tp).size(); });
    }
    state.counters["rows"] = double(rows);
}

void BM_Assembly500(benchmark::State& state) {
    std::string path = book("bench500.pdf");
    if (!present(state, path)) return;
    std::vector<slv::ustr> rows = slv::pdf::lines(path);
    for (auto _ : state) benchmark::DoNotOptimize(slv::pdf::read_pdf_rows(rows));
}

void BM_ReadPdf500(benchmark::State& state) {
    std::string path = book("bench500.pdf");
    if (!present(state, path)) return;
    for (auto _ : state) benchmark::DoNotOptimize(slv::pdf::read_pdf(path));
}

void BM_ReadPdf300(benchmark::State& state) {
    std::string path = book("bench300.pdf");
    if (!present(state, path)) return;
    for (auto _ : state) benchmark::DoNotOptimize(slv::pdf::read_pdf(path));
}

void pdftotext(benchmark::State& state, const char* name) {
    std::string path = book(name);
    if (!present(state, path)) return;
    slv::os::RunOptions opt;
    opt.timeout = 120;
    for (auto _ : state) {
        auto r = slv::os::run({"pdftotext", path, "-"}, opt);
        if (r.status != 0) state.SkipWithError("pdftotext failed");
        benchmark::DoNotOptimize(r.out);
    }
}

void BM_Pdftotext300(benchmark::State& state) { pdftotext(state, "bench300.pdf"); }
void BM_Pdftotext500(benchmark::State& state) { pdftotext(state, "bench500.pdf"); }

// Twenty pages from the middle of the book, 1400 pixels wide, to PNG files.
constexpr int FROM = 101, TO = 120;

void BM_RenderPages(benchmark::State& state) {
    std::string path = book("bench500.pdf");
    if (!present(state, path)) return;
    fs::path dir = fs::temp_directory_path() / "slv-bench-pages";
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        slv::pdf::Document d = slv::pdf::_open(path);
        for (int i = FROM - 1; i < TO; ++i) {
            slv::pdf::Page p = d.load_page(i);
            slv::pdf::Box b = slv::pdf::_box(p);
            std::string png = p.render({b.left, b.bottom, b.left + b.width, b.bottom + b.height}, 1400 / b.width,
                                       slv::pdf::MAX_SIDE, slv::pdf::MAX_PIXELS);
            slv::write_atomic(dir / (std::to_string(i + 1) + ".png"), png, dir / "tmp");
        }
    }
    fs::remove_all(dir);
    state.counters["pages"] = TO - FROM + 1;
}

void BM_Pdftoppm(benchmark::State& state) {
    std::string path = book("bench500.pdf");
    if (!present(state, path)) return;
    fs::path dir = fs::temp_directory_path() / "slv-bench-ppm";
    slv::os::RunOptions opt;
    opt.timeout = 300;
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto r = slv::os::run({"pdftoppm", "-f", std::to_string(FROM), "-l", std::to_string(TO), "-scale-to-x", "1400",
                               "-scale-to-y", "-1", "-png", path, (dir / "p").string()},
                              opt);
        if (r.status != 0) state.SkipWithError("pdftoppm failed");
    }
    fs::remove_all(dir);
}

// The whole phrase is nowhere, so the first word is searched again alone.
void BM_FindWithFallback(benchmark::State& state) {
    std::string path = book("bench500.pdf");
    if (!present(state, path)) return;
    fs::path out = fs::temp_directory_path() / "slv-bench-find.tsv";
    for (auto _ : state) slv::pdf::find(path, out.string(), "крыльцо зебра", "Вечером отец выходил на крыльцо");
    fs::remove(out);
}

BENCHMARK(BM_PeakMemory1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TextRows500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextRows500OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Assembly500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPdf300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pdftotext300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPdf500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pdftotext500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pdftoppm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindWithFallback)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
