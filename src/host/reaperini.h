#pragma once
// Repair of REAPER's reaper.ini after its paths lost their non-ASCII letters:
// each lost letter stands in the file as the bytes EF BF BD, everything else
// is in the system's ANSI code page. Damaged absolute paths are rebuilt from
// the real folder contents; whatever is not certain stays byte for byte.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf.h"

namespace slv::host::reaperini {

inline constexpr std::string_view BAD = "\xEF\xBF\xBD";
inline constexpr char32_t U = 0xFFFD;

// Entry names of a folder; throws std::system_error when it cannot be listed.
using Listdir = std::function<std::vector<ustr>(const ustr& folder)>;
std::vector<ustr> listdir(const ustr& folder);  // the file system's own

// "cp" and the ANSI code page's number; "cp1251" when there is none.
std::string _acp();

// The path with every damaged component replaced by the one entry of its
// folder that fits it; nothing when a component cannot be resolved.
std::optional<ustr> resolve(const ustr& path, const Listdir& ld = listdir);

struct Repaired {
    std::string data;
    long fixed = 0;  // damaged lines rewritten
    long left = 0;   // damaged lines copied unchanged
};
Repaired fix_bytes(std::string_view data, const std::string& enc, const Listdir& ld = listdir);

// Repairs the file in place (backup ini + ".slv-backup" made once, the new
// content through ini + ".slv"); returns (fixed, left). File-system errors
// reach the caller.
std::pair<long, long> fix(const std::string& ini);

// ---- The command "--fix-reaper-ini INI [--wait] [--detached]" ----

// What the command asks of the system. Tests replace platform().
struct Platform {
    std::function<bool()> reaper_running;
    std::function<bool(const std::string&)> detach;
    std::function<double()> now;  // seconds on a steady clock
    std::function<void(double)> sleep;
};
Platform real_platform();
Platform& platform();

inline constexpr double POLL = 3, WAIT_LIMIT = 86400, SETTLE = 2;

bool reaper_running();
// Hands the waiting and the repair to a new process that is not our child.
bool _detach(const std::string& ini);

// Windows hand-over through the management service: the relaunch command
// line (the program started as the installation's launcher starts it), the
// PowerShell script that creates it, and the script encoded for
// -EncodedCommand (base64 of UTF-16-LE). Without the launcher on disk there
// is no hand-over.
std::string _relaunch_line(const std::string& exe, const std::string& launcher, const std::string& ini);
std::string _ps_script(const std::string& command_line);
std::string _ps_encoded(const std::string& script);

// The command's arguments after "--fix-reaper-ini"; returns the exit status.
int cli(const std::vector<std::string>& a);

}  // namespace slv::host::reaperini
