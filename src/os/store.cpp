// The link-or-copy step of the ASCII-named file store.
#include "os/os.h"

#include "base/files.h"
#include "os/files.h"

namespace slv::os {

// A hard link that fails for whatever reason falls back to a copy, written under a temporary name
// and renamed last, so a broken-off copy never stands at `target`.
void link_or_copy(const fs::path& src, const fs::path& target) {
    std::error_code ec;
    fs::create_hard_link(src, target, ec);
    if (!ec) return;
    const fs::path part = temp_beside(target);
    try {
        os::copy_file(src, part, fs::copy_options::overwrite_existing);
        os::rename(part, target);
    } catch (...) {
        std::error_code ignore;
        os::remove(part, ignore);
        throw;
    }
}

}  // namespace slv::os
