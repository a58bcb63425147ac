#pragma once
// HKEY_LOCAL_MACHINE reads for the machine facts (display adapters, the
// processor's name). Linux has no registry: every read throws Absent.
#include <string>

#include "os/desktop.h"

namespace slv::os {

// The name of the key's subkey at `index`. Throws std::system_error when
// the key cannot be opened or has no subkey there.
std::string lm_subkey(const std::string& key, unsigned index);

// The data of a string value as text. Throws std::system_error when the key
// cannot be opened or the value cannot be read, and for a value that holds
// no text.
std::string lm_read(const std::string& key, const std::string& value);

}  // namespace slv::os
