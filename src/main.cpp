// Program entry: start-up, then the dispatcher. Exit requests end the process
// with their status; any other failure with status 1 after its description.
#include <cstdio>
#include <exception>

#include "base/errors.h"
#include "commands.h"
#include "host/cli.h"
#include "host/out.h"
#include "host/startup.h"
#include "os/process.h"

int main(int argc, char** argv) {
    using namespace slv;
    try {
        host::startup();
        auto& args = host::cli::process_args();
        args = host::entry_args(os::arguments(argc, argv));
        host::cli::run(commands());
        std::fflush(stdout);
        return 0;
    } catch (const ExitRequest& r) {
        std::fflush(stdout);
        return exit_status(r);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        host::err(std::string("Traceback: ") + type_name(e) + ": " + e.what());
        return 1;
    }
}
