// No registry on POSIX systems.
#ifndef _WIN32

#include "os/registry.h"

namespace slv::os {

std::string lm_subkey(const std::string& key, unsigned) { throw Absent("no registry on this system: " + key); }

std::string lm_read(const std::string& key, const std::string&) { throw Absent("no registry on this system: " + key); }

}  // namespace slv::os

#endif  // !_WIN32
