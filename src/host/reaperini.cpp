/*
 * Repairs lines of reaper.ini whose paths lost letters, by looking on disk for the one name that
 * fits. cli() is the entry: with --wait it first tries to pass the work to a detached process,
 * otherwise waits here until REAPER is gone, and then calls fix(). fix() reads the file and gives
 * it to fix_bytes(), which turns BAD in a value into the placeholder U, lets resolve() search the
 * folders and encodes the found path again. Doubtful lines stay as they are, and a backup is in
 * place before the file is replaced.
 */
#include "host/reaperini.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/codepage.h"
#include "base/files.h"
#include "base/regex.h"
#include "host/out.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"

namespace slv::host::reaperini {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// The console-less build of the program, used for the Windows hand-over,
// and the installation's launcher in ~/selvarin.
const char* const QUIET_EXE = "selvarinw.exe";
const char* const LAUNCHER = "slv_run.cmd";
#endif

// A strict conversion, nothing when the code page cannot express it.
template <class F>
auto strict(F f) -> std::optional<decltype(f())> {
    try {
        return f();
    } catch (const UnicodeError&) {
        return std::nullopt;
    } catch (const codepage::UnknownCodepage&) {
        return std::nullopt;
    }
}

std::optional<ustr> decode(std::string_view bytes, const std::string& enc) {
    return strict([&] { return codepage::decode(bytes, enc); });
}

std::optional<std::string> encode(uview text, const std::string& enc) {
    return strict([&] { return codepage::encode(text, enc); });
}

// The value as text: pieces between lost letters decoded, U for each loss.
std::optional<ustr> value_text(std::string_view v, const std::string& enc) {
    // The pieces are decoded apart from the marker, since its bytes may not be text in enc: a,
    // BAD, b gives aUb, and a value without BAD is decoded whole.
    ustr val;
    size_t start = 0;
    while (true) {
        size_t at = v.find(BAD, start);
        auto piece = decode(v.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start), enc);
        if (!piece) return std::nullopt;
        val += *piece;
        if (at == std::string_view::npos) return val;
        val += U;
        start = at + BAD.size();
    }
}

// Python's OSError text: "[Errno N] description: 'path'".
// The file and the reason in Russian, after the "reaper.ini: " head.
std::string describe(const std::system_error& e) {
    if (auto* f = dynamic_cast<const fs::filesystem_error*>(&e)) {
        std::string s = file_failure(*f);
        // "Не удалось…" goes on after the head in lower case.
        if (s.rfind("Н", 0) == 0) s.replace(0, std::string("Н").size(), "н");
        return s;
    }
    return "ошибка системы: " + system_reason(e.code()) + ".";
}

}  // namespace

std::vector<ustr> listdir(const ustr& folder) {
    std::vector<ustr> names;
    for (const os::Entry& e : os::list(os::u8path(to_utf8(folder))))
        names.push_back(from_utf8_lossy(e.path.filename().string()));
    return names;
}

std::string _acp() {
    if (auto cp = os::ansi_codepage()) return "cp" + std::to_string(*cp);
    return "cp1251";
}

std::optional<ustr> resolve(const ustr& path, const Listdir& ld) {
    static const re::Pattern SEP("([\\\\/])");
    ustr cur;
    // The group in SEP makes split() return the separators as pieces too, so cur gets back the
    // exact slashes of the path. Pieces without U are copied without looking at the disk.
    for (const ustr& piece : SEP.split(path)) {
        if (piece.find(U) == ustr::npos) {
            cur += piece;
            continue;
        }
        ustr pat;
        // Each U stands for exactly one character outside ASCII; the rest must match literally,
        // apart from case, and \Z keeps a longer name from fitting.
        for (char32_t c : piece) pat += c == U ? U"[^\\x00-\\x7f]" : re::escape(ustr(1, c));
        pat += U"\\Z";
        const re::Pattern name(pat, re::IGNORECASE);
        std::vector<ustr> names;
        try {
            // cur holds the names already found, so a second damaged piece is looked up in the
            // real folder of the first.
            names = ld(cur.empty() ? U"." : cur);
        } catch (const std::system_error&) {
            return std::nullopt;
        }
        const ustr* found = nullptr;
        for (const ustr& n : names) {
            if (!name.match(n)) continue;
            if (found) return std::nullopt;  // two fit: no guessing
            found = &n;
        }
        if (!found) return std::nullopt;
        cur += *found;
    }
    return cur;
}

Repaired fix_bytes(std::string_view data, const std::string& enc, const Listdir& ld) {
    static const re::Pattern ABSOLUTE("([A-Za-z]:)?[\\\\/]");
    Repaired r;
    size_t start = 0;
    while (start < data.size()) {
        // CR, LF and CR LF each end a line and stay with it, so a file with mixed line ends comes
        // back with the same ones.
        size_t end = data.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = data.size();
        else if (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') end += 2;
        else end += 1;
        std::string_view line = data.substr(start, end - start);
        start = end;
        // Intact lines are copied byte for byte and never pass through the code page, which could
        // fail on them.
        if (line.find(BAD) == std::string_view::npos) {
            r.data += line;
            continue;
        }
        size_t b = line.find_last_not_of("\r\n");
        std::string_view body = line.substr(0, b == std::string_view::npos ? 0 : b + 1);
        std::string_view term = line.substr(body.size());
        size_t eq = body.find('=');
        std::optional<std::string> rebuilt;
        if (eq != std::string_view::npos) {
            auto val = value_text(body.substr(eq + 1), enc);
            if (val) {
                // Quotes are taken off only as a pair and put back around the result; a single
                // leading one stays in the path, and ABSOLUTE then does not match.
                ustr q = val->size() >= 2 && val->front() == U'"' && val->back() == U'"' ? U"\"" : U"";
                ustr p = q.empty() ? *val : val->substr(1, val->size() - 2);
                if (!p.empty() && ABSOLUTE.match(p)) {
                    if (auto path = resolve(p, ld)) rebuilt = encode(q + *path + q, enc);
                }
            }
        }
        if (rebuilt) {
            r.data += body.substr(0, eq + 1);
            r.data += *rebuilt;
            r.data += term;
            ++r.fixed;
        } else {
            r.data += line;
            ++r.left;
        }
    }
    return r;
}

std::pair<long, long> fix(const std::string& ini) {
    const fs::path path = os::u8path(ini);
    const std::string data = read_file(path);
    if (data.find(BAD) == std::string::npos) return {0, 0};
    Repaired r = fix_bytes(data, _acp(), listdir);
    if (r.fixed == 0) return {0, r.left};
    const fs::path backup = os::u8path(ini + ".slv-backup");
    std::error_code ec;
    auto st = os::symlink_status(backup, ec);
    // not_found is tested before ec because a missing file may set ec as well. An existing backup
    // is kept, so later repairs do not overwrite the earlier state; symlink_status makes a
    // dangling link count as existing too.
    if (st.type() == fs::file_type::not_found) {
        // Written whole or not at all: a half backup would stand for ever.
        write_atomic(backup, data);
    } else if (ec) {
        throw fs::filesystem_error("cannot check", backup, ec);
    }
    write_atomic(path, r.data, os::u8path(ini + ".slv"));
    return {r.fixed, r.left};
}

Platform real_platform() {
    return Platform{
        [] { return reaper_running(); },
        [](const std::string& ini) { return _detach(ini); },
        [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); },
        [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); },
    };
}

Platform& platform() {
    static Platform p = real_platform();
    return p;
}

bool reaper_running() {
    try {
        return os::program_running("reaper");
    } catch (const std::exception&) {
        return false;
    }
}

// --detached keeps the started process from handing over once more; it waits for REAPER itself.
std::string _relaunch_line(const std::string& exe, const std::string& launcher, const std::string& ini) {
    return "\"" + exe + "\" -P \"" + launcher + "\" --fix-reaper-ini \"" + ini + "\" --wait --detached";
}

// In a single-quoted PowerShell string a quote is written twice: O'Brien becomes 'O''Brien'. The
// exit code is Create's ReturnValue, so _detach() takes 0 to mean that the process was created.
std::string _ps_script(const std::string& command_line) {
    std::string quoted = "'";
    for (char c : command_line) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    quoted += "'";
    return "$r = Invoke-CimMethod -ClassName Win32_Process -MethodName Create -Arguments @{CommandLine=" + quoted +
           "}; exit $r.ReturnValue";
}

std::string _ps_encoded(const std::string& script) {
    // -EncodedCommand expects Base64 of UTF-16 with the low byte first, so A gives the bytes 41
    // 00.
    std::u16string units = to_utf16(from_utf8(script));
    std::string bytes;
    for (char16_t u : units) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    // EVP_EncodeBlock writes four characters for every three bytes begun, plus a NUL it does not
    // count: 4 bytes need 9 places and return 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

bool _detach(const std::string& ini) {
    try {
        const fs::path own = os::own_executable();
        if (own.empty()) return false;
#ifdef _WIN32
        std::error_code ec;
        fs::path quiet = own.parent_path() / QUIET_EXE;
        fs::path exe = os::exists(quiet, ec) ? quiet : own;
        // Outside an installation there is nobody to hand over to.
        const fs::path launcher = os::home() / "selvarin" / LAUNCHER;
        if (!os::exists(launcher, ec)) return false;
        os::RunOptions o;
        o.timeout = 60;
        auto r = os::run({"powershell", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                          _ps_encoded(_ps_script(_relaunch_line(os::u8text(exe), os::u8text(launcher), ini)))},
                         o);
        return !r.timed_out && r.status == 0;
#else
        return os::start_detached({os::u8text(own), "--fix-reaper-ini", ini, "--wait", "--detached"});
#endif
    } catch (const std::exception&) {
        return false;
    }
}

int cli(const std::vector<std::string>& a) {
    if (a.empty()) return 2;
    const std::string& ini = a[0];
    auto has = [&](const char* w) { return std::find(a.begin() + 1, a.end(), w) != a.end(); };
    auto& P = platform();
    if (has("--wait")) {
        // Success here means another process does the waiting, so the caller gets 0 before
        // anything is repaired. If the hand-over fails, the wait happens in this process.
        if (!has("--detached") && P.detach(ini)) return 0;
        const double start = P.now();
        while (P.reaper_running()) {
            // Giving up returns before fix(), so the file is left untouched.
            if (P.now() - start > WAIT_LIMIT) return 1;
            P.sleep(POLL);
        }
        P.sleep(SETTLE);
    }
    try {
        auto [fixed, left] = fix(ini);
        out("reaper.ini: починено строк " + std::to_string(fixed) + ", не удалось " + std::to_string(left), true);
        // Lines that could not be repaired do not change the status; they show only in the printed
        // count.
        return 0;
    } catch (const std::system_error& e) {
        out("reaper.ini: " + describe(e), true);
        return 1;
    }
}

}  // namespace slv::host::reaperini
