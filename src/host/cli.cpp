/*
 * Routes a command line by its first argument. The result of a side command leaves run as an
 * ExitRequest, so the first match wins and nothing after it is tried; an unmatched first argument
 * starts the processing run. That run takes no parameters and reads the shared list from
 * process_args, so the list must be filled before run is called and is edited before main_main
 * starts.
 */
#include "host/cli.h"

#include <filesystem>
#include <new>

#include "base/errors.h"
#include "base/files.h"
#include "host/out.h"
#include "host/winpath.h"
#include "os/files.h"
#include "os/os.h"

namespace slv::host::cli {

std::vector<std::string>& process_args() {
    static std::vector<std::string> args;
    return args;
}

namespace {

// Throws in both cases, so a matched command cannot fall through to the checks below it in run.
[[noreturn]] void finish(const std::optional<int>& result) {
    if (result) throw ExitRequest(*result);
    throw ExitRequest();
}

// Drops the program name and the option; the size test keeps begin() + 2 inside the vector.
std::vector<std::string> tail(const std::vector<std::string>& a) {
    return a.size() > 2 ? std::vector<std::string>(a.begin() + 2, a.end()) : std::vector<std::string>{};
}

// Keeps the option as element 0, for handlers that serve several options and must tell them apart.
std::vector<std::string> from_first(const std::vector<std::string>& a) {
    return a.size() > 1 ? std::vector<std::string>(a.begin() + 1, a.end()) : std::vector<std::string>{};
}

// Takes the first "--tmp DIR" pair out of the argument list (never the last
// element), creates DIR and makes it the temporary folder.
void take_tmp(std::vector<std::string>& args) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--tmp") continue;
        std::string dir = args[i + 1];
        if (dir.empty()) throw UserError("После параметра --tmp нужна папка для временных файлов, а дано пустое имя.");
        std::error_code ec, ignore;
        os::create_directories(os::u8path(dir), ec);
        std::string why = ec ? system_reason(ec) : std::string();
        // Replaces any system reason when the path itself exists but is not a folder.
        if (os::exists(os::u8path(dir), ignore) && !os::is_directory(os::u8path(dir), ignore))
            why = "там уже лежит файл";
        if (!why.empty()) throw UserError("Не удалось создать папку для временных файлов «" + dir + "»: " + why + ".");
        args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
        os::setenv("TMPDIR", dir);
        os::set_tempdir(os::u8path(dir));
        return;
    }
}

}  // namespace

void run(const Commands& c) {
    auto& args = process_args();
    const std::string first = args.size() > 1 ? args[1] : std::string();

    if (first == "--stats") finish(c.stats(tail(args)));
    if (first == "--update") finish(c.update(tail(args)));
    if (first.rfind("--pdf-", 0) == 0) finish(c.pdf(from_first(args)));
    if (first == "--fix-reaper-ini") finish(c.fix_reaper_ini(tail(args)));
    if (first == "--selfcheck") finish(c.selfcheck(tail(args)));
    if (first == "--free" || first == "--hw") finish(c.sysinfo(from_first(args)));
    if (auto h = c.hidden.find(first); !first.empty() && h != c.hidden.end()) finish(h->second(tail(args)));

    // The pair must be gone before main_main reads the list, and the folder set before ascii_tmp
    // runs.
    take_tmp(args);
    winpath::ascii_tmp();
    // Only the processing run is guarded; a bad_alloc from a side command passes through.
    try {
        c.main_main();
    } catch (const std::bad_alloc& e) {
        err(std::string("Traceback: ") + type_name(e) + ": " + e.what());
        out(OOM_LINE, true);
        throw ExitRequest(1);
    }
}

SideCommand not_built(std::string option, bool named_by_first) {
    return [option, named_by_first](const std::vector<std::string>& a) -> std::optional<int> {
        std::string name = named_by_first && !a.empty() ? a[0] : option;
        out("Команда «" + name + "» в этой сборке недоступна.", true);
        return 1;
    };
}

}  // namespace slv::host::cli
