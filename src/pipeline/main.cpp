#include "pipeline/main.h"

#include "base/errors.h"
#include "diagnostics/bugpack.h"
#include "diagnostics/debugpack.h"
#include "host/cli.h"
#include "host/out.h"
#include "pipeline/run.h"
#include "pipeline/sidemodes.h"

namespace slv::pipeline {

void main_main() {
    const std::vector<std::string>& a = host::cli::process_args();
    switch (side_mode(a)) {
        case SideMode::book_text:
            book_text(arg_path(a[2]), arg_path(a[3]));
            return;
        case SideMode::book_edit:
            book_edit(arg_path(a[2]), arg_path(a[3]));
            return;
        case SideMode::book_look:
            book_look(arg_path(a[2]), arg_path(a[3]));
            return;
        case SideMode::bug_pack:
        case SideMode::debug_pack:
            try {
                if (side_mode(a) == SideMode::bug_pack)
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
