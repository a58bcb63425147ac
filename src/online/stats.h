#pragma once
// Usage statistics: the events and reports the control panel queues in the
// statistics folder go to the statistics endpoint, each batch with a short
// description of the computer; events only with the user's consent, which
// the panel keeps in REAPER's extended-state file. Every operation returns
// one short Russian line for the panel.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "base/json.h"
#include "online/stats_transport.h"
#include "os/machine.h"

namespace slv::online::stats {

using json::Value;

inline constexpr std::size_t MAX_EVENTS = 2000;
inline constexpr std::size_t MAX_REPORTS = 50;
inline constexpr double GPU_CACHE_AGE = 604800;  // seconds
inline constexpr std::size_t GPU_NAME_MAX = 64;
inline constexpr int LOCK_TRIES = 30;
inline constexpr double LOCK_WAIT = 2;         // seconds after finding a live lock
inline constexpr double LOCK_ABANDONED = 120;  // seconds

// The built-in endpoint address: SLV_STATS_URL when the build defines it,
// else empty, and then only settings.toml's [stats] url gives one.
std::string URL();

// Where the statistics side lives and what it talks to. `real_context()` is
// the program's; tests replace parts of it.
struct Context {
    fs::path root;                      // installation folder: settings.toml
    fs::path dir;                       // the statistics folder
    fs::path home;                      // "~" of the consent file candidates
    std::optional<std::string> appdata; // the APPDATA variable
    std::string url;                    // the built-in endpoint address
    std::function<fs::file_time_type()> now;
    std::function<void(double)> sleep;  // seconds
    std::function<Reply(const std::string& url, const Value& body)> post;
    // The one-step move of the reports hand-over (replaces the target).
    std::function<void(const fs::path&, const fs::path&)> rename;
    // Machine probes.
    std::function<os::Platform()> platform;
    std::function<std::pair<std::string, std::string>()> win_env;  // memory digits, processor name
    std::function<std::string()> nvidia_smi;                       // the card query's output, "" without
    std::function<std::vector<std::string>()> adapters;            // display adapter names
};
Context real_context();

// Whether a JSON value is "set": not null, false, zero, "", [] or {}.
bool is_set(const Value* v);
// Splits a queue file at LF and CR LF only (never inside a JSON string);
// a line end at the very end gives no empty last line.
std::vector<std::string> queue_lines(std::string_view bytes);
// The card's name and memory from nvidia-smi's first line.
std::pair<std::string, Value> parse_smi(const std::string& out);
// The adapter to name: the first that is not a virtual, remote or basic one.
std::string pick_adapter(const std::vector<std::string>& names);
// Runs a short-lived program without a console window: its standard output,
// stripped, or "" on any failure.
std::string _run(const std::vector<std::string>& cmd, double timeout = 15);

class Stats {
public:
    explicit Stats(Context s = real_context());

    fs::path DIR() const { return s_.dir; }
    fs::path QUEUE() const { return s_.dir / "queue.jsonl"; }
    fs::path SENDING() const { return s_.dir / "queue.jsonl.sending"; }
    fs::path SENDING_NEW() const { return s_.dir / "queue.jsonl.sending.new"; }
    fs::path LATEST() const { return s_.dir / "latest.json"; }
    fs::path GPU() const { return s_.dir / "gpu.json"; }
    fs::path REPORTS() const { return s_.dir / "reports.jsonl"; }
    fs::path REPORTS_WORK() const { return s_.dir / "reports.jsonl.sending"; }
    fs::path LOCK() const { return s_.dir / "send.lock"; }

    // settings.toml of the installation folder; empty when it can't be used.
    toml::table _settings() const;
    // (installation id, none) or (none, the reason for the user).
    std::pair<std::optional<std::string>, std::optional<std::string>> _reaper_id() const;
    // The stored id, or a fresh random one.
    std::string _any_id() const;

    Value env(const toml::table* cfg = nullptr) const;
    Value gpu() const;
    std::pair<std::string, std::string> _win_env() const { return s_.win_env(); }
    std::string _sysctl(const std::string& name) const;

    std::string send();
    std::string _send(const std::string& url, const std::string& sid, const toml::table& cfg);
    std::string report();
    std::string check();
    int cli(const std::vector<std::string>& argv);

private:
    std::string endpoint(const toml::table& cfg) const;
    void take_reports();
    Context s_;
};

// The `--stats` side command.
int cli(const std::vector<std::string>& argv);

}  // namespace slv::online::stats
