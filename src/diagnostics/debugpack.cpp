/*
 * Collects the text files of a check run and a save run into one ZIP archive. DebugPack::files()
 * settles the member names and their sources first, reading nothing but the fingerprint files,
 * whose contents lead it to the matching caches. DebugPack::pack() then resolves the target path,
 * makes its folder, reads each source and masks the home folder in it. The order of the list is
 * the order of the members and of the README.
 */
#include "diagnostics/debugpack.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/py.h"
#include "base/utf.h"
#include "base/zip.h"
#include "diagnostics/sysinfo.h"
#include "host/out.h"
#include "os/files.h"

namespace slv::diagnostics::debugpack {

namespace {

using os::u8path;
using os::u8text;

std::string u8name(const fs::path& p) {
    std::u8string n = p.filename().u8string();
    return std::string(n.begin(), n.end());
}

// No extension is asked for, so a file called just "log" can pass. The size is looked up only once
// the path is known to be a regular file.
bool regular_within(const fs::path& p) {
    std::error_code ec;
    return os::is_regular_file(p, ec) && os::file_size(p) <= LIMIT;
}

// A folder's entries sorted by name.
std::vector<fs::path> listing(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const os::Entry& e : os::list(dir)) out.push_back(e.path);
    // Byte order of the UTF-8 names, so the archive order doesn't depend on how the system lists a
    // folder.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return u8name(a) < u8name(b); });
    return out;
}

std::string local_time(std::int64_t t, const char* format) {
    std::time_t tt = std::time_t(t);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    // strftime returns 0 when the text doesn't fit, which gives an empty string; the formats used
    // here need 19 characters.
    char buf[64];
    return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

}  // namespace

bool _text(const fs::path& p) {
    std::error_code ec;
    if (!os::is_regular_file(p, ec)) return false;
    std::u8string s8 = p.u8string();
    std::string low = to_utf8(py::lower(from_utf8_lossy(std::string(s8.begin(), s8.end()))));
    bool ext = std::any_of(TEXT.begin(), TEXT.end(), [&](const std::string& x) {
        // The length test comes first: without it the subtraction would wrap for a path shorter
        // than the extension.
        return low.size() >= x.size() && low.compare(low.size() - x.size(), x.size(), x) == 0;
    });
    return ext && os::file_size(p) <= LIMIT;
}

DebugPack::DebugPack(Context c, bool win) : c_(std::move(c)), win_(win) {}

std::vector<std::pair<std::string, fs::path>> DebugPack::files(const std::string& base, const std::string& run) const {
    std::vector<std::pair<std::string, fs::path>> got;
    std::set<std::string> names;
    // Only the assembly passes second_name. With hw.json in both folders, the run's own becomes
    // "сохранение/hw.json" and the later one "сохранение/сборка/hw.json".
    auto add = [&](std::string name, const fs::path& src, const std::string& second_name = "") {
        // Two members of one name would lose one on unpacking.
        if (names.count(name) && !second_name.empty()) name = second_name;
        names.insert(name);
        got.emplace_back(std::move(name), src);
    };
    std::error_code ec;
    // 1. The check run's files beside BASE.
    if (!base.empty()) {
        size_t cut = win_ ? base.find_last_of("\\/") : base.rfind('/');
        std::string dir = cut == std::string::npos ? "" : base.substr(0, cut);
        // For "/a" the cut is at 0 and the folder part comes out empty, so the root itself is put
        // back.
        if (cut == 0) dir = base.substr(0, 1);
        // The space ends the run's name: base "/x/запись" takes "запись отчёт.txt" from /x but not
        // "запись2.txt".
        const std::string prefix = base.substr(cut == std::string::npos ? 0 : cut + 1) + " ";
        if (!dir.empty() && os::is_directory(u8path(dir), ec))
            for (const fs::path& p : listing(u8path(dir))) {
                std::string n = u8name(p);
                if ((n.rfind(prefix, 0) == 0 || n == "состояние.lua") && _text(p)) add("проверка/" + n, p);
            }
    }
    // 2.-3. The save run's folder and its assembly.
    if (!run.empty() && os::is_directory(u8path(run), ec)) {
        const fs::path r = u8path(run);
        for (const char* n : {"сборка-карта.tsv", "перезаписать.tsv", "log", "hw.json"})
            if (regular_within(r / u8path(n))) add(std::string("сохранение/") + n, r / u8path(n));
        const fs::path a = r / u8path("сборка");
        if (os::is_directory(a, ec))
            for (const fs::path& p : listing(a))
                if (_text(p)) add("сохранение/" + u8name(p), p, "сохранение/сборка/" + u8name(p));
    }
    // 4. The recordings' fingerprints.
    std::set<std::string> prints;
    // Fingerprints are gathered apart because add() grows got, which would invalidate this loop's
    // iterators. The set makes several runs of one recording ask for its caches once.
    for (const auto& [name, src] : got) {
        std::u8string s8 = src.u8string();
        std::string s(s8.begin(), s8.end());
        const std::string tail = " отпечаток.txt";
        if (s.size() < tail.size() || s.compare(s.size() - tail.size(), tail.size(), tail) != 0) continue;
        // An unreadable fingerprint file costs only its caches; the file itself stays in the list.
        try {
            if (auto fp = bugpack::fingerprint(read_file(src))) prints.insert(*fp);
        } catch (const std::system_error&) {
        }
    }
    // 5. Their caches.
    for (const std::string& fp : prints)
        for (const char* kind : {"gigaam", "whisper", "orphans", "stutters"}) {
            const std::string n = fp + "." + kind + ".json";
            if (_text(c_.cache() / u8path(n))) add("распознано/" + n, c_.cache() / u8path(n));
        }
    // 6. Settings and the panel's error file.
    if (os::is_regular_file(c_.root / "settings.toml", ec)) add("settings.toml", c_.root / "settings.toml");
    if (regular_within(c_.cache() / u8path("ошибка панели.txt"))) add("ошибка панели.txt", c_.cache() / u8path("ошибка панели.txt"));
    return got;
}

std::string DebugPack::pack(const std::string& base, const std::string& run, const std::string& zarg,
                            const std::string& version) const {
    const std::string home = u8text(c_.home);
    // Lowered only to recognise the extension; the path is built from zarg as given.
    const std::string low = to_utf8(py::lower(from_utf8_lossy(zarg)));
    // "out/pack.ZIP" is the archive itself, while "out" is a folder that gets an archive named by
    // the time. The hours are joined by hyphens because Windows forbids colons in file names.
    fs::path target = low.size() >= 4 && low.compare(low.size() - 4, 4, ".zip") == 0
                          ? u8path(zarg)
                          : u8path(zarg) / u8path("Селварин отладка " + local_time(c_.now(), "%Y-%m-%d %H-%M-%S") + ".zip");
    // A bare "a.zip" has no parent path; "." gives the checks below a real folder.
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code ec;
    os::create_directories(dir, ec);
    if (ec || !os::is_directory(dir, ec))
        throw UserError("Не удалось создать папку «" + u8text(dir) + "»: пакет для отладки не собран.");
    auto got = files(base, run);
    bugpack::write_archive(target, "для отладки", [&](zip::Writer& w) {
        const std::int64_t now = c_.now();
        for (const auto& [name, src] : got) {
            // A source that has gone since files() listed it throws here and ends the whole pack.
            std::string bytes = read_file(src);
            // The decoding is only a test and its result is dropped. It throws before anything is
            // added, so a file in another encoding goes in once, byte for byte and unmasked.
            try {
                (void)from_utf8(bytes);
                w.add(name, bugpack::hide(bytes, home), zip::Method::deflate, now);
            } catch (const UnicodeError&) {
                w.add(name, std::move(bytes), zip::Method::deflate, now);
            }
        }
        // Written last and built from got, so the README doesn't list itself.
        std::string readme = "Селварин: файлы для отладки (без звука)\nВерсия: " + version +
                             "\nСистема: " + sysinfo::os_description(c_.platform()) + "\nСобрано: " +
                             local_time(c_.now(), "%Y-%m-%d %H:%M:%S") + "\n\nФайлы:\n";
        for (const auto& [name, _] : got) readme += "  " + name + "\n";
        w.add("README.txt", readme, zip::Method::deflate, now);
    });
    host::out(u8text(target), true);
    return u8text(target);
}

std::string pack(const std::string& base, const std::string& run, const std::string& z, const std::string& version) {
    return DebugPack().pack(base, run, z, version);
}

}  // namespace slv::diagnostics::debugpack
