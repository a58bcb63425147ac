// Processes on POSIX systems: /proc scans and the detached start.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "os/os.h"
#include "os/process.h"

extern char** environ;

namespace slv::os {

namespace {

bool same_name(std::string a, std::string b) {
    // The kernel keeps at most 15 bytes of a process name.
    if (b.size() > 15) b.resize(15);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

// The program file a name stands for, as execvp would find it.
std::string locate(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    for (auto& dir : search_dirs(getenv("PATH").value_or("/usr/local/bin:/usr/bin:/bin"))) {
        std::string cand = dir + "/" + name;
        if (::access(cand.c_str(), X_OK) == 0) return cand;
    }
    return {};
}

}  // namespace

bool program_running(const std::string& name) {
    std::error_code ec;
    fs::directory_iterator it("/proc", ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(it->path() / "comm");
        std::string comm;
        if (f && std::getline(f, comm) && same_name(comm, name)) return true;
    }
    return false;
}

fs::path own_executable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

bool start_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    // Everything the children need is prepared here: after fork only
    // async-signal-safe calls are made.
    const std::string prog = locate(argv[0]);
    if (prog.empty() || ::access(prog.c_str(), X_OK) != 0) return false;
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful
    // exec closes it.
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    pid_t mid = ::fork();
    if (mid < 0) {
        ::close(p[0]);
        ::close(p[1]);
        return false;
    }
    if (mid == 0) {
        ::close(p[0]);
        if (::setsid() < 0) ::_exit(1);
        pid_t g = ::fork();
        if (g < 0) ::_exit(1);
        if (g > 0) ::_exit(0);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2) ::close(null);
        }
        // Keep no descriptor of ours (the caller's pipes among them) open.
        if (p[1] > 3) ::close_range(3, unsigned(p[1]) - 1, 0);
        ::close_range(unsigned(p[1]) + 1, ~0U, 0);
        ::execve(prog.c_str(), cargv.data(), environ);
        int e = errno;
        ssize_t w = ::write(p[1], &e, sizeof e);
        (void)w;
        ::_exit(127);
    }
    ::close(p[1]);
    int st = 0;
    while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
    }
    bool ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    int e = 0;
    ssize_t r;
    while ((r = ::read(p[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(p[0]);
    return ok && r == 0;
}

std::optional<int> ansi_codepage() { return std::nullopt; }

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

bool process_alive(unsigned long pid) {
    if (pid == 0 || pid > 0x7fffffffUL) return true;
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace slv::os

#endif  // !_WIN32
