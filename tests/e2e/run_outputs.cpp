// The check run and the save run of the narration fixture as the control
// panel makes them, every file they leave copied into DEST with their
// standard output ("check.out", "save.out"), the run's folder in them written
// HOME. Built for Linux and for Windows: tests/e2e/same_on_windows compares
// what the two programs leave.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e.h"
#include "os/process.h"
#include "support/run_fixture.h"

namespace fs = std::filesystem;
using namespace slv;

namespace {

// The run's folder differs between the two systems: in the printed lines
// and the text files it is written HOME, and the separators after it "/".
std::string homeless(std::string text, const fs::path& home) {
    const std::string h = os::u8text(fs::absolute(home));
    for (size_t at; (at = text.find(h)) != std::string::npos;) {
        text.replace(at, h.size(), "HOME");
        for (size_t i = at + 4; i < text.size() && text[i] != '\n' && text[i] != '\r'; ++i)
            if (text[i] == '\\') text[i] = '/';
    }
    return text;
}

// A run in the fixture's home with paths relative to it.
void run(const test::RunFixture& f, const std::vector<std::string>& args, const fs::path& out) {
    std::vector<std::string> argv = {os::u8text(test::binary_dir() / "selvarin")};
    argv.insert(argv.end(), args.begin(), args.end());
    os::RunOptions opt;
    opt.cwd = f.home();
    opt.env = f.env();
    opt.timeout = 600;
    const os::RunResult r = os::run(argv, opt);
    test::write_text(out, homeless(r.out, f.home()));
    if (r.status != 0) throw std::runtime_error("selvarin ended with status " + std::to_string(r.status) + ":\n" + r.err);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = os::arguments(argc, argv);
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: slv_run_outputs DEST\n");
        return 2;
    }
    try {
        const fs::path dest = os::u8path(args[1]);
        fs::create_directories(dest);
        test::RunFixture f;
        const std::string rec = os::u8text(f.recording().filename()), book = os::u8text(f.book().filename());
        run(f, {rec, book, "--plan-only"}, dest / "check.out");
        run(f, {rec, book, "--reuse", "запись чистовик распознано.json"}, dest / "save.out");
        const std::set<fs::path> inputs = {f.recording().filename(), f.book().filename()};
        for (const auto& e : fs::recursive_directory_iterator(f.home())) {
            const fs::path rel = fs::relative(e.path(), f.home());
            if (inputs.count(rel) || *rel.begin() == ".cache") continue;
            if (e.is_directory()) fs::create_directories(dest / rel);
            if (!e.is_regular_file()) continue;
            const fs::path ext = rel.extension();
            if (ext == ".txt" || ext == ".tsv")
                test::write_text(dest / rel, homeless(test::read_text(e.path()), f.home()));
            else
                fs::copy_file(e.path(), dest / rel, fs::copy_options::overwrite_existing);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "slv_run_outputs: %s\n", e.what());
        return 1;
    }
}
