#pragma once
// The bug-report pack: one ZIP archive around a place the narrator marked
// as the program's error, with what the program heard, decided and read
// there, the settings, log tails, machine facts, a Russian README and the
// place's clips. Also the pieces the debug pack shares with it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/zip.h"
#include "os/machine.h"
#include "os/os.h"

namespace slv::diagnostics::bugpack {

namespace fs = std::filesystem;
using json::Value;

// Where the packs read from and what they ask the system. `real_context()`
// is the program's; tests replace parts of it.
struct Context {
    fs::path home;  // masked as "~"; holds the cache folder
    fs::path root;  // the installation folder: settings.toml, .git
    std::function<std::int64_t()> now;  // seconds since 1970: member dates, names of the time
    // The one-step move; throws std::filesystem::filesystem_error (EXDEV
    // across volumes).
    std::function<void(const fs::path&, const fs::path&)> rename;
    // nvidia-smi with its arguments, 5 s at most.
    std::function<os::RunResult(const std::vector<std::string>&)> run;
    std::function<std::optional<std::uint64_t>()> total_memory;
    std::function<os::Platform()> platform;
    fs::path cache() const { return home / ".cache" / "selvarin"; }
};
Context real_context();

// Paths from UTF-8 text (arguments, paths read from files) and back.
using os::u8path;
using os::u8text;

inline constexpr double AROUND = 30.0;
inline constexpr const char* RUNTIME = "3.12.10";
inline constexpr std::size_t TAIL_LINES = 200;

// A text file, lossy UTF-8, CR LF and CR made LF, a byte-order mark kept;
// nothing when it cannot be read.
std::optional<std::string> _read(const fs::path& p);
// A JSON file (strict UTF-8, no byte-order mark); nothing when it cannot be
// read or parsed.
std::optional<Value> _load(const fs::path& p);
// The word records [text, start, end, ...] of W whose start lies in [lo, hi].
Value _words(const Value* W, double lo, double hi);
// 0:05.0, 12:30.5, 1:02:05.5; a text holding a number is read as one.
std::string _fmt(const Value& t);
// The book passage around the paragraph of base + " книга.txt" that shares
// most words with sent; "" when none does enough.
std::string _book_part(const std::string& base, const std::string& sent);
// The last `n` lines of a regular file, read from its end; nothing when it
// is no regular file or cannot be read.
std::optional<std::string> _tail(const fs::path& p, std::size_t n = TAIL_LINES);
// Every occurrence of home, of home with "/" for "\" and of home as a JSON
// text writes it (backslashes doubled), made "~"; letter case ignored where
// the file system ignores it.
std::string hide(const std::string& s, const std::string& home, bool fold_case = os::WIN);
// The recording's fingerprint from a fingerprint file's text: 16 lower-case
// hexadecimal digits, else nothing (it names cache files and members).
std::optional<std::string> fingerprint(const std::string& text);
// zip::write_atomic, its failure told in a Russian sentence naming the
// archive ("пакет " + what + " не собран").
void write_archive(const fs::path& z, const std::string& what, const std::function<void(zip::Writer&)>& fill);
// Moves a file in one step, or by copy and removal across volumes.
void move(const Context& c, const fs::path& from, const fs::path& to);

class BugPack {
public:
    explicit BugPack(Context c = real_context());
    Value _system() const;
    // Makes the archive, removes the place folder, prints and returns the
    // archive's path. A folder without a place record, and a DEST that cannot
    // be made, are refused with a Russian sentence (UserError).
    std::string pack(const std::string& folder, const std::optional<std::string>& dest = std::nullopt) const;

private:
    Context c_;
};

std::string pack(const std::string& folder, const std::optional<std::string>& dest = std::nullopt);

}  // namespace slv::diagnostics::bugpack
