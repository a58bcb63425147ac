#include "pipeline/main.h"

#include "base/errors.h"
#include "base/filecheck.h"
#include "base/files.h"
#include "diagnostics/bugpack.h"
#include "diagnostics/debugpack.h"
#include "host/cli.h"
#include "host/out.h"
#include "pipeline/run.h"
#include "pipeline/sidemodes.h"

namespace slv::pipeline {

void main_main() {
    const std::vector<std::string>& a = host::cli::process_args();
    const SideMode mode = side_mode(a);
    switch (mode) {
        case SideMode::book_text:
        case SideMode::book_edit:
        case SideMode::book_look:
            // An empty path names no file: a usage error, before any ".err"
            // is written beside it.
            if (a[2].empty() || a[3].empty()) {
                host::err("selvarin: ошибка: команде " + a[1] + " нужны два непустых пути: файл книги и файл результата.");
                throw ExitRequest(2);
            }
            // The file system's own words are English: the file and the
            // reason are told in Russian, the kind kept.
            try {
                check_output(arg_path(a[3]));
                if (mode == SideMode::book_text) book_text(arg_path(a[2]), arg_path(a[3]));
                if (mode == SideMode::book_edit) book_edit(arg_path(a[2]), arg_path(a[3]));
                if (mode == SideMode::book_look) book_look(arg_path(a[2]), arg_path(a[3]));
            } catch (const fs::filesystem_error& e) {
                throw FileFailure(e);
            }
            return;
        case SideMode::bug_pack:
        case SideMode::debug_pack:
            try {
                if (mode == SideMode::bug_pack)
                    diagnostics::bugpack::pack(a[2], a.size() == 4 ? std::optional<std::string>(a[3]) : std::nullopt);
                else
                    diagnostics::debugpack::pack(a[2], a[3], a[4], a.size() == 6 ? a[5] : "?");
            } catch (const UserError& e) {
                // A pack that cannot be made says why, for the panel.
                host::out(e.what(), true);
                throw ExitRequest(1);
            }
            return;
        case SideMode::none:
            break;
    }
    Run r;
    r.args.assign(a.begin() + (a.empty() ? 0 : 1), a.end());
    run(r);
}

}  // namespace slv::pipeline
