#pragma once
// An open registry key, for the Windows sources only (the desktop's
// per-user hive and the machine facts' local-machine hive).
#include <windows.h>

#include <optional>
#include <string>

namespace slv::os::win {

class RegKey {
public:
    // Throws std::system_error when the key cannot be opened for reading.
    RegKey(HKEY root, const std::string& path);
    ~RegKey();
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // The name of the subkey at `index`; none past the last one or when the
    // enumeration fails there.
    std::optional<std::string> subkey(unsigned index) const;
    // A string value's text. Throws std::system_error when it cannot be read
    // or holds no text.
    std::string text(const std::string& value) const;

private:
    HKEY h_ = nullptr;
    std::string path_;
};

}  // namespace slv::os::win
