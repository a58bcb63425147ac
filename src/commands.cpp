// The real command table: each side command's entry in its own subsystem.
#include "commands.h"

#include "base/errors.h"
#include "host/desktop.h"
#include "host/out.h"
#include "host/reaperini.h"
#include "online/stats.h"
#include "online/update.h"
#include "pdf/tools.h"
#include "pipeline/main.h"
#include "recognition/gigaam.h"

namespace slv {

host::cli::Commands commands() {
    using host::cli::not_built;
    host::cli::Commands c;
    c.stats = [](const std::vector<std::string>& a) -> std::optional<int> { return online::stats::cli(a); };
    c.update = [](const std::vector<std::string>& a) -> std::optional<int> { return online::update::cli(a); };
    c.pdf = [](const std::vector<std::string>& a) -> std::optional<int> { return pdf::cli(a); };
    c.fix_reaper_ini = [](const std::vector<std::string>& a) -> std::optional<int> {
        return host::reaperini::cli(a);
    };
    c.selfcheck = not_built("--selfcheck");
    c.sysinfo = not_built("--free", true);
    c.main_main = pipeline::main_main;
    // The desktop module run as a program of its own: writes the chosen folder to OUT.
    c.hidden["--desktop-folder"] = [](const std::vector<std::string>& a) -> std::optional<int> {
        return host::desktop::main(a);
    };
    // The main recogniser on one file: its words as JSON.
    c.hidden["--asr-transcribe"] = [](const std::vector<std::string>& a) -> std::optional<int> {
        return recognition::transcribe_cli(a);
    };
    return c;
}

}  // namespace slv
