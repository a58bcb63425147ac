// The PDF book reader on a 500-page book made by the office program, phase
// by phase, against poppler's pdftotext on the same file in the same run; and
// the peak memory of reading a 1,000-page book.
//
// Make the books first (into the build folder):
//   tools/make_pdf_fixtures.py --bench build
// and run from the checkout's root, or set SLV_PDF_BENCH_DIR to that folder.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "os/os.h"
#include "pdf/pdf.h"
#include "pdf/reader.h"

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

void BM_Pdftotext500(benchmark::State& state) {
    std::string path = book("bench500.pdf");
    if (!present(state, path)) return;
    slv::os::RunOptions opt;
    opt.timeout = 120;
    for (auto _ : state) {
        auto r = slv::os::run({"pdftotext", path, "-"}, opt);
        if (r.status != 0) state.SkipWithError("pdftotext failed");
        benchmark::DoNotOptimize(r.out);
    }
}

BENCHMARK(BM_PeakMemory1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TextRows500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Assembly500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPdf500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pdftotext500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
