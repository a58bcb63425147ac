#include "pipeline/main.h"

#include "base/errors.h"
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
            // The support packs are not in this build yet.
            throw ExitRequest(host::cli::not_built(a[1])({}).value_or(1));
        case SideMode::none:
            break;
    }
    Run r;
    r.args.assign(a.begin() + (a.empty() ? 0 : 1), a.end());
    run(r);
}

}  // namespace slv::pipeline
