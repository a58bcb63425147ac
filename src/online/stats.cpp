// Usage statistics: consent, computer description, events, reports, check.
#include "online/stats.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>

#include <openssl/rand.h>

#include "base/files.h"
#include "base/py.h"
#include "base/utf.h"
#include "host/out.h"
#include "os/files.h"
#include "os/longpath.h"
#include "os/os.h"

namespace slv::online::stats {

namespace {

using namespace std::chrono_literals;

// The pointer leads into obj, so it holds only while obj lives unchanged. A missing key and a
// value that is no object both give null, which lets callers pass in replies of any JSON type.
const Value* member(const Value& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Python's truth of a settings value.
bool truthy(const toml::node* n) {
    if (!n) return false;
    if (auto b = n->as_boolean()) return b->get();
    if (auto i = n->as_integer()) return i->get() != 0;
    if (auto f = n->as_floating_point()) return f->get() != 0.0;
    if (auto s = n->as_string()) return !s->get().empty();
    if (auto a = n->as_array()) return !a->empty();
    if (auto t = n->as_table()) return !t->empty();
    return true;  // dates and times
}

bool present(const fs::path& p) {
    std::error_code ec;
    return os::exists(p, ec);
}

// The test comes first because a missing work file is a normal state here, not an error.
void remove_if_exists(const fs::path& p) {
    if (present(p)) os::remove(p);
}


// The last line gets a line end too, so a file cut off in mid-line can be joined with more lines
// after a rewrite. The CR that text_mode may add is dropped again by queue_lines.
std::string join_lines(const std::vector<std::string>& lines, size_t from = 0) {
    std::string out;
    for (size_t i = from; i < lines.size(); ++i) out += lines[i] + "\n";
    return text_mode(out);
}

std::vector<std::string> file_lines(const fs::path& p) { return queue_lines(read_file(p)); }

// The start of the last max entries: 2500 lines with a limit of 2000 start at 500. Comparing first
// matters, because n - max would wrap around for a short list.
size_t window_start(size_t n, size_t max) { return n > max ? n - max : 0; }

// The JSON objects among lines[from:]; other lines are skipped.
std::vector<Value> parse_objects(const std::vector<std::string>& lines, size_t from) {
    std::vector<Value> out;
    for (size_t i = from; i < lines.size(); ++i) {
        // The try stands inside the loop so that a broken line costs only itself.
        try {
            Value v = json::parse(lines[i]);
            if (v.is_object()) out.push_back(std::move(v));
        } catch (const json::JsonError&) {
        }
    }
    return out;
}

// An empty body counts as an object without members, so that callers simply find no "latest" in
// it; other malformed text throws.
Value parse_reply(const std::string& text) { return text.empty() ? Value::object() : json::parse(text); }

// Creates the lock file, failing when it exists: false then; other errors throw.
bool create_exclusive(const fs::path& p) {
#ifdef _WIN32
    // The exclusive flag makes the test and the creation one step, so two senders can't both
    // believe they made the file.
    int fd = ::_wopen(os::win_name(p).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
#else
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
        // Only "exists" means that another sender is at work. Waiting would not cure a missing
        // folder or a refused permission, so those throw.
        if (errno == EEXIST) return false;
        throw fs::filesystem_error("cannot create", p, std::error_code(errno, std::generic_category()));
    }
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
    // The lock is the file's existence, not the open descriptor. It therefore outlives a killed
    // process, which is why send() also looks at its age.
    return true;
}

std::string lossy_text(std::string_view bytes) { return to_utf8(from_utf8_lossy(bytes)); }

std::string failed_line(int code) { return "не отправилось (код " + std::to_string(code) + "), попробую позже"; }

}  // namespace

std::string URL() {
#ifdef SLV_STATS_URL
    return SLV_STATS_URL;
#else
    return "";
#endif
}

// Paths, APPDATA and the address are read once here; the clock, the endpoint and the machine
// probes are called when an operation needs them.
Context real_context() {
    Context s;
    s.home = os::home();
    s.root = os::program_dir();
    s.dir = s.home / ".cache" / "selvarin" / "stats";
    s.appdata = os::getenv("APPDATA");
    s.url = URL();
    // Must be the clock of file times, since the ages of the lock and of the card cache are now()
    // minus a file's time.
    s.now = [] { return fs::file_time_type::clock::now(); };
    s.sleep = [](double secs) { std::this_thread::sleep_for(std::chrono::duration<double>(secs)); };
    s.post = [](const std::string& url, const Value& body) { return _post(url, body); };
    s.rename = [](const fs::path& a, const fs::path& b) { os::rename(a, b); };
    s.platform = os::platform;
    s.win_env = [] {
        // An unknown memory size becomes "", which env() turns into a null ram_gb.
        auto mem = os::total_memory();
        return std::pair<std::string, std::string>(mem ? std::to_string(*mem) : "", os::processor_name());
    };
    s.nvidia_smi = [] {
        auto found = os::which("nvidia-smi");
        fs::path smi = found ? *found : fs::path("C:\\Windows\\System32\\nvidia-smi.exe");
        // Without the program the answer is "", and gpu() then falls back to the display adapters.
        if (!found && !present(smi)) return std::string();
        // No header and no units, so the first line is already a card and ends in plain digits, as
        // parse_smi expects.
        return _run({smi.string(), "--query-gpu=name,memory.total", "--format=csv,noheader,nounits"});
    };
    s.adapters = os::display_adapters;
    return s;
}

bool is_set(const Value* v) {
    // Null is accepted so that the result of member() can be passed straight in: a missing key and
    // a null value count alike.
    if (!v || v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
    if (v->is_number_float()) return v->get<double>() != 0.0;
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    if (v->is_array() || v->is_object()) return !v->empty();
    return true;
}

std::vector<std::string> queue_lines(std::string_view bytes) {
    // Bad bytes are replaced before splitting, so the returned lines are valid UTF-8 and can go
    // into JSON text.
    std::string text = lossy_text(bytes);
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        // One CR before the line end is dropped, so "a\r\n" gives "a"; a CR inside the line stays.
        // The end > start test keeps an empty line from looking at the character before its start.
        size_t cut = end > start && text[end - 1] == '\r' ? end - 1 : end;
        out.push_back(text.substr(start, cut - start));
        // The last line had no line end. With one, start reaches the text's size and the loop ends
        // without adding an empty line.
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

std::pair<std::string, Value> parse_smi(const std::string& out) {
    auto lines = py::splitlines(from_utf8_lossy(out));
    if (lines.empty()) return {"", nullptr};
    const ustr& line = lines[0];
    // The last comma separates the memory, because a name may hold commas itself: "Quadro, Max-Q,
    // 8192" gives "Quadro, Max-Q" and 8192. Without a comma the whole line is taken for the memory
    // and the name stays empty, so an error sentence ends as an empty name and null.
    auto comma = line.rfind(U',');
    ustr n = comma == ustr::npos ? ustr() : line.substr(0, comma);
    ustr m = comma == ustr::npos ? line : line.substr(comma + 1);
    std::string name = to_utf8(py::strip(n));
    ustr mem = py::strip(m);
    // Dots are removed for the digit test only, which lets "12288.5" through; the conversion below
    // reads the text with its dots.
    ustr digits = py::replace(mem, U".", U"");
    bool number = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
    if (!number) return {name, nullptr};
    try {
        // Halves round to the even number, as in Python: 1536 is 1.5 and gives 2, 2560 is 2.5 and
        // also gives 2, 3584 is 3.5 and gives 4.
        return {name, py::py_round(py::to_float(mem) / 1024)};
    } catch (const Error&) {
        return {name, nullptr};
    }
}

std::string pick_adapter(const std::vector<std::string>& names) {
    static const char* const SKIP[] = {"Basic Display", "Parsec", "Virtual", "Remote"};
    for (const auto& n : names) {
        bool skip = false;
        // The comparison minds case: "Some virtual card" is not skipped.
        for (const char* s : SKIP) skip = skip || n.find(s) != std::string::npos;
        if (!skip) return n;
    }
    // When every name was skipped, the first is still better than none; an empty list gives "".
    return names.empty() ? "" : names[0];
}

std::string _run(const std::vector<std::string>& cmd, double timeout) {
    try {
        os::RunOptions o;
        o.timeout = timeout;
        auto r = os::run(cmd, o);
        if (r.timed_out) return "";
        ustr text = from_utf8_lossy(r.out);
        ustr norm;
        // Turns CR LF and a lone CR into LF, so "a\r\nb\rc" becomes three lines. Skipping the LF
        // of a pair keeps it from counting twice.
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == U'\r') {
                norm += U'\n';
                if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            } else {
                norm += text[i];
            }
        }
        return to_utf8(py::strip(norm));
    } catch (const std::exception&) {
        return "";
    }
}

Stats::Stats(Context s) : s_(std::move(s)) {}

toml::table Stats::_settings() const {
    // A missing or malformed file acts like an empty one: the built-in address is used and
    // second_opinion is false.
    try {
        std::string text = read_file(s_.root / "settings.toml");
        return toml::parse(text);
    } catch (const std::exception&) {
        return {};
    }
}

std::string Stats::endpoint(const toml::table& cfg) const {
    // A filled-in string wins over the built-in address; a stats entry that is no table, or an
    // empty url, falls through to it.
    if (auto t = cfg["stats"].as_table())
        if (auto u = (*t)["url"].as_string(); u && !u->get().empty()) return u->get();
    return s_.url;
}

std::pair<std::optional<std::string>, std::optional<std::string>> Stats::_reaper_id() const {
    // Expands "~", "~/x" and "~\x" to the home folder. Cutting at most two characters handles "~"
    // alone, where only one is there; "~name" is left as it stands.
    auto expand = [&](const std::string& p) -> fs::path {
        if (!p.empty() && p[0] == '~' && (p.size() == 1 || p[1] == '/' || p[1] == '\\'))
            return s_.home / os::u8path(p.substr(std::min<size_t>(p.size(), 2)));
        return os::u8path(p);
    };
    const fs::path candidates[] = {
        s_.home / "Library" / "Application Support" / "REAPER" / "reaper-extstate.ini",
        s_.home / ".config" / "REAPER" / "reaper-extstate.ini",
        (s_.appdata ? expand(*s_.appdata) : s_.home) / "REAPER" / "reaper-extstate.ini",
    };
    // The first existing file without consent ends the search, even if a later one has it. Only a
    // file with consent but an empty id passes the question on to the next candidate.
    for (const auto& p : candidates) {
        if (!present(p)) continue;
        std::map<ustr, ustr> values;
        std::optional<ustr> section;
        for (const ustr& raw : py::universal_lines(from_utf8_lossy(read_file(p)))) {
            ustr line = py::strip(raw);
            if (!line.empty() && line[0] == U'[') {
                // Cuts the first and last character without checking for the closing bracket, so a
                // header with text after it gets a name that doesn't match. Sections that appear
                // twice add to the same map, and a later key replaces an earlier one.
                section = line.size() >= 2 ? line.substr(1, line.size() - 2) : ustr();
            } else if (section && *section == U"Selvarin") {
                // Splits at the first equals sign and keeps blanks on both sides: "stats_ok = 1"
                // stores the key "stats_ok " and so gives no consent, while an id may itself hold
                // an equals sign.
                auto eq = line.find(U'=');
                if (eq == ustr::npos)
                    values[line] = ustr();
                else
                    values[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        // A key that was never read comes back empty here, so a file without the section counts as
        // no consent.
        if (values[U"stats_ok"] != U"1") return {std::nullopt, "нет согласия"};
        if (!values[U"stats_id"].empty()) return {to_utf8(values[U"stats_id"]), std::nullopt};
    }
    return {std::nullopt, "нет номера установки"};
}

std::string Stats::_any_id() const {
    // _reaper_id gives an id only along with consent, so without consent the batch goes under a
    // random one.
    if (auto id = _reaper_id().first) return *id;
    unsigned char b[8];
    // Eight bytes make sixteen hex digits. The id is not stored, so the next call gives another.
    if (RAND_bytes(b, sizeof b) != 1) throw Error("random source failed");
    static const char* const HEX = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    return out;
}

// Both known names are answered from the win_env probe, which runs again on each call; any other
// name gives "".
std::string Stats::_sysctl(const std::string& name) const {
    if (name == "hw.memsize") return _win_env().first;
    if (name == "machdep.cpu.brand_string") return _win_env().second;
    return "";
}

Value Stats::env(const toml::table* cfg) const {
    // Declared outside the block because cfg may point to it until the end.
    toml::table loaded;
    if (!cfg) {
        loaded = _settings();
        cfg = &loaded;
    }
    std::string mem = _sysctl("hw.memsize");
    os::Platform p = s_.platform();
    // The system's own names are sent as JSON text, which must be UTF-8.
    for (std::string* f : {&p.system, &p.release, &p.machine, &p.processor, &p.mac_version}) *f = lossy_text(*f);
    Value r = Value::object();
    r["os"] = p.system == "Darwin" ? "mac" : p.system == "Windows" ? "win" : to_utf8(py::lower(from_utf8_lossy(p.system)));
    // On a Mac the system's version, such as 14.1, goes before the kernel release, such as 23.1.0.
    r["osv"] = !p.mac_version.empty() ? p.mac_version : p.release;
    r["arch"] = p.machine;
    std::string chip = lossy_text(_sysctl("machdep.cpu.brand_string"));
    r["chip"] = chip.empty() ? p.processor : chip;
    // Nineteen digits always fit in 64 bits, so stoull below can't overflow. Text such as "16 GB"
    // or "" gives null.
    bool digits = !mem.empty() && mem.size() <= 19 && std::all_of(mem.begin(), mem.end(), [](char c) { return c >= '0' && c <= '9'; });
    r["ram_gb"] = digits ? Value(py::py_round(double(std::stoull(mem)) / 1073741824.0)) : Value(nullptr);
    r["form"] = "reaper";
    const toml::table* rep = (*cfg)["report"].as_table();
    r["second_opinion"] = rep ? truthy(rep->get("second_opinion")) : false;
    return r;
}

Value Stats::gpu() const {
    std::error_code ec;
    auto mtime = os::last_write_time(GPU(), ec);
    // A file time in the future gives a negative age and counts as fresh; an age of exactly a week
    // doesn't.
    if (!ec && s_.now() - mtime < std::chrono::duration<double>(GPU_CACHE_AGE)) {
        try {
            Value cached = json::parse(read_file(GPU()));
            // A cache that is not an object would break every caller for a week.
            if (cached.is_object()) return cached;
        } catch (const std::exception&) {
        }
    }
    std::string name;
    Value vram = nullptr;
    std::string out = s_.nvidia_smi();
    // Any output settles the matter, even one that yields no name; the adapters are asked only
    // when there was none.
    if (!out.empty())
        std::tie(name, vram) = parse_smi(out);
    else
        name = pick_adapter(s_.adapters());
    Value rec = Value::object();
    // Cuts characters, not bytes, so a Cyrillic name isn't split inside a letter.
    rec["gpu"] = to_utf8(from_utf8_lossy(name).substr(0, GPU_NAME_MAX));
    rec["vram_gb"] = vram;
    // The cache only saves probing again, so a failed write, for example into a missing folder,
    // doesn't spoil the answer.
    try {
        write_atomic(GPU(), json::dumps(rec));
    } catch (const std::exception&) {
    }
    return rec;
}

std::string Stats::send() {
    toml::table cfg = _settings();
    std::string url = endpoint(cfg);
    // Both refusals come before the lock and the renames, so a queue without an address or consent
    // stays as it is.
    if (url.empty()) return "адрес приёмника не задан";
    auto [sid, reason] = _reaper_id();
    if (!sid) return *reason;
    bool locked = false;
    for (int attempt = 0; attempt < LOCK_TRIES && !locked; ++attempt) {
        if (create_exclusive(LOCK())) {
            locked = true;
            break;
        }
        std::error_code ec;
        auto mtime = os::last_write_time(LOCK(), ec);
        // The lock vanished between the attempt and this look, so the next try follows without a
        // wait, though it uses up one of the tries.
        if (ec) continue;
        // A lock this old counts as left by a killed sender. At 121 seconds it is removed and the
        // next try can take it at once; at 10 seconds the loop sleeps instead.
        if (s_.now() - mtime > std::chrono::duration<double>(LOCK_ABANDONED)) {
            os::remove(LOCK(), ec);
            continue;
        }
        s_.sleep(LOCK_WAIT);
    }
    if (!locked) return "другая отправка ещё идёт";
    // Removes the lock on every way out of _send, exceptions included. It is set up only once the
    // lock is ours, so giving up above leaves the other sender's file alone. The error code keeps
    // the destructor from throwing.
    struct Unlock {
        fs::path p;
        ~Unlock() {
            std::error_code ec;
            os::remove(p, ec);
        }
    } unlock{LOCK()};
    return _send(url, *sid, cfg);
}

std::string Stats::_send(const std::string& url, const std::string& sid, const toml::table& cfg) {
    // Called with the lock held. The queue is renamed, so what the panel appends from now on
    // starts a new one; lines of an earlier failed send stay in the first work file and the queue
    // becomes the second.
    if (present(QUEUE())) {
        if (present(SENDING())) {
            // A second work file left by an interrupted send keeps its lines.
            if (present(SENDING_NEW())) {
                auto kept = file_lines(SENDING());
                for (auto& l : file_lines(SENDING_NEW())) kept.push_back(std::move(l));
                // Written before the second file is removed: an interruption in between leaves
                // lines twice rather than not at all.
                write_atomic(SENDING(), join_lines(kept));
                os::remove(SENDING_NEW());
            }
            os::rename(QUEUE(), SENDING_NEW());
        } else {
            os::rename(QUEUE(), SENDING());
        }
    }
    std::vector<std::string> lines;
    for (const auto& p : {SENDING(), SENDING_NEW()})
        if (present(p))
            for (auto& l : file_lines(p)) lines.push_back(std::move(l));
    // The window counts raw lines, broken ones too, so fewer than MAX_EVENTS events may go out.
    size_t from = window_start(lines.size(), MAX_EVENTS);
    std::vector<Value> events = parse_objects(lines, from);
    if (events.empty()) {
        remove_if_exists(SENDING());
        remove_if_exists(SENDING_NEW());
        return "нечего отправлять";
    }
    // Asked only now, so that an empty queue starts no probe.
    Value desc = gpu();
    if (is_set(member(desc, "gpu"))) {
        const Value* vram = member(desc, "vram_gb");
        for (Value& e : events) {
            const Value* name = member(e, "e");
            if (!name || !name->is_string() || (*name != "start" && *name != "install")) continue;
            // What the event already carries wins over this computer's card.
            if (!e.contains("gpu")) e["gpu"] = desc["gpu"];
            if (!e.contains("vram_gb")) e["vram_gb"] = vram ? *vram : Value(nullptr);
        }
    }
    Value body = Value::object();
    body["id"] = sid;
    body["env"] = env(&cfg);
    body["events"] = Value(events);
    Reply r = s_.post(url, body);
    if (r.code == 200) {
        // The work files go before the reply is read, so an unusable reply can't get the events
        // sent twice.
        remove_if_exists(SENDING());
        remove_if_exists(SENDING_NEW());
        try {
            Value reply = parse_reply(r.text);
            if (is_set(member(reply, "latest"))) write_atomic(LATEST(), json::dumps(reply));
        } catch (const std::exception&) {
        }
        return "отправлено событий: " + std::to_string(events.size());
    }
    // Keeps the lines as read, without the added card data, and drops those before the window. The
    // first file must hold the lines of both before the second is removed.
    write_atomic(SENDING(), join_lines(lines, from));
    remove_if_exists(SENDING_NEW());
    return failed_line(r.code);
}

// Moves the reports file into the work file, so that each report is sent once.
// The file is only ever renamed, never copied and emptied: the panel may be
// appending to it, and what it wrote between a copy and the emptying would be
// lost. A refused rename throws and leaves the file for a later run.
void Stats::take_reports() {
    if (!present(REPORTS())) return;
    const fs::path work = REPORTS_WORK();
    fs::path taken = work;
    taken += ".new";
    if (present(taken)) {  // left by an interrupted run
        auto all = present(work) ? file_lines(work) : std::vector<std::string>{};
        for (auto& l : file_lines(taken)) all.push_back(std::move(l));
        write_atomic(work, join_lines(all));
        os::remove(taken);
    }
    // Looked at after the merge above, which may have just created the work file.
    bool had_work = present(work);
    // With reports still waiting, the file moves to the side name first, because a rename onto the
    // work file would replace them.
    s_.rename(REPORTS(), had_work ? taken : work);
    if (!had_work) return;
    auto all = file_lines(work);
    for (auto& l : file_lines(taken)) all.push_back(std::move(l));
    write_atomic(work, join_lines(all));
    os::remove(taken);
}

std::string Stats::report() {
    toml::table cfg = _settings();
    std::string url = endpoint(cfg);
    if (url.empty() || (!present(REPORTS()) && !present(REPORTS_WORK()))) return "нечего отправлять";
    try {
        take_reports();
    } catch (const fs::filesystem_error&) {
        // Reports already in the work file stay there and go with a later run.
        return "файл занят";
    }
    auto lines = file_lines(REPORTS_WORK());
    std::vector<Value> reports = parse_objects(lines, window_start(lines.size(), MAX_REPORTS));
    if (reports.empty()) {
        os::remove(REPORTS_WORK());
        return "нечего отправлять";
    }
    Value desc = gpu();
    if (is_set(member(desc, "gpu")))
        for (Value& r : reports)
            if (!r.contains("gpu")) r["gpu"] = desc["gpu"];
    Value body = Value::object();
    body["id"] = _any_id();
    body["env"] = env();
    body["events"] = Value(reports);
    Reply r = s_.post(url, body);
    // Nothing is rewritten on a refusal, so lines before the window stay in the file until a batch
    // is accepted.
    if (r.code != 200) return failed_line(r.code);
    os::remove(REPORTS_WORK());
    return "отправлено отчётов: " + std::to_string(reports.size());
}

std::string Stats::check() {
    std::string url = endpoint(_settings());
    if (url.empty()) return "адрес не задан";
    Value body = Value::object();
    body["id"] = "00000000";
    // An empty batch without a computer description: it needs no consent and only asks for the
    // reply.
    body["events"] = Value::array();
    Reply r = s_.post(url, body);
    if (r.code != 200) return "не вышло (код " + std::to_string(r.code) + ")";
    try {
        Value reply = parse_reply(r.text);
        if (!reply.is_object()) return "непонятный ответ";
        const Value* latest = member(reply, "latest");
        if (!is_set(latest)) return "последняя версия: ?";
        write_atomic(LATEST(), json::dumps(reply));
        // A string is shown without quotes, any other value as its JSON text, so 3 gives "3".
        return "последняя версия: " + (latest->is_string() ? latest->get<std::string>() : json::dumps(*latest));
    } catch (const Error&) {
        return "непонятный ответ";
    } catch (const fs::filesystem_error&) {
        return "непонятный ответ";
    }
}

int Stats::cli(const std::vector<std::string>& argv) {
    // Anything but exactly one argument becomes "", which matches no command and ends in the usage
    // line and code 2.
    const std::string word = argv.size() == 1 ? argv[0] : "";
    if (word == "check" || word == "send" || word == "report") {
        os::create_directories(DIR());
        if (word == "check") {
            host::out(check(), true);
            if (present(REPORTS()) || present(REPORTS_WORK())) host::out(report(), true);
        } else {
            host::out(word == "send" ? send() : report(), true);
        }
        // A refused or failed send also ends with 0; the printed line carries the outcome.
        return 0;
    }
    if (word == "env") {
        Value merged = env();
        Value card = gpu();
        // The card's members follow those of env() and would replace one of the same name.
        for (auto& [k, v] : card.items()) merged[k] = v;
        host::out(json::dumps(merged, 1), true);
        return 0;
    }
    host::out("использование: selvarin --stats check | send | report | env", true);
    return 2;
}

int cli(const std::vector<std::string>& argv) { return Stats().cli(argv); }

}  // namespace slv::online::stats
