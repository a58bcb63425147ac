// The platform layer on POSIX systems.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <system_error>

#include "os/filetime.h"
#include "os/os.h"
#include "os/process.h"
#include "os/line_sink.h"

extern char** environ;

namespace slv::os {

namespace {

// Owns one descriptor. close() resets it to -1, so closing early and again in the destructor is
// harmless, and the poll loop in run can tell a finished stream by the negative value.
struct Fd {
    int fd = -1;
    ~Fd() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

void make_pipe(Fd& r, Fd& w) {
    int p[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. A child holding the write end
    // of its own input would never see that input end.
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    r.fd = p[0];
    w.fd = p[1];
}

// Builds the child's "NAME=value" list from our environment with opt.env laid over it. An override
// with a value sets the name, one without removes it; entries lacking "=" are dropped.
std::vector<std::string> child_env(const RunOptions& opt) {
    std::map<std::string, std::string> env;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        std::string k = kv.substr(0, eq);
        if (!env.count(k)) order.push_back(k);
        env[k] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : opt.env) {
        if (v) {
            if (!env.count(k)) order.push_back(k);
            env[k] = *v;
        } else {
            env.erase(k);
        }
    }
    std::vector<std::string> out;
    // Removed names are still listed in order, so each is checked against the map before it is
    // written out.
    for (auto& k : order)
        if (env.count(k)) out.push_back(k + "=" + env[k]);
    return out;
}

// Finds the program on the PATH the child will see, as a shell-less exec does.
std::string find_program(const std::string& name, const std::vector<std::string>& env) {
    if (name.find('/') != std::string::npos) return name;
    // Used only when the child's environment has no PATH at all. A PATH that is set but empty
    // replaces it and gives no folders to search.
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (auto& kv : env)
        if (kv.rfind("PATH=", 0) == 0) path = kv.substr(5);
    for (auto& dir : search_dirs(path)) {
        std::string cand = dir + "/" + name;
        if (::access(cand.c_str(), X_OK) == 0) return cand;
    }
    return {};
}

}  // namespace

// Starts the program with three pipes, then serves all of them from one poll loop on the calling
// thread, so the line callbacks run there too. Failures to start are thrown; once the program
// runs, its end is told through status and timed_out.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opt) {
    if (argv.empty()) throw std::invalid_argument("run: empty argument list");
    // A child that exits without reading its input must give EPIPE on our
    // write, not end our process. Children get the default back (below).
    static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)sigpipe_ignored;
    auto env = child_env(opt);
    std::string prog = find_program(argv[0], env);
    if (prog.empty() || ::access(prog.c_str(), X_OK) != 0)
        throw ProgramNotFound("Программа не найдена: " + argv[0]);

    Fd in_r, in_w, out_r, out_w, err_r, err_w;
    make_pipe(in_r, in_w);
    make_pipe(out_r, out_w);
    make_pipe(err_r, err_w);

    // The pointer arrays are built before vfork because the child must not allocate in memory it
    // shares with us. They point into argv and env, which have to stay unchanged until the exec.
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    const char* cwd = opt.cwd ? opt.cwd->c_str() : nullptr;
    // The index is the descriptor number the child will see: 0 input, 1 output, 2 errors.
    const int fds[3] = {in_r.fd, out_w.fd, err_w.fd};

    // The child must end with us, also when we are killed: the kernel sends
    // it SIGKILL when the thread that started it ends (this one, which waits
    // for it below). vfork, not fork: a copy of a process holding the model
    // costs tens of milliseconds a start. Until it execs, the child shares
    // our memory and makes system calls only; signals stay blocked meanwhile
    // so that no handler of ours runs in it.
    const pid_t parent = ::getpid();
    // The mask in old is put back twice: by the child just before execve, because a signal mask
    // survives exec, and by the parent once vfork returns.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    // The child writes these two in the shared memory. The parent resumes only after the child has
    // called execve or _exit, so it reads final values; volatile makes it read them from memory.
    volatile int child_errno = 0;
    volatile bool exec_failed = false;
    const pid_t pid = ::vfork();
    if (pid == 0) {
        // A parent gone before the request took effect is seen here.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
        for (int k = 0; k < 3; ++k) {
            // dup2 onto the same number does nothing and would leave close-on-exec set, so a
            // descriptor already in place has that flag cleared instead. A real dup2 copy starts
            // without the flag.
            const int r = fds[k] == k ? ::fcntl(k, F_SETFD, 0) : ::dup2(fds[k], k);
            if (r < 0) {
                child_errno = errno;
                ::_exit(127);
            }
        }
        if (cwd && ::chdir(cwd) != 0) {
            child_errno = errno;
            ::_exit(127);
        }
        // SIGPIPE is ignored here; the child gets the default back.
        struct sigaction dfl {};
        // Handlers are reset by exec but an ignored signal stays ignored, hence the explicit
        // default.
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        ::execve(prog.c_str(), cargv.data(), cenv.data());
        child_errno = errno;
        exec_failed = true;
        ::_exit(127);
    }
    // Saved at once, as the mask call that follows may change errno.
    const int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) throw std::system_error(fork_errno, std::generic_category(), "spawn " + argv[0]);
    if (child_errno) {
        int st = 0;
        // The child has already exited here; waiting for it keeps it from staying behind as a
        // zombie.
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        // ENOENT counts as a missing program only when it came from execve. A missing working
        // folder gives the same code from chdir and is thrown as a system error.
        if (exec_failed && child_errno == ENOENT) throw ProgramNotFound("Программа не найдена: " + argv[0]);
        throw std::system_error(child_errno, std::generic_category(), "spawn " + argv[0]);
    }
    // Our copies of the child's ends must go before the loop: while we held a write end ourselves,
    // the output pipes would never report their end.
    in_r.close();
    out_w.close();
    err_w.close();

    RunResult res;
    LineSink so{&res.out, &opt.on_stdout_line, {}}, se{&res.err, &opt.on_stderr_line, {}};
    const std::string input = opt.input.value_or("");
    size_t written = 0;
    // Without input the child sees the end of its input at once. With input the pipe is
    // non-blocking, because a blocking write of a large text could stall us while the child waits
    // for its output to be read.
    if (input.empty()) in_w.close();
    else ::fcntl(in_w.fd, F_SETFL, O_NONBLOCK);

    using clock = std::chrono::steady_clock;
    auto deadline = opt.timeout ? clock::now() + std::chrono::duration_cast<clock::duration>(
                                                      std::chrono::duration<double>(*opt.timeout))
                                : clock::time_point::max();
    bool killed = false;
    char buf[1 << 16];
    // The loop lasts until both output pipes are closed by everyone who holds them, or until the
    // timeout. A grandchild that inherited them keeps it going after the child's exit.
    while (out_r.fd >= 0 || err_r.fd >= 0) {
        pollfd fds[3];
        int n = 0;
        // Only open descriptors are listed, so a position in this array does not identify a
        // stream; the code below compares descriptor values.
        if (out_r.fd >= 0) fds[n++] = {out_r.fd, POLLIN, 0};
        if (err_r.fd >= 0) fds[n++] = {err_r.fd, POLLIN, 0};
        if (in_w.fd >= 0) fds[n++] = {in_w.fd, POLLOUT, 0};
        int wait_ms = -1;
        if (opt.timeout) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            // Capped to fit poll's int: 1 << 30 ms is about 12 days. Waking early is harmless, as
            // the clock is checked before the child is killed.
            wait_ms = left < 0 ? 0 : int(std::min<long long>(left, 1 << 30));
        }
        int pr = ::poll(fds, n, wait_ms);
        if (pr < 0 && errno == EINTR) continue;
        if (pr == 0 && opt.timeout && clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        for (int k = 0; k < n; ++k) {
            if (!fds[k].revents) continue;
            if (fds[k].fd == in_w.fd) {
                ssize_t w = ::write(in_w.fd, input.data() + written, input.size() - written);
                if (w > 0) written += size_t(w);
                // EAGAIN leaves the rest for the next round. After another error, such as EPIPE
                // from a child that closed its input, the rest is counted as written so that the
                // pipe gets closed.
                if (w < 0 && errno != EAGAIN) written = input.size();
                if (written >= input.size()) in_w.close();
                continue;
            }
            ssize_t r = ::read(fds[k].fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            bool is_out = fds[k].fd == out_r.fd;
            // Zero is the end of the stream; a read error ends it the same way.
            if (r <= 0) {
                (is_out ? out_r : err_r).close();
            } else {
                (is_out ? so : se).feed(std::string_view(buf, size_t(r)));
            }
        }
    }
    // The input may still be open after a kill, or when the child closed its outputs first. A
    // child reading to the end of its input would otherwise keep waitpid waiting.
    in_w.close();
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // Hands over a last line that had no newline.
    so.finish();
    se.finish();
    res.timed_out = killed;
    // An exit code is passed on as it is; death by a signal becomes 128 plus its number, as shells
    // report it, so SIGKILL (9) gives 137.
    if (WIFEXITED(st)) res.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) res.status = 128 + WTERMSIG(st);
    return res;
}

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void utf8_streams() {}

std::optional<std::string> getenv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

void setenv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unsetenv(const std::string& name) { ::unsetenv(name.c_str()); }

fs::path home() {
    if (auto h = getenv("HOME"); h && !h->empty()) return *h;
    return "/";
}

std::optional<fs::path> user_home(const std::string& name) {
    if (name.empty()) return home();
    std::vector<char> buf(16384);
    passwd pw{}, *found = nullptr;
    // getpwnam_r returns 0 for an unknown user too and leaves found null, so both are checked. An
    // entry too long for the buffer is an error and also gives nullopt.
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return std::nullopt;
    return fs::path(pw.pw_dir);
}

fs::path tempdir() {
    // The program's own setting goes before the environment variables; a variable set to an empty
    // string counts as unset.
    if (auto chosen = tempdir_setting()) return *chosen;
    for (const char* v : {"TMPDIR", "TEMP", "TMP"})
        if (auto t = getenv(v); t && !t->empty()) return *t;
    return "/tmp";
}

TempFolder::TempFolder(const std::string& prefix) {
    // The process id in the name lets a later run remove it once we are gone.
    std::string tmpl = (tempdir() / (prefix + "-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy; the final
    // name is read back from it.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw fs::filesystem_error("cannot create a temporary folder", tmpl,
                                   std::error_code(errno, std::generic_category()));
    path_ = buf.data();
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

std::int64_t modified_ns(const fs::path& p) {
    // The file clock's epoch is the library's choice, so the time is converted to the system
    // clock, which counts from 1970.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::file_clock::to_sys(fs::last_write_time(p)).time_since_epoch())
        .count();
}

std::optional<std::string> short_path_name(const std::string&) { return std::nullopt; }

}  // namespace slv::os

#endif  // !_WIN32
