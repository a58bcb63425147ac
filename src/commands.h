#pragma once
#include "host/cli.h"

namespace slv {
// The real command table of the program.
host::cli::Commands commands();
}  // namespace slv
