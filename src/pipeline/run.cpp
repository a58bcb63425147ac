#include "pipeline/run.h"

#include "base/errors.h"
#include "book/book.h"
#include "host/out.h"
#include "os/os.h"

namespace slv::pipeline {

namespace {

// A stage this build lacks: the run stops before it writes anything of it.
[[noreturn]] void not_built(const std::string& what) {
    host::out("В этой сборке ещё нет " + what + ": обработка записи остановлена.", true);
    throw ExitRequest(1);
}

void command_line_stage(Run& r) { r.x = command_line(r.args); }

void settings_stage(Run& r) { r.cfg = Config::load(os::u8path(r.x.settings)); }

void placement_stage(Run& r) {
    r.guard.emplace(r.x);
    Placement p = place(r.x, *r.guard, r.desk);
    r.name = p.name;
    r.out = p.out;
    r.base = p.base;
    r.svc = p.svc;
}

void overrides_stage(Run& r) {
    apply_overrides(r.cfg, r.x);
    set_device_env(r.x);
}

void book_stage(Run& r) {
    r.two = r.cfg.second_opinion();
    host::out("Читаю книгу...");
    r.paras = book::read_book(os::u8path(r.x.book));
}

}  // namespace

std::vector<Stage> stages() {
    return {
        {"command line", command_line_stage},
        {"settings", settings_stage},
        {"placement", placement_stage},
        {"overrides", overrides_stage},
        {"book", book_stage},
        {"recognition", [](Run&) { not_built("распознавания записи"); }},
        {"alignment", [](Run&) { not_built("сверки с текстом книги"); }},
        {"planning", [](Run&) { not_built("планирования вырезов"); }},
        {"rendering", [](Run&) { not_built("сборки чистовика"); }},
        {"chapters", [](Run&) { not_built("файлов глав и перевода в другой формат"); }},
        {"judging", [](Run&) { not_built("проверки оговорок и пропусков"); }},
        {"reports", [](Run&) { not_built("отчёта и служебных файлов"); }},
        {"final line", [](Run&) { not_built("итоговой строки"); }},
    };
}

void run_stages(Run& r, const std::vector<Stage>& list) {
    for (const Stage& s : list) s.run(r);
}

void run(Run& r) { run_stages(r, stages()); }

}  // namespace slv::pipeline
