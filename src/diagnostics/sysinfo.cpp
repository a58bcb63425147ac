/*
 * Reports free disk space and hardware facts as JSON, one document per run. For free space, a path
 * goes through _expand and _existing to its nearest existing ancestor, which is then measured and
 * named by _mount. For hardware, _win_gpus and _win_mode feed pick, device_info is merged over the
 * result, and line turns the finished report into a sentence. System answers come through the
 * functions in Context, while existence checks and the marker file go straight to the disk. Failed
 * probes mostly leave null or empty fields, so a partial report still prints.
 */
#include "diagnostics/sysinfo.h"

#include <algorithm>
#include <system_error>

#include "base/files.h"
#include "base/py.h"
#include "base/regex.h"
#include "base/utf.h"
#include "host/out.h"
#include "online/stats.h"
#include "os/files.h"
#include "os/machine.h"
#include "os/os.h"
#include "os/registry.h"
#include "os/volume.h"
#include "recognition/device.h"

namespace slv::diagnostics::sysinfo {

namespace {

const re::Pattern& SKIP() {
    static const re::Pattern p(
        "Microsoft|Basic Display|Basic Render|Remote|Virtual|Parsec|Citrix|VMware|VirtualBox|Hyper-V|Meta "
        "Virtual|Mirage|DisplayLink|Spacedesk",
        re::IGNORECASE);
    return p;
}

// Matches anywhere in the name and ignores case, so a pattern needs its own anchors such as "$" to
// be stricter.
bool found(const char* pattern, const std::string& name) {
    return re::Pattern(pattern, re::IGNORECASE).search(from_utf8_lossy(name)).has_value();
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

const char* const USAGE =
    "Использование: selvarin --free ПУТЬ... (свободное место) или selvarin --hw (оборудование компьютера).";

}  // namespace

Context real_context() {
    Context c;
    c.win = os::WIN;
    c.home = os::home();
    c.cwd = [] { return fs::current_path(); };
    c.user_home = os::user_home;
    c.space = [](const fs::path& p) { return std::uint64_t(fs::space(p).available); };
#ifndef _WIN32
    // Windows leaves this member empty. _mount takes its drive-letter branch there and returns
    // before it would call device.
    c.device = os::device_number;
#endif
    c.os_description = [] { return os_description(os::platform()); };
    c.getenv = os::getenv;
    c.reg_subkey = os::lm_subkey;
    c.reg_read = os::lm_read;
    c.total_memory = os::total_memory;
    c.run = [](const std::vector<std::string>& argv) { return _run(argv); };
    c.device_info = [] { return recognition::device::info(); };
    return c;
}

std::string os_description(const os::Platform& p) {
    std::string d = p.system;
    for (const std::string* part : {&p.release, &p.machine})
        if (!part->empty()) d += "-" + *part;
    return d;
}

std::string _drive(const std::string& p) {
    if (p.size() >= 2 && p[1] == ':') return p.substr(0, 2);
    // The third character must not be a separator, so "\\\\\\x" is no share. For "//nas/audio/x"
    // the server ends at index 5 and the share at 11, giving "//nas/audio". A path with no
    // separator after the server or the share is returned whole.
    if (p.size() >= 3 && is_sep(p[0]) && is_sep(p[1]) && !is_sep(p[2])) {
        size_t server_end = p.find_first_of("\\/", 2);
        if (server_end == std::string::npos) return p;
        size_t share_end = p.find_first_of("\\/", server_end + 1);
        return share_end == std::string::npos ? p : p.substr(0, share_end);
    }
    return "";
}

std::string _run(const std::vector<std::string>& argv, double t) { return online::stats::_run(argv, t); }

// The mode is compared exactly, so "NVIDIA" or an unknown word picks nothing. Within a pass the
// first match in list order wins.
std::optional<std::string> pick(const std::vector<std::string>& gpus, const std::string& mode) {
    if (mode == "nvidia") {
        for (const auto& g : gpus)
            if (found("NVIDIA|GeForce|Quadro|RTX", g)) return g;
        return std::nullopt;
    }
    // The first pass passes over names typical of integrated graphics: from "AMD Radeon(TM)
    // Graphics" and "AMD Radeon RX 6600" it takes the second. The looser second pass runs when
    // that finds nothing, and then an integrated adapter, Intel included, is accepted.
    if (mode == "vulkan") {
        for (const auto& g : gpus)
            if (found("AMD|Radeon|Arc", g) && !found("Radeon\\(TM\\) Graphics$|Vega \\d+ Graphics|Radeon Graphics$", g))
                return g;
        for (const auto& g : gpus)
            if (found("AMD|Radeon|Arc|Intel", g)) return g;
    }
    return std::nullopt;
}

// The order of the checks decides the sentence: mac wins even when "use" is set, then a non-empty
// "use", then the list of unsuitable adapters. Missing keys and values of the wrong type count as
// absent, so a partial report is accepted.
std::string line(const Value& r) {
    if (auto m = r.find("mac"); m != r.end() && m->is_boolean() && m->get<bool>()) {
        auto c = r.find("cpu");
        std::string cpu = c != r.end() && c->is_string() ? c->get<std::string>() : "";
        return "Вторую проверку считает видеоядро " + (cpu.empty() ? std::string("Apple") : cpu) +
               " (встроено в процессор).";
    }
    auto u = r.find("use");
    if (u != r.end() && u->is_string() && !u->get<std::string>().empty())
        return "Вторую проверку считает видеокарта " + u->get<std::string>() + ".";
    std::vector<std::string> gpus;
    if (auto g = r.find("gpus"); g != r.end() && g->is_array())
        for (const auto& n : *g)
            if (n.is_string()) gpus.push_back(n.get<std::string>());
    if (!gpus.empty()) {
        std::string all;
        for (size_t i = 0; i < gpus.size(); ++i) all += (i ? ", " : "") + gpus[i];
        return "Нашёл " + all + ": для второй проверки не подходит, считает процессор (дольше).";
    }
    return "Подходящей видеокарты не нашёл: вторую проверку считает процессор (дольше).";
}

SysInfo::SysInfo(Context c) : c_(std::move(c)) {}

// "~name/rest": the user's name, or none for any other path ("~/x" gives "").
static std::optional<std::string> tilde_user(const std::string& s) {
    if (s.empty() || s[0] != '~') return std::nullopt;
    size_t end = 1;
    while (end < s.size() && !is_sep(s[end])) ++end;
    return s.substr(1, end - 1);
}

// The path with its "~" or "~name" expanded; none for a user that does not exist.
std::optional<fs::path> SysInfo::_expand(const std::string& s) const {
    auto user = tilde_user(s);
    if (!user) return os::u8path(s);
    std::optional<fs::path> h = user->empty() ? std::optional<fs::path>(c_.home)
                                              : (c_.user_home ? c_.user_home(*user) : std::nullopt);
    if (!h) return std::nullopt;
    // Skipping the separators keeps the remainder relative. For "~bob//x" the index goes from 4 to
    // 6, leaving "x"; joining "/x" instead would replace the home, because operator/ drops its
    // left side for an absolute right side.
    size_t rest = 1 + user->size();
    while (rest < s.size() && is_sep(s[rest])) ++rest;
    return rest < s.size() ? *h / os::u8path(s.substr(rest)) : *h;
}

// Climbs from the requested path to the nearest ancestor that exists, so space can be measured for
// a folder not yet created. If nothing exists, the climb ends at the root and returns that.
fs::path SysInfo::_existing(const std::string& p) const {
    // A "~name" of no user stays as written, like the shell's expansion.
    fs::path q = _expand(p).value_or(os::u8path(p));
    if (!q.is_absolute()) q = c_.cwd() / q;
    // Normalising is textual and does not follow links. It can leave a trailing separator, as in
    // "/a/b/", whose file name is empty; parent_path then gives "/a/b". The root has no relative
    // part and is left alone.
    q = q.lexically_normal();
    if (q.has_relative_path() && q.filename().empty()) q = q.parent_path();
    for (;;) {
        std::error_code ec;
        if (os::exists(q, ec)) break;
        fs::path parent = q.parent_path();
        // The root is its own parent, so without this test the loop would not end on a missing
        // drive.
        if (parent == q) break;
        q = parent;
    }
    return q;
}

std::string SysInfo::_mount(const fs::path& p) const {
    if (c_.win) {
        std::string d = _drive(p.string());
        if (d.empty()) return p.string();
        // Upper case gives one spelling per volume, so "c:" and "C:" match; server and share names
        // are raised too.
        return to_utf8(py::upper(from_utf8_lossy(d)));
    }
    const std::uint64_t dev = c_.device(p);
    fs::path cur = p;
    for (;;) {
        fs::path parent = cur.parent_path();
        // A change of device number between a folder and its parent marks a mount point, so the
        // last folder with the starting number is the answer.
        if (parent == cur || c_.device(parent) != dev) break;
        cur = parent;
    }
    return cur.string();
}

namespace {

// JSON holds only UTF-8: a path in other bytes is shown with U+FFFD for
// them, and measured by its own bytes.
std::string json_text(const std::string& s) { return to_utf8(from_utf8_lossy(s)); }

}  // namespace

// Gives one row per argument, in the same order and with repeats kept, so a caller can match rows
// by position.
Value SysInfo::free(const std::vector<std::string>& paths) const {
    Value rows = Value::array();
    for (const auto& p : paths) {
        Value row = Value::object();
        row["path"] = json_text(p);
        // "~name" of a user this system does not have: nothing to measure.
        if (!_expand(p)) {
            row["disk"] = json_text(p);
            row["free"] = nullptr;
            rows.push_back(std::move(row));
            continue;
        }
        fs::path q = _existing(p);
        try {
            std::uint64_t n = c_.space(q);
            // Both probes finish before the row is filled, so a failure in either one gives the
            // same fallback: the measured path as disk and null as free.
            std::string disk = _mount(q);
            row["disk"] = json_text(disk);
            row["free"] = n;
        } catch (const std::system_error&) {  // filesystem_error included
            row["disk"] = json_text(q.string());
            row["free"] = nullptr;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> SysInfo::_win_gpus() const {
    std::vector<std::string> names;
    try {
        for (unsigned i = 0; i < MAX_ADAPTER_KEYS; ++i) {
            std::string sub;
            try {
                sub = c_.reg_subkey(DISPLAY_CLASS, i);
            } catch (const std::system_error&) {
                // The enumeration has no count; a throw means the index is past the last subkey. A
                // throw while reading one adapter's description, further down, skips just that
                // adapter.
                break;
            }
            // Adapter subkeys are named by digits alone, such as "0000"; others, such as
            // "Properties", are passed over but still use up an index.
            if (sub.empty() || sub.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string name;
            try {
                name = to_utf8(py::strip(from_utf8_lossy(c_.reg_read(std::string(DISPLAY_CLASS) + "\\" + sub, "DriverDesc"))));
            } catch (const std::system_error&) {
                continue;
            }
            if (name.empty() || SKIP().search(from_utf8_lossy(name))) continue;
            // Duplicates are compared exactly, so two spellings that differ in case both stay. The
            // first occurrence keeps its place, which matters to pick.
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    } catch (const std::exception&) {
        // No registry, or it failed midway: what was gathered stands.
    }
    return names;
}

// An unreadable file gives "", which picks no adapter, while a file that is empty or blank means
// "nvidia". Bytes that are not UTF-8 throw UnicodeError, which is not caught here.
std::string SysInfo::_win_mode() const {
    std::string bytes;
    try {
        bytes = read_file(c_.home / "selvarin-tools" / "whisper" / "gpu.txt");
    } catch (const std::system_error&) {
        return "";
    }
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    ustr t = py::lower(py::strip(from_utf8(bytes)));
    return t.empty() ? "nvidia" : to_utf8(t);
}

Value SysInfo::hw() const {
    // The keys are set up front because the object keeps insertion order: later writes change
    // values without moving keys, and the output shape stays the same when a probe fails.
    Value r = Value::object();
    r["os"] = c_.os_description();
    r["cpu"] = "";
    r["ram_gb"] = nullptr;
    r["gpus"] = Value::array();
    r["use"] = nullptr;
    r["mode"] = "";
    r["mac"] = false;
    if (c_.win) {
        r["cpu"] = to_utf8(py::strip(from_utf8_lossy(c_.getenv("PROCESSOR_IDENTIFIER").value_or(""))));
        try {
            // Replaces the environment's processor text when the registry answers, even with an
            // empty string; a throw leaves the earlier value.
            r["cpu"] = to_utf8(py::strip(from_utf8_lossy(
                c_.reg_read("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "ProcessorNameString"))));
        } catch (const std::exception&) {
        }
        try {
            // Halves round to the even number: 8.5 GiB is reported as 8 and 9.5 GiB as 10.
            if (auto total = c_.total_memory()) r["ram_gb"] = py::py_round(double(*total) / 1073741824.0);
        } catch (const std::exception&) {
        }
        std::vector<std::string> gpus = _win_gpus();
        std::string mode = _win_mode();
        std::optional<std::string> use = pick(gpus, mode);
        // The tool is started just when the marker asks for nvidia and the registry list had no
        // match. Its first line becomes the adapter in use and joins the list.
        if (mode == "nvidia" && !use) {
            auto lines = py::splitlines(from_utf8_lossy(c_.run({"nvidia-smi", "--query-gpu=name", "--format=csv,noheader"})));
            if (!lines.empty()) {
                use = to_utf8(py::strip(lines[0]));
                gpus.push_back(*use);
            }
        }
        r["gpus"] = gpus;
        r["mode"] = mode;
        if (use) r["use"] = *use;
    }
    try {
        Value info = c_.device_info();
        // Device facts overwrite keys of the same name, so this must come before line reads the
        // report.
        for (auto& [k, v] : info.items()) r[k] = v;
    } catch (const std::exception&) {
    }
    r["line"] = line(r);
    return r;
}

// Just the first argument selects the command; after "--free" the rest are paths, even one spelled
// "--hw".
int SysInfo::cli(const std::vector<std::string>& argv) const {
    if (!argv.empty() && argv[0] == "--free") {
        host::out(json::dumps(free(std::vector<std::string>(argv.begin() + 1, argv.end()))), true);
        return 0;
    }
    if (!argv.empty() && argv[0] == "--hw") {
        host::out(json::dumps(hw()), true);
        return 0;
    }
    host::out(USAGE, true);
    return 1;
}

int cli(const std::vector<std::string>& argv) { return SysInfo().cli(argv); }

}  // namespace slv::diagnostics::sysinfo
