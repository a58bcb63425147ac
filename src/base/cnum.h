#pragma once
// Number conversions that never consult the process's locale.

namespace slv::py {

// strtod in the "C" locale, whatever locale the process has.
double c_strtod(const char* s);

}  // namespace slv::py
