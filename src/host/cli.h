#pragma once
// Command dispatch: the single entry of every command line.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace slv::host::cli {

// The process argument list, program name first. The processing run reads it
// after the dispatcher has removed the "--tmp" pair.
std::vector<std::string>& process_args();

// A side command: takes its argument list, returns an exit status or nothing.
using SideCommand = std::function<std::optional<int>(const std::vector<std::string>&)>;

// The command table. Injectable so that routing is tested with fakes.
struct Commands {
    SideCommand stats, update, pdf, fix_reaper_ini, selfcheck, sysinfo;
    std::function<void()> main_main;  // the processing run, reads process_args()
    // Support tools of our own (first argument exact, arguments after it),
    // checked after the side commands above.
    std::map<std::string, SideCommand> hidden;
};

// The out-of-memory line of a processing run.
inline constexpr const char* OOM_LINE =
    "Компьютеру не хватило оперативной памяти. Закройте другие программы и запустите ещё раз.";

// Side command: never returns, throws ExitRequest with its result.
// Processing run: returns when main_main returns.
void run(const Commands& commands);

// An entry for a command this build lacks: prints one Russian sentence and returns 1.
// Commands that get their own option first in their list (`named_by_first`)
// are named by it.
SideCommand not_built(std::string option, bool named_by_first = false);

}  // namespace slv::host::cli
