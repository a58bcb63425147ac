#include "online/update.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <toml++/toml.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "base/files.h"
#include "base/py.h"
#include "base/utf.h"
#include "base/zip.h"
#include "host/out.h"
#include "online/ed25519.h"
#include "online/http.h"
#include "os/files.h"
#include "os/longpath.h"
#include "os/os.h"
#include "os/process.h"

namespace slv::online::update {

namespace {

#ifdef SLV_TEST_SEAMS
fs::path& root_override() {
    static fs::path p;
    return p;
}
std::optional<std::string>& public_override() {
    static std::optional<std::string> k;
    return k;
}
#endif

const char* GUARD_TEXT = "здесь рабочая копия из GitHub: обновляйте через git";
const char* PANEL = "Селварин - панель.lua";

fs::path program_folder() {
#ifdef _WIN32
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    buf.resize(n);
    return fs::path(buf).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

// The first n characters (code points) of a text.
std::string first_chars(const std::string& s, std::size_t n) {
    ustr u = from_utf8_lossy(s);
    if (u.size() > n) u.resize(n);
    return to_utf8(u);
}

std::string strip_ws(std::string_view s) { return to_utf8(py::strip(from_utf8_lossy(s))); }

// Python truthiness of a JSON value.
bool truthy(const Value& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

// A string as it is; anything else as its JSON text (numbers in their decimal form).
std::string text_form(const Value& v) { return v.is_string() ? v.get<std::string>() : json::dumps(v); }

const Value* member(const Value& obj, const std::string& key) {
    if (!obj.is_object()) throw http::FormatFailure("ожидался объект JSON, а не " + std::string(obj.type_name()));
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string string_member(const Value& obj, const std::string& key, const std::string& dflt) {
    const Value* v = member(obj, key);
    if (!v) return dflt;
    if (!v->is_string()) throw http::FormatFailure("поле \"" + key + "\" должно быть текстом");
    return v->get<std::string>();
}

// int(x) of Python for the values a manifest can hold.
std::int64_t whole(const Value& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) return std::int64_t(v.get<std::uint64_t>());
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) throw py::OverflowError("число нельзя привести к целому: " + json::dumps(v));
        return std::int64_t(std::trunc(d));
    }
    if (v.is_string()) return py::to_int(v.get_ref<const std::string&>());
    throw http::FormatFailure("ожидалось целое число, а не " + json::dumps(v));
}

std::string sha256_hex(std::string_view data) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
    static const char* H = "0123456789abcdef";
    std::string out;
    for (unsigned char c : d) {
        out += H[c >> 4];
        out += H[c & 15];
    }
    return out;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// bytes.fromhex: pairs of hexadecimal digits, ASCII white space between pairs.
std::string unhex(std::string_view s) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::string out;
    std::size_t i = 0;
    while (true) {
        while (i < s.size() && space(s[i])) ++i;
        if (i == s.size()) break;
        int hi = digit(s[i]);
        int lo = i + 1 < s.size() ? digit(s[i + 1]) : -1;
        if (hi < 0 || lo < 0) throw http::FormatFailure("подпись записана не шестнадцатеричными цифрами");
        out.push_back(char(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// base64.b64decode without validation: characters outside the alphabet are
// skipped; the closing "=" characters must be right.
std::string unbase64(std::string_view s) {
    auto value = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int quad = 0, pads = 0;
    unsigned left = 0;
    for (unsigned char c : s) {
        if (c >= 0x80) throw http::FormatFailure("в поле \"m\" есть символы не из ASCII");
        if (c == '=') {
            if (quad >= 2 && quad + ++pads >= 4) return out;
            continue;
        }
        int v = value(c);
        if (v < 0) continue;
        pads = 0;
        switch (quad) {
        case 0: left = unsigned(v); quad = 1; break;
        case 1: out.push_back(char((left << 2) | (unsigned(v) >> 4))); left = unsigned(v) & 0x0f; quad = 2; break;
        case 2: out.push_back(char((left << 4) | (unsigned(v) >> 2))); left = unsigned(v) & 0x03; quad = 3; break;
        case 3: out.push_back(char((left << 6) | unsigned(v))); left = 0; quad = 0; break;
        }
    }
    if (quad != 0) throw http::FormatFailure("поле \"m\" не читается как Base64: неверное окончание");
    return out;
}

Value parse_document(std::string_view raw) {
    if (raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    try {
        return json::parse(raw);
    } catch (const json::JsonError& e) {
        throw http::FormatFailure(std::string("не JSON: ") + e.what());
    } catch (const UnicodeError& e) {
        throw http::FormatFailure(std::string("не UTF-8: ") + e.what());
    }
}

// ---- Files ----

void throw_errno(const char* what, const fs::path& p, int err) {
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

// A file written in blocks; errors are the operating system's.
class OutFile {
public:
#ifdef _WIN32
    explicit OutFile(const fs::path& p) : path_(p), f_(_wfopen(os::win_name(p).c_str(), L"wb")) {
#else
    explicit OutFile(const fs::path& p) : path_(p), f_(std::fopen(p.c_str(), "wb")) {
#endif
        if (!f_) throw_errno("cannot create", p, errno);
    }
    ~OutFile() {
        if (f_) std::fclose(f_);
    }
    void write(std::string_view b) {
        if (std::fwrite(b.data(), 1, b.size(), f_) != b.size()) throw_errno("cannot write", path_, errno);
    }
    void close() {
        std::FILE* f = f_;
        f_ = nullptr;
        if (std::fclose(f) != 0) throw_errno("cannot write", path_, errno);
    }

private:
    fs::path path_;
    std::FILE* f_;
};

std::function<void(const fs::path&, const fs::path&)>& rename_fn() {
    static std::function<void(const fs::path&, const fs::path&)> f;
    return f;
}
std::function<bool(const fs::path&)>& remove_fn() {
    static std::function<bool(const fs::path&)> f;
    return f;
}

// The platform's one-step replacing rename (MoveFileEx with replace on Windows).
void replace_rename(const fs::path& from, const fs::path& to) {
    if (rename_fn()) return rename_fn()(from, to);
    os::rename(from, to);
}

// Deletes a file; false when there was none; throws for other errors.
bool remove_file(const fs::path& p) {
    if (remove_fn()) return remove_fn()(p);
    if (os::is_directory(p)) throw_errno("cannot remove", p, EISDIR);
    return os::remove(p);
}

bool permission_error(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

fs::path with_suffix(const fs::path& p, const std::string& suffix) {
    fs::path r = p;
    r += os::u8path(suffix);
    return r;
}

// The folder a top folder of the package installs into.
std::optional<fs::path> root_of(const std::string& top, const std::string& reaper_dir) {
    if (top == "code") return ROOT();
    if (top == "reaper") return os::u8path(reaper_dir) / "Scripts" / "Selvarin";
    return std::nullopt;
}

// The pieces of a path below a top folder, or nothing when a piece breaks the name rules.
std::optional<std::vector<std::string>> pieces_of(const std::string& rest) {
    if (rest.empty()) return std::nullopt;
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = rest.find('/', start);
        std::string piece = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == ".." || piece.find(':') != std::string::npos ||
            piece.find('\\') != std::string::npos)
            return std::nullopt;
        out.push_back(piece);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

fs::path joined(fs::path base, const std::vector<std::string>& pieces) {
    for (const auto& p : pieces) base /= os::u8path(p);
    return base;
}

bool is_os_failure(const std::exception& e) {
    return dynamic_cast<const http::StatusFailure*>(&e) || dynamic_cast<const http::ConnectionFailure*>(&e) ||
           dynamic_cast<const std::system_error*>(&e);
}

// ---- Package archive ----

}  // namespace

// ---- Paths, limits, settings, status ----

fs::path ROOT() {
#ifdef SLV_TEST_SEAMS
    if (!root_override().empty()) return root_override();
#endif
    static const fs::path root = program_folder();
    return root;
}

fs::path DIR() { return os::home() / ".cache" / "selvarin" / "update"; }
fs::path STATUS() { return DIR() / "status.json"; }
fs::path BACKUP() { return DIR() / "backup"; }
fs::path COMP_FILE() { return os::home() / "selvarin-env" / "slv-components.txt"; }
std::string URL() { return SLV_UPDATE_URL; }
std::string PUBLIC() {
#ifdef SLV_TEST_SEAMS
    if (public_override()) return *public_override();
#endif
    return SLV_UPDATE_PUBLIC;
}
std::string plat() { return "win"; }

void status(const Fields& fields) {
    Value rec = Value::object();
    for (const auto& [k, v] : fields) rec[k] = v;
    rec["t"] = std::int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
    os::create_directories(DIR());
    write_atomic(STATUS(), json::dumps(rec));
}

namespace {
std::optional<toml::table> _settings() {
    try {
        return toml::parse_file((ROOT() / "settings.toml").string());
    } catch (...) {
        return std::nullopt;
    }
}
}  // namespace

std::string _url() {
    auto s = _settings();
    if (s) {
        if (const toml::node* u = s->get("update")) {
            if (!u->is_table()) throw http::FormatFailure("раздел update в settings.toml должен быть таблицей");
            if (const toml::node* url = u->as_table()->get("url")) {
                if (auto text = url->value<std::string>()) {
                    if (!text->empty()) return *text;
                } else {
                    throw http::FormatFailure("адрес обновлений в settings.toml должен быть текстом");
                }
            }
        }
    }
    return URL();
}

// ---- Installed version ----

namespace {
// The version of the first line `local VERSION = "<digits and dots>`; lines end at LF, CR LF or CR.
std::optional<std::string> version_line(const std::string& text) {
    static const std::string LEAD = "local VERSION = \"";
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", i);
        if (end == std::string::npos) end = text.size();
        if (text.compare(i, LEAD.size(), LEAD) == 0 && i + LEAD.size() <= end) {
            std::size_t j = i + LEAD.size();
            while (j < end && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.')) ++j;
            if (j > i + LEAD.size()) return text.substr(i + LEAD.size(), j - i - LEAD.size());
        }
        if (end == text.size()) break;
        i = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return std::nullopt;
}
}  // namespace

std::string version(const std::string& reaper_dir) {
    std::vector<fs::path> candidates;
    if (!reaper_dir.empty()) candidates.push_back(os::u8path(reaper_dir) / "Scripts" / "Selvarin" / os::u8path(PANEL));
    candidates.push_back(ROOT() / "reaper" / os::u8path(PANEL));
    for (const auto& c : candidates) {
        std::string bytes;
        try {
            bytes = read_file(c);
        } catch (const std::system_error&) {
            continue;
        }
        from_utf8(bytes);  // a panel script that is not UTF-8 is an error, not a miss
        if (auto v = version_line(bytes)) return *v;
    }
    try {
        return strip_ws(read_file(ROOT() / "version.txt"));
    } catch (const std::system_error&) {
        return "";
    }
}

Vnum vnum(const std::string& v) {
    Vnum out;
    std::size_t i = 0;
    while (i < v.size()) {
        if (v[i] < '0' || v[i] > '9') {
            ++i;
            continue;
        }
        std::int64_t n = 0;
        for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
            n = n > (INT64_MAX - 9) / 10 ? INT64_MAX : n * 10 + (v[i] - '0');
        out.push_back(n);
    }
    return out;
}

std::int64_t installed_components() {
    try {
        std::string t = to_utf8(py::strip(from_utf8(read_file(COMP_FILE()))));
        if (t.empty()) return 1;
        return py::to_int(t);
    } catch (const std::exception&) {
        return 1;
    }
}

// ---- Manifest ----

Value manifest(const std::optional<std::string>& raw_in) {
    std::string key_hex = PUBLIC();
    if (key_hex.empty()) throw NoKey("в этой сборке нет ключа для проверки обновлений");
    std::string raw;
    if (raw_in) {
        raw = *raw_in;
    } else {
        http::get(_url(), 30, [&](std::string_view piece) {
            std::size_t room = MANIFEST_LIMIT - raw.size();
            raw.append(piece.substr(0, room));
            return raw.size() < MANIFEST_LIMIT;
        });
    }
    Value outer = parse_document(raw);
    if (!outer.is_object()) throw http::FormatFailure("update.json должен быть объектом JSON");
    auto m = outer.find("m");
    auto sig = outer.find("sig");
    if (m == outer.end() || !m->is_string() || sig == outer.end() || !sig->is_string())
        throw http::FormatFailure("в update.json нет полей \"m\" и \"sig\"");
    std::string signed_bytes = unbase64(m->get_ref<const std::string&>());
    std::string key = unhex(key_hex);
    std::string signature = unhex(sig->get_ref<const std::string&>());
    if (!ed::verify(key, signed_bytes, signature)) throw http::FormatFailure("подпись обновления не сошлась");
    return parse_document(signed_bytes);
}

// ---- Check ----

std::optional<std::string> _guard() {
    std::error_code ec;
    if (os::is_directory(ROOT() / ".git", ec)) return std::string(GUARD_TEXT);
    return std::nullopt;
}

Fields _message(const Value& m) {
    const Value* msg = member(m, "message");
    if (!msg || !truthy(*msg) || !msg->is_object()) return {};
    auto get = [&](const char* k) -> const Value* {
        auto it = msg->find(k);
        return it == msg->end() ? nullptr : &*it;
    };
    std::string text = get("text") ? text_form(*get("text")) : "";
    if (strip_ws(text).empty()) return {};
    std::string id = get("id") && truthy(*get("id")) ? text_form(*get("id")) : sha256_hex(text).substr(0, 12);
    std::string title = get("title") ? text_form(*get("title")) : "";
    return {{"msg_id", id}, {"msg_title", title}, {"msg_text", text}};
}

std::string check(const std::string& cur_arg) {
    Value m;
    try {
        m = manifest();
    } catch (const NoKey& e) {
        status({{"state", "error"}, {"msg", e.what()}});
        return e.what();
    } catch (const http::StatusFailure& e) {
        bool unpublished = e.code == 403 || e.code == 404;
        status({{"state", "error"},
                {"msg", unpublished ? "обновлений на сервере пока нет" : "сервер обновлений не отвечает"}});
        return "сервер ответил " + std::to_string(e.code);
    } catch (const std::exception& e) {
        if (is_os_failure(e)) {
            status({{"state", "error"}, {"msg", "нет связи с сервером обновлений"}});
            return std::string("нет связи: ") + e.what();
        }
        status({{"state", "error"}, {"msg", "файл обновления повреждён или подделан"}});
        return std::string("плохой update.json: ") + e.what();
    }
    std::string cur = cur_arg.empty() ? version() : cur_arg;
    std::string fresh = string_member(m, "version", "");
    Fields msg = _message(m);
    if (fresh.empty() || vnum(fresh) <= vnum(cur)) {
        Fields rec{{"state", "uptodate"}, {"version", cur}};
        rec.insert(rec.end(), msg.begin(), msg.end());
        status(rec);
        return "последняя версия: " + cur;
    }
    const Value* p = member(m, plat());
    Value pkg = p && truthy(*p) ? *p : Value::object();
    std::string min = string_member(m, "min", "");
    int req = !min.empty() && vnum(cur) < vnum(min) ? 1 : 0;
    const Value* notes = member(m, "notes");
    const Value* size = member(pkg, "size");
    Fields common{{"version", fresh},
                  {"current", cur},
                  {"notes", notes ? *notes : Value("")},
                  {"size", size ? *size : Value(0)},
                  {"required", req}};
    common.insert(common.end(), msg.begin(), msg.end());
    auto with = [&](Fields head) {
        head.insert(head.end(), common.begin(), common.end());
        return head;
    };
    const Value* url = member(pkg, "url");
    if (!url || !truthy(*url)) {
        status(with({{"state", "none"}, {"msg", "Версия " + fresh + " для этого компьютера ещё не готова"}}));
        return "нет пакета для " + plat();
    }
    const Value* comp = member(m, "comp");
    if ((comp ? whole(*comp) : 1) > installed_components()) {
        const Value* inst = member(m, "installer");
        Value iu = "";
        if (inst) {
            if (const Value* u = member(*inst, plat())) iu = *u;
        }
        status(with({{"state", "need_installer"}, {"url", iu}}));
        return "нужен установщик";
    }
    if (auto why = _guard()) {
        status(with({{"state", "blocked"}, {"msg", *why}}));
        return *why;
    }
    status(with({{"state", "available"}}));
    return "вышла версия " + fresh + (req ? " (обязательная)" : "");
}

// ---- Download ----

void _download(const Value& pkg, const fs::path& dst, const std::string& ver) {
    const Value* sz = member(pkg, "size");
    std::int64_t size = sz && truthy(*sz) ? whole(*sz) : 0;
    if (size > MAX_SIZE) throw PackageError("пакет слишком большой");
    const Value* url = member(pkg, "url");
    if (!url || !url->is_string()) throw http::FormatFailure("в записи пакета нет адреса \"url\"");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    std::int64_t got = 0;
    double last = 0;
    std::optional<OutFile> out;
    std::string block;
    constexpr std::size_t BLOCK = 65536;
    auto wall = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    auto take = [&](std::string_view b) {
        got += std::int64_t(b.size());
        if (got > MAX_SIZE) throw PackageError("пакет слишком большой");
        EVP_DigestUpdate(md.get(), b.data(), b.size());
        out->write(b);
        if (wall() - last > 0.3) {
            last = wall();
            std::int64_t pct = size ? std::int64_t(std::trunc(100.0 * double(got) / double(size))) : 0;
            status({{"state", "downloading"}, {"version", ver}, {"pct", pct}});
        }
    };
    http::get(
        url->get<std::string>(), 60,
        [&](std::string_view piece) {
            if (!out) out.emplace(dst);
            while (!piece.empty()) {
                std::size_t n = std::min(BLOCK - block.size(), piece.size());
                block.append(piece.substr(0, n));
                piece.remove_prefix(n);
                if (block.size() == BLOCK) {
                    take(block);
                    block.clear();
                }
            }
            return true;
        },
        [&] { out.emplace(dst); });
    if (!block.empty()) take(block);
    out->close();
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(md.get(), d, &len);
    static const char* H = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        hex += H[d[i] >> 4];
        hex += H[d[i] & 15];
    }
    const Value* want = member(pkg, "sha256");
    if (!want || !want->is_string()) throw http::FormatFailure("в записи пакета нет контрольной суммы \"sha256\"");
    if (hex != lower_ascii(want->get<std::string>()))
        throw PackageError("пакет скачался с ошибкой (контрольная сумма не сошлась)");
}

// ---- Package files ----

std::vector<PlanEntry> _targets(const std::vector<std::string>& names, const std::string& reaper_dir) {
    std::vector<PlanEntry> plan;
    for (const auto& n : names) {
        if (!n.empty() && n.back() == '/') continue;
        std::size_t slash = n.find('/');
        std::string top = n.substr(0, slash);
        std::string rest = slash == std::string::npos ? "" : n.substr(slash + 1);
        auto root = root_of(top, reaper_dir);
        auto pieces = pieces_of(rest);
        if (!root || !pieces) throw PackageError("в пакете чужой файл: " + n);
        plan.push_back({n, rest, joined(*root, *pieces), top});
    }
    return plan;
}

// copy_file over an existing file: mingw's library sees every two files as
// one (no inode numbers) and refuses to overwrite, so the old one goes first.
void copy_over(const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    if (os::exists(src, ec)) os::remove(dst, ec);
    os::copy_file(src, dst, fs::copy_options::overwrite_existing);
}

void _copy_tree_files(const std::vector<std::pair<fs::path, fs::path>>& pairs) {
    for (const auto& [src, dst] : pairs) {
        os::create_directories(dst.parent_path());
        fs::path tmp = with_suffix(dst, ".slv-new");
        copy_over(src, tmp);
        std::error_code ec;
        auto perms = fs::status(src, ec).permissions();
        if (!ec) fs::permissions(tmp, perms, ec);
        try {
            replace_rename(tmp, dst);
            continue;
        } catch (const fs::filesystem_error& e) {
            if (!permission_error(e.code())) throw;
        }
        fs::path old = with_suffix(dst, ".slv-old");
        bool deleted = false;
        try {
            deleted = remove_file(old);
        } catch (const std::system_error&) {
        }
        if (!deleted) old = with_suffix(dst, ".slv-old" + std::to_string(os::process_id()));
        replace_rename(dst, old);
        replace_rename(tmp, dst);
    }
}

bool _name_matches(std::string_view name, std::string_view pattern, bool win) {
    std::string n(name), p(pattern);
    if (win) {
        n = to_utf8(py::lower(from_utf8_lossy(n)));
        p = to_utf8(py::lower(from_utf8_lossy(p)));
    }
    if (!n.empty() && n[0] == '.' && (p.empty() || p[0] != '.')) return false;
    // Greedy match with the last "*" as the only backtracking point.
    size_t i = 0, j = 0, star = std::string::npos, from = 0;
    while (i < n.size()) {
        if (j < p.size() && p[j] == '*') {
            star = j++;
            from = i;
        } else if (j < p.size() && p[j] == n[i]) {
            ++i;
            ++j;
        } else if (star != std::string::npos) {
            j = star + 1;
            i = ++from;
        } else {
            return false;
        }
    }
    while (j < p.size() && p[j] == '*') ++j;
    return j == p.size();
}

void _drop_old_sources() {
    std::error_code ec;
    bool core = false;
    for (const os::Entry& e : os::list(ROOT(), ec))
        if (_name_matches(e.path.filename().string(), "slvcore.*", os::WIN)) core = true;
    if (!core) return;
    fs::path src = ROOT() / "selvarin";
    std::vector<fs::path> doomed;
    ec.clear();
    for (const os::Entry& e : os::list(src, ec)) {
        std::string name = e.path.filename().string();
        if (_name_matches(name, "*.py", os::WIN) && name != "desktop.py")
            doomed.push_back(e.path);
    }
    for (const auto& p : doomed) {
        try {
            remove_file(p);
        } catch (const std::system_error&) {
        }
    }
    os::remove_all(src / "__pycache__", ec);
}

void _restore(const fs::path& bk, const std::string& reaper_dir, const Value& files) {
    if (!files.is_array()) throw http::FormatFailure("список файлов резервной копии должен быть массивом");
    std::optional<std::string> missing;
    for (const auto& it : files) {
        if (!it.is_object()) throw http::FormatFailure("запись файла резервной копии должна быть объектом");
        auto top_it = it.find("top");
        auto path_it = it.find("path");
        if (top_it == it.end() || path_it == it.end()) throw http::FormatFailure("в записи файла нет \"top\" или \"path\"");
        std::string top = text_form(*top_it), path = text_form(*path_it);
        auto root = root_of(top, reaper_dir);
        auto pieces = pieces_of(path);
        // The record is local and could be damaged or tampered with: the same
        // name rules as for a package keep every write inside the two roots.
        if (!top_it->is_string() || !path_it->is_string() || !root || !pieces)
            throw PackageError("в резервной копии чужой файл: " + top + "/" + path);
        fs::path dst = joined(*root, *pieces);
        fs::path src = joined(bk / os::u8path(top), *pieces);
        auto ex = it.find("existed");
        bool existed = ex != it.end() && truthy(*ex);
        std::error_code ec;
        if (existed && os::exists(src, ec)) {
            _copy_tree_files({{src, dst}});
        } else if (!existed && os::exists(dst, ec)) {
            try {
                remove_file(dst);
            } catch (const std::system_error&) {
            }
        } else if (existed && !missing) {
            missing = top + "/" + path;
        }
    }
    if (missing) throw PackageError("нет сохранённой копии файла " + *missing + ", он не возвращён");
}


// ---- Installation ----

namespace {

// An update package opened for reading; names as the ZIP format prescribes:
// UTF-8 with the language flag, else code page 437.
class Zip {
public:
    explicit Zip(const fs::path& p) : a_(open(p)) {}

    // The entry names in the order of the central directory.
    std::vector<std::string> names() const { return a_.names(); }

    // Copies a member, decompressed and CRC-checked, into a new file, block by
    // block; a repeated name stands for its last entry.
    void extract(const std::string& name, const fs::path& to) const {
        auto i = a_.index_of(name);
        if (!i) throw PackageError("пакет повреждён: " + name + ": no such entry");
        try {
            a_.extract(*i, to);
        } catch (const zip::BadZipFile& e) {
            throw PackageError("пакет повреждён: " + name + ": " + e.reason);
        }
    }

private:
    static zip::Archive open(const fs::path& p) {
        try {
            return zip::Archive::open(p, zip::Names::strict);
        } catch (const zip::BadZipFile& e) {
            if (e.not_zip) throw PackageError("пакет не читается как ZIP: " + e.reason);
            throw PackageError("пакет повреждён: " + e.reason);
        }
    }
    zip::Archive a_;
};

// A new folder with a unique name inside DIR.
fs::path make_temp_folder() {
    for (unsigned i = 0;; ++i) {
        fs::path p = DIR() / os::u8path("tmp-" + std::to_string(os::process_id()) + "-" + std::to_string(i));
        if (os::create_directory(p)) return p;
    }
}

void write_version_txt(const std::string& ver) { write_atomic(ROOT() / "version.txt", text_mode(ver + "\n")); }

struct NewFile {
    fs::path p, dst;
    std::string top, rest;
};

// Steps that work on the unpacked package; `tmp` and the archive live only as long as this call.
void apply_package(const fs::path& zpath, const fs::path& tmp, const std::string& reaper_dir,
                   const std::string& cur, const std::string& ver) {
    Zip zf(zpath);
    auto plan = _targets(zf.names(), reaper_dir);
    bool panel = false;
    for (const auto& e : plan)
        if (e.top == "reaper" && e.rest == PANEL) {
            panel = true;
            break;
        }
    if (!panel) throw PackageError("в пакете нет панели");

    std::vector<NewFile> fresh;
    for (const auto& e : plan) {
        fs::path p = joined(tmp / "new" / os::u8path(e.top), *pieces_of(e.rest));
        os::create_directories(p.parent_path());
        zf.extract(e.n, p);
        auto ends = [&](const std::string& s) {
            return e.rest.size() >= s.size() && e.rest.compare(e.rest.size() - s.size(), s.size(), s) == 0;
        };
        if (ends(".command") || ends(".sh")) fs::permissions(p, fs::perms(0755));
        fresh.push_back({p, e.dst, e.top, e.rest});
    }

    fs::path bk = tmp / "backup";
    Value files = Value::array();
    for (const auto& e : fresh) {
        bool existed = os::exists(e.dst);
        if (existed) {
            fs::path copy = joined(bk / os::u8path(e.top), *pieces_of(e.rest));
            os::create_directories(copy.parent_path());
            copy_over(e.dst, copy);
            fs::last_write_time(copy, fs::last_write_time(e.dst));
            fs::permissions(copy, fs::status(e.dst).permissions());
        }
        files.push_back(Value{{"top", e.top}, {"path", e.rest}, {"existed", existed}});
    }
    os::create_directories(bk);
    write_atomic(bk / "backup.json", json::dumps(Value{{"version", cur}, {"replaced_by", ver}, {"files", files}}));

    std::vector<const NewFile*> done;
    try {
        for (const auto& e : fresh) {
            _copy_tree_files({{e.p, e.dst}});
            done.push_back(&e);
        }
    } catch (...) {
        Value back = Value::array();
        for (const NewFile* e : done)
            back.push_back(Value{{"top", e->top},
                                 {"path", e->rest},
                                 {"existed", os::exists(joined(bk / os::u8path(e->top), *pieces_of(e->rest)))}});
        _restore(bk, reaper_dir, back);
        throw;
    }

    std::error_code ec;
    if (os::is_directory(BACKUP(), ec)) os::remove_all(BACKUP(), ec);
    os::rename(bk, BACKUP());
}

}  // namespace

std::string install(const std::string& reaper_dir) {
    if (auto why = _guard()) {
        status({{"state", "blocked"}, {"msg", *why}});
        return *why;
    }
    if (!os::is_directory(os::u8path(reaper_dir) / "Scripts" / "Selvarin")) {
        status({{"state", "error"}, {"msg", "не нашёл панель Селварина в папке REAPER"}});
        return "нет панели";
    }
    try {
        status({{"state", "downloading"}, {"pct", 0}});
        Value m = manifest();
        const Value* v = member(m, "version");
        if (!v) throw http::FormatFailure("в манифесте нет версии");
        if (!v->is_string()) throw http::FormatFailure("версия в манифесте должна быть текстом");
        std::string ver = v->get<std::string>();
        // The version names the downloaded file: no separator, no "..".
        bool plain = ver.find("..") == std::string::npos;
        for (unsigned char c : ver)
            if (!std::isalnum(c) || c >= 0x80) plain = plain && (c == '.' || c == '-' || c == '_');
        if (!plain)
            throw http::FormatFailure("версия в манифесте может состоять только из латинских букв, цифр, точек, "
                                      "дефисов и подчёркиваний");
        const Value* p = member(m, plat());
        Value pkg = p && truthy(*p) ? *p : Value::object();
        const Value* url = member(pkg, "url");
        if (!url || !truthy(*url)) throw PackageError("для этого компьютера пакета нет");
        const Value* comp = member(m, "comp");
        if ((comp ? whole(*comp) : 1) > installed_components()) {
            Value iu = "";
            if (const Value* inst = member(m, "installer"))
                if (const Value* u = member(*inst, plat())) iu = *u;
            status({{"state", "need_installer"}, {"version", ver}, {"url", iu}});
            return "нужен установщик";
        }
        std::string cur = version(reaper_dir);
        os::create_directories(DIR());
        fs::path zpath = DIR() / os::u8path("selvarin-" + ver + "-" + plat() + ".zip");
        _download(pkg, zpath, ver);
        status({{"state", "applying"}, {"version", ver}});
        fs::path tmp = make_temp_folder();
        try {
            apply_package(zpath, tmp, reaper_dir, cur, ver);
        } catch (...) {
            std::error_code ec;
            os::remove_all(tmp, ec);
            throw;
        }
        std::error_code ec;
        os::remove_all(tmp, ec);
        write_version_txt(ver);
        os::remove(zpath, ec);
        if (vnum(cur) >= Vnum{0, 9}) _drop_old_sources();
        status({{"state", "done"}, {"version", ver}, {"previous", cur}});
        return "поставлена версия " + ver;
    } catch (const std::exception& e) {
        std::string text = e.what();
        if (is_os_failure(e))
            status({{"state", "error"}, {"msg", "не скачалось или не записалось: " + first_chars(text, 200)}});
        else
            status({{"state", "error"}, {"msg", first_chars(text, 300)}});
        return "ошибка: " + text;
    }
}

// ---- Rollback ----

namespace {
std::optional<Value> read_backup_record() {
    try {
        return json::parse(read_file(BACKUP() / "backup.json"));
    } catch (const std::system_error&) {
    } catch (const json::JsonError&) {
    } catch (const UnicodeError&) {
    }
    return std::nullopt;
}
}  // namespace

std::string backup_version() {
    auto info = read_backup_record();
    if (!info) return "";
    const Value* v = member(*info, "version");
    return v ? text_form(*v) : "";
}

std::string rollback(const std::string& reaper_dir) {
    if (auto why = _guard()) {
        status({{"state", "blocked"}, {"msg", *why}});
        return *why;
    }
    auto info = read_backup_record();
    if (!info) {
        status({{"state", "error"}, {"msg", "прошлой версии нет: обновлений ещё не было"}});
        return "нет прошлой версии";
    }
    try {
        const Value* files = member(*info, "files");
        if (!files) throw http::FormatFailure("в записи резервной копии нет списка \"files\"");
        _restore(BACKUP(), reaper_dir, *files);
        std::string ver = string_member(*info, "version", "");
        std::string previous = string_member(*info, "replaced_by", "");
        write_version_txt(ver);
        std::error_code ec;
        os::remove_all(BACKUP(), ec);
        status({{"state", "rolled_back"}, {"version", ver}, {"previous", previous}});
        return "вернул версию " + ver;
    } catch (const std::exception& e) {
        std::string text = e.what();
        status({{"state", "error"}, {"msg", "не вышло вернуть прошлую версию: " + first_chars(text, 200)}});
        return "ошибка: " + text;
    }
}

// ---- Command line ----

int cli(const std::vector<std::string>& argv) {
    os::create_directories(DIR());
    std::optional<std::string> line;
    if (!argv.empty() && argv[0] == "check" && argv.size() <= 2)
        line = check(argv.size() == 2 ? argv[1] : "");
    else if (argv.size() == 2 && argv[0] == "install")
        line = install(argv[1]);
    else if (argv.size() == 2 && argv[0] == "rollback")
        line = rollback(argv[1]);
    else if (argv.size() == 1 && argv[0] == "backup")
        line = backup_version();
    if (line) {
        host::out(*line, true);
        return 0;
    }
    host::out(
        "Как вызывать: selvarin --update check [ВЕРСИЯ] | install ПАПКА_REAPER | rollback ПАПКА_REAPER | backup",
        true);
    return 2;
}

#ifdef SLV_TEST_SEAMS
void testing::set_root(const fs::path& root) { root_override() = root; }
void testing::set_public(const std::string& hex) { public_override() = hex; }
void testing::set_rename(std::function<void(const fs::path&, const fs::path&)> f) { rename_fn() = std::move(f); }
void testing::set_remove(std::function<bool(const fs::path&)> f) { remove_fn() = std::move(f); }
#endif

}  // namespace slv::online::update
