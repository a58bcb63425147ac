// The platform layer on Windows: processes, environment and folders.
#ifdef _WIN32

// Our headers first: windows.h defines CREATE_NO_WINDOW as a macro.
#include "os/os.h"
#include "os/line_sink.h"
#include "os/filetime.h"
#include "os/machine.h"
#include "os/process.h"
#include "os/wide.h"
#include "os/longpath.h"
#include "os/files.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

namespace slv::os {

using win::narrow;
using win::wide;

namespace {

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void close() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(int(GetLastError()), std::system_category(), what);
}

// A pipe whose end on our side is not inherited by the child.
void make_pipe(Handle& r, Handle& w, bool child_reads) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&r.h, &w.h, &sa, 0)) fail("CreatePipe");
    if (!SetHandleInformation(child_reads ? w.h : r.h, HANDLE_FLAG_INHERIT, 0)) fail("SetHandleInformation");
}

// One argument as CommandLineToArgvW reads it back: quoted when it is empty
// or holds blanks or quotes; backslashes doubled only before a quote.
void append_quoted(std::wstring& line, const std::wstring& a) {
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += a;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < a.size() && a[i] == L'\\') {
            ++i;
            ++slashes;
        }
        if (i == a.size()) {
            line.append(slashes * 2, L'\\');
            break;
        }
        if (a[i] == L'"') {
            line.append(slashes * 2 + 1, L'\\');
        } else {
            line.append(slashes, L'\\');
        }
        line += a[i];
    }
    line += L'"';
}

std::wstring upper(std::wstring s) {
    if (!s.empty()) CharUpperBuffW(s.data(), DWORD(s.size()));
    return s;
}

// The child's environment block: ours with the overrides, names compared
// without letter case, sorted as CreateProcessW expects.
std::wstring child_env(const RunOptions& opt) {
    struct Entry {
        std::wstring key, text;  // key: the upper-cased name
    };
    std::vector<Entry> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
            std::wstring kv = e;
            // "=C:=C:\dir" entries keep the current folder of each drive.
            size_t eq = kv.find(L'=', 1);
            if (eq == std::wstring::npos) continue;
            entries.push_back({upper(kv.substr(0, eq)), kv});
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [k, v] : opt.env) {
        std::wstring name = wide(k), key = upper(name);
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; }),
                      entries.end());
        if (v) entries.push_back({key, name + L"=" + wide(*v)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::wstring block;
    for (const auto& e : entries) {
        block += e.text;
        block += L'\0';
    }
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// What the pipe and process threads hand to the caller's thread, so that
// the line callbacks run where run() was called. Shared with the threads:
// a reader that cannot be stopped may outlive the call.
struct Channel {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<int, std::string>> chunks;  // stream (1 or 2), bytes
    int open = 2;                                    // readers still running
    bool ended = false;                              // the child has ended
    bool stop = false;                               // readers end before their next read
    Handle readers[2];                               // their threads, for cancelling a read
};

void read_pipe(std::shared_ptr<Channel> ch, std::shared_ptr<Handle> pipe, int stream) {
    {
        std::lock_guard<std::mutex> l(ch->m);
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &ch->readers[stream - 1].h, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
    }
    char buf[1 << 16];
    DWORD n = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> l(ch->m);
            if (ch->stop) break;
        }
        if (!ReadFile(pipe->h, buf, sizeof buf, &n, nullptr) || n == 0) break;
        std::lock_guard<std::mutex> l(ch->m);
        ch->chunks.emplace_back(stream, std::string(buf, n));
        ch->cv.notify_one();
    }
    std::lock_guard<std::mutex> l(ch->m);
    --ch->open;
    ch->cv.notify_one();
}

void wait_process(std::shared_ptr<Channel> ch, std::shared_ptr<Handle> process) {
    WaitForSingleObject(process->h, INFINITE);
    std::lock_guard<std::mutex> l(ch->m);
    ch->ended = true;
    ch->cv.notify_one();
}

// Bytes already in the pipe, read without waiting for more.
void take_waiting(const Handle& pipe, LineSink& sink) {
    char buf[1 << 16];
    DWORD avail = 0, n = 0;
    while (PeekNamedPipe(pipe.h, nullptr, 0, nullptr, &avail, nullptr) && avail > 0 &&
           ReadFile(pipe.h, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) && n > 0)
        sink.feed(std::string_view(buf, n));
}

void write_pipe(std::shared_ptr<Handle> pipe, std::string data) {
    size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0, want = DWORD(std::min<size_t>(data.size() - done, 1 << 20));
        if (!WriteFile(pipe->h, data.data() + done, want, &n, nullptr)) break;  // the child closed its input
        done += n;
    }
    pipe->close();
}

// Every child ends with us, also when we are killed: it runs in a job of
// ours that kills what it holds when its last handle, ours, closes. The
// handle is not inherited, so no child keeps the job open. (The detached
// hand-over is started by the management service, outside the job.) None
// when the system refuses a job: children then run as before.
HANDLE children_job() {
    static HANDLE job = [] {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        if (!j) return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION li{};
        li.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &li, sizeof li)) {
            CloseHandle(j);
            return HANDLE(nullptr);
        }
        return j;
    }();
    return job;
}

// Handles are inherited by every child started while they are open: pipes
// are made and handed over one run at a time.
std::mutex& start_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& opt) {
    if (argv.empty()) throw std::invalid_argument("run: empty argument list");
    std::wstring line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) line += L' ';
        append_quoted(line, wide(argv[i]));
    }
    // Searched on PATH here: left to CreateProcessW, the name would find a
    // program of that name in our own folder or the current one first.
    const auto program = which(argv[0]);
    if (!program) throw ProgramNotFound("Программа не найдена: " + argv[0]);
    const std::wstring app = fs::absolute(*program).wstring();
    std::wstring env = child_env(opt);
    std::wstring cwd = opt.cwd ? opt.cwd->wstring() : std::wstring();

    auto in_w = std::make_shared<Handle>(), out_r = std::make_shared<Handle>(), err_r = std::make_shared<Handle>();
    PROCESS_INFORMATION pi{};
    {
        std::lock_guard<std::mutex> l(start_lock());
        Handle in_r, out_w, err_w;
        make_pipe(in_r, *in_w, true);
        make_pipe(*out_r, out_w, false);
        make_pipe(*err_r, err_w, false);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in_r.h;
        si.hStdOutput = out_w.h;
        si.hStdError = err_w.h;
        // Suspended until it is in the job, so that nothing it starts escapes it.
        DWORD flags = DWORD(creation_flags(opt.creationflags)) | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
        if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                            opt.cwd ? cwd.c_str() : nullptr, &si, &pi)) {
            DWORD e = GetLastError();
            if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
                throw ProgramNotFound("Программа не найдена: " + argv[0]);
            throw std::system_error(int(e), std::system_category(), "CreateProcess " + argv[0]);
        }
    }
    auto process = std::make_shared<Handle>(pi.hProcess);
    Handle thread(pi.hThread);
    if (HANDLE job = children_job()) AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);

    auto ch = std::make_shared<Channel>();
    std::thread(read_pipe, ch, out_r, 1).detach();
    std::thread(read_pipe, ch, err_r, 2).detach();
    // The child's end, not the pipes' end, ends the run: a grandchild may
    // hold the pipes open long after.
    std::thread(wait_process, ch, process).detach();
    // A child that leaves its input unread must not hold us: the writer
    // ends when the child's end of the pipe closes.
    std::thread(write_pipe, in_w, opt.input.value_or("")).detach();

    RunResult res;
    LineSink so{&res.out, &opt.on_stdout_line, {}}, se{&res.err, &opt.on_stderr_line, {}};
    using clock = std::chrono::steady_clock;
    const auto deadline = opt.timeout ? clock::now() + std::chrono::duration_cast<clock::duration>(
                                                           std::chrono::duration<double>(*opt.timeout))
                                      : clock::time_point::max();
    std::unique_lock<std::mutex> l(ch->m);
    auto take_chunks = [&] {
        while (!ch->chunks.empty()) {
            auto [stream, bytes] = std::move(ch->chunks.front());
            ch->chunks.pop_front();
            l.unlock();
            (stream == 1 ? so : se).feed(bytes);
            l.lock();
        }
    };
    for (;;) {
        take_chunks();
        if (ch->ended) break;
        if (!opt.timeout || res.timed_out) {
            ch->cv.wait(l);
        } else if (ch->cv.wait_until(l, deadline) == std::cv_status::timeout && ch->chunks.empty() && !ch->ended) {
            TerminateProcess(process->h, 1);
            res.timed_out = true;
        }
    }
    // All the child wrote is in the pipes now. Readers still blocked wait for
    // a grandchild: they are stopped, and what is left is read here.
    ch->stop = true;
    while (ch->open > 0) {
        CancelIoEx(out_r->h, nullptr);
        CancelIoEx(err_r->h, nullptr);
        for (auto& t : ch->readers)
            if (t.h) CancelSynchronousIo(t.h);
        ch->cv.wait_for(l, std::chrono::milliseconds(20));
        take_chunks();
    }
    take_chunks();
    l.unlock();
    take_waiting(*out_r, so);
    take_waiting(*err_r, se);
    so.finish();
    se.finish();
    DWORD code = 1;
    GetExitCodeProcess(process->h, &code);
    res.status = int(code);
    return res;
}

std::vector<std::string> arguments(int argc, char** argv) {
    int n = 0;
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(narrow(w[i], wcslen(w[i])));
    LocalFree(w);
    return args;
}

void utf8_streams() { SetConsoleOutputCP(CP_UTF8); }

std::optional<std::string> getenv(const std::string& name) {
    const std::wstring n = wide(name);
    std::wstring buf(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD got = GetEnvironmentVariableW(n.c_str(), buf.data(), DWORD(buf.size()));
        if (got == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (got < buf.size()) return narrow(buf.data(), got);
        buf.resize(got);
    }
}

void setenv(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

void unsetenv(const std::string& name) { SetEnvironmentVariableW(wide(name).c_str(), nullptr); }

fs::path home() {
    if (auto h = getenv("USERPROFILE"); h && !h->empty()) return u8path(*h);
    auto drive = getenv("HOMEDRIVE"), path = getenv("HOMEPATH");
    if (drive && path && !path->empty()) return u8path(*drive + *path);
    return u8path(getenv("SystemDrive").value_or("C:") + "\\");
}

std::optional<fs::path> user_home(const std::string& name) {
    // As the shell's own expansion: the users' homes lie side by side.
    if (name.empty()) return home();
    fs::path h = home();
    if (u8text(h.filename()) == name) return h;
    return h.parent_path() / u8path(name);
}

fs::path tempdir() {
    if (auto chosen = tempdir_setting()) return *chosen;
    for (const char* v : {"TMPDIR", "TEMP", "TMP"})
        if (auto t = getenv(v); t && !t->empty()) return u8path(*t);
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return home();
    std::wstring t(buf, n);
    if (t.size() > 3 && t.back() == L'\\') t.pop_back();
    return fs::path(t);
}

TempFolder::TempFolder(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const fs::path base = tempdir();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id in the name lets a later run remove it once we are gone.
        char tag[32];
        std::snprintf(tag, sizeof tag, "-%lu-%08x", static_cast<unsigned long>(GetCurrentProcessId()),
                      unsigned(rd()) ^ (counter++ * 2654435761U));
        fs::path p = base / u8path(prefix + tag);
        if (CreateDirectoryW(win_name(p, LONG_FOLDER).c_str(), nullptr)) {
            path_ = p;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            throw fs::filesystem_error("cannot create a temporary folder", p,
                                       std::error_code(int(GetLastError()), std::system_category()));
        }
    }
    throw fs::filesystem_error("cannot create a temporary folder", base,
                               std::make_error_code(std::errc::file_exists));
}

TempFolder::~TempFolder() {
    std::error_code ec;
    os::remove_all(path_, ec);
}

// The file clock of the library keeps whole seconds here; the handle's own
// time has 100 ns steps.
std::int64_t modified_ns(const fs::path& p) {
    Handle h(CreateFileW(win_name(p).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILETIME t;
    if (h.h == INVALID_HANDLE_VALUE || !GetFileTime(h.h, nullptr, nullptr, &t))
        throw fs::filesystem_error("cannot read the modification time", p,
                                   std::error_code(int(GetLastError()), std::system_category()));
    const std::int64_t ticks = std::int64_t((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    return (ticks - 116444736000000000LL) * 100;  // 100 ns since 1601 to ns since 1970
}

std::optional<std::string> short_path_name(const std::string& p) {
    const std::wstring w = win_name(u8path(p));
    DWORD need = GetShortPathNameW(w.c_str(), nullptr, 0);
    if (need == 0) return std::nullopt;
    std::wstring buf(need, L'\0');
    DWORD got = GetShortPathNameW(w.c_str(), buf.data(), need);
    if (got == 0 || got >= need) return std::nullopt;
    buf.resize(got);
    // The short name is for programs that take no long form: given back
    // without the verbatim prefix the long form asked for.
    if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) buf = L"\\\\" + buf.substr(8);
    else if (buf.rfind(L"\\\\?\\", 0) == 0) buf = buf.substr(4);
    return narrow(buf);
}

}  // namespace slv::os

#endif  // _WIN32
