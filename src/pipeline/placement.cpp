/*
 * Turns the command line into the paths a run writes to and refuses those that would replace a
 * recording. The names are settled as text first, with a desktop output resolved through the Desk
 * callbacks, and then pass the guard and the folder checks. The guard compares keys made by
 * same(), which ignore extension and letter case, so a converted copy counts as the recording
 * itself. Keys of relative paths depend on the current folder, which therefore has to stay the
 * same from the Guard's construction to its last check.
 */
#include "pipeline/placement.h"

#include <cerrno>
#include <fstream>

#include "base/filecheck.h"
#include "base/files.h"
#include "base/py.h"
#include "base/utf.h"
#include "host/desktop.h"
#include "host/out.h"
#include "os/files.h"
#include "os/longpath.h"
#include "os/os.h"

namespace slv::pipeline {

namespace desktop = host::desktop;

namespace {

// Outside Windows a backslash is an ordinary character of a file name.
bool is_sep(char c, bool win) { return c == '/' || (win && c == '\\'); }

// A folder the run will write into: it is there, it is a folder and a file
// can be made in it. Checked at placement, so that a wrong --out or --svc
// stops the run before the book is read, not after the recognition.
void check_folder(const fs::path& dir) {
    // A bare file name has an empty parent, which means the current folder; the message then shows
    // its real path.
    const fs::path d = dir.empty() ? fs::current_path() : dir;
    const std::string name = "«" + os::u8text(d) + "»";
    std::error_code ec;
    const fs::file_status st = os::status(d, ec);
    // Tested before ec, so a missing folder gets its own advice even if ec is set as well.
    if (st.type() == fs::file_type::not_found)
        throw UserError("Папки " + name + " нет: создайте её или выберите для готовых файлов другую папку.");
    if (ec) throw UserError("Папка " + name + " не открывается (" + system_reason(ec) + "): выберите для готовых файлов другую папку.");
    if (!fs::is_directory(st))
        throw UserError(name + " — это файл, а не папка: выберите для готовых файлов папку.");
    const fs::path probe = temp_beside(d / "selvarin");
    // A stream does not tell why it failed to open, so errno is cleared first and read right
    // after, before close and remove can change it. If it stays 0, EACCES stands in.
    errno = 0;
    std::ofstream f(os::long_path(probe), std::ios::binary);
    const int err = errno ? errno : EACCES;
    const bool made = bool(f);
    f.close();
    // Removed before any throw, so a refusal leaves no probe behind; a failed removal is not
    // reported.
    os::remove(probe, ec);
    if (!made)
        throw UserError("В папку " + name + " не получается записать (" +
                        system_reason(std::error_code(err, std::generic_category())) +
                        "): выберите для готовых файлов другую папку.");
}

}  // namespace

std::string drop_extension(std::string_view f) {
    size_t dot = f.rfind('.');
    // The dot must have something other than dots before it: ".hidden" and "..name" stay whole,
    // "Глава.tar.gz" becomes "Глава.tar".
    if (dot == std::string_view::npos || f.find_first_not_of('.') >= dot) return std::string(f);
    return std::string(f.substr(0, dot));
}

std::string same(std::string_view path, std::string_view cwd, bool win) {
    std::string p = desktop::normpath(desktop::join(cwd, path, win), win);
    // Finds where the last component begins, so that a dot in a folder name is not taken for an
    // extension: "x.d/noext" keeps its "x.d".
    size_t cut = p.size();
    while (cut > 0 && !is_sep(p[cut - 1], win) && !(win && p[cut - 1] == ':')) --cut;
    std::string key = p.substr(0, cut) + drop_extension(std::string_view(p).substr(cut));
    for (char& c : key)
        if (c == '/') c = '\\';
    // Lower-casing works on code points, not bytes, so Cyrillic letters fold too.
    return to_utf8(py::lower(from_utf8_lossy(key)));
}

std::string same(const fs::path& p) {
    return same(os::u8text(p), os::u8text(fs::current_path()), os::WIN);
}

Guard::Guard(const Options& x) {
    keys_.push_back(same(os::u8path(x.audio)));
    for (const auto& s : x.source) keys_.push_back(same(os::u8path(s)));
}

bool Guard::refuses(const fs::path& target) const {
    const std::string k = same(target);
    for (const auto& s : keys_)
        if (s == k) return true;
    return false;
}

void Guard::check(const fs::path& target) const {
    // Compared before check_output, so a source is refused with this message whatever else may be
    // wrong with the target.
    if (refuses(target)) throw ExitRequest(std::string(OVERWRITE));
    check_output(target);
}

Desk real_desk() {
    return Desk{[](const std::string& log) { return desktop::where(true, "", log); },
                [](const std::string& p) { desktop::remember(p); }};
}

fs::path named(const fs::path& prefix, std::string_view own) {
    fs::path p = prefix;
    // Appends to the last component, where "/=" would open a folder: "out/Глава" and " a.txt" give
    // "out/Глава a.txt".
    p += os::u8path(own);
    return p;
}

Placement place(const Options& x, const Guard& guard, const Desk& desk) {
    Placement r;
    const fs::path audio = os::u8path(x.audio);
    r.name = drop_extension(os::u8text(audio.filename()));
    const bool svc_given = x.svc && !x.svc->empty();
    const fs::path svc_dir = svc_given ? os::u8path(*x.svc) : fs::path();

    std::string out;
    // An empty --out counts as not given. The default lies beside the recording, and fs::absolute
    // gives a bare name a folder to lie in.
    if (x.out && !x.out->empty())
        out = *x.out;
    else
        out = os::u8text(fs::absolute(audio).parent_path() / os::u8path(r.name + " чистовик"));

    if (out.rfind(desktop::TOKEN, 0) == 0) {
        const std::string log = svc_given ? os::u8text(svc_dir / os::u8path("рабочий стол выбор.txt")) : "";
        const fs::path desk_dir = os::u8path(desk.where(log));
        std::string rest = out.substr(desktop::TOKEN.size());
        // A leading separator would make the rest an absolute path, and joining it would discard
        // the desktop folder.
        rest.erase(0, std::min(rest.find_first_not_of("/\\"), rest.size()));
        for (char& c : rest)
            if (c == '\\') c = '/';
        fs::path placed = desk_dir;
        size_t start = 0;
        for (;;) {
            size_t end = rest.find('/', start);
            placed /= os::u8path(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        os::create_directories(placed.parent_path());
        const fs::path top = desk_dir / os::u8path(rest.substr(0, rest.find('/')));
        // The topmost new item is remembered: the first folder if there is one, otherwise the
        // file, whose ".wav" is not yet in the name.
        desk.remember(rest.find('/') != std::string::npos ? os::u8text(top) : os::u8text(top) + ".wav");
        out = os::u8text(placed);
        if (svc_given) {
            os::create_directories(svc_dir);
            write_atomic(svc_dir / os::u8path("куда сохранено.txt"), out);
        }
        host::out("Сохраняю на рабочий стол: " + os::u8text(placed.parent_path()));
    }
    // The comparison is exact, so "x.WAV" becomes "x.WAV.wav". The size test keeps the subtraction
    // from wrapping on short names.
    if (out.size() < 4 || out.compare(out.size() - 4, 4, ".wav") != 0) out += ".wav";
    r.out = os::u8path(out);
    guard.check(r.out);
    r.base = os::u8path(out.substr(0, out.size() - 4));
    r.svc = svc_given ? svc_dir / r.base.filename() : r.base;
    // Checked before the service folder is made, so a wrong --out leaves no new folder. An
    // ordinary output folder is not created, unlike the desktop and service ones.
    check_folder(r.out.parent_path());
    if (svc_given) {
        os::create_directories(svc_dir);
        check_folder(svc_dir);
    }
    return r;
}

}  // namespace slv::pipeline
