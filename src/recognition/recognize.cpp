/*
 * Turns a recording into the words of two recognisers, the main model and, when asked for,
 * whisper-cli. Each result is cached as JSON under a digest of the recording's bytes, and the
 * sound is converted only when a needed result is not cached. A failure of the main check reaches
 * the caller, while the expected failures of the second one are reported and the run goes on
 * without its words.
 */
#include "recognition/recognize.h"

// The plain digest routines keep the library uninitialised: its per-thread
// state must not exist in both link namespaces of a process that has the
// recogniser's engine loaded.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <list>
#include <system_error>
#include <tuple>
#include <typeinfo>

#include "base/files.h"
#include "base/jsonfile.h"
#include "base/py.h"
#include "base/utf.h"
#include "host/out.h"
#include "host/winpath.h"
#include "os/files.h"
#include "os/longpath.h"
#include "os/os.h"
#include "recognition/device.h"
#include "recognition/giga.h"
#include "recognition/whisper_clean.h"
#include "text/consts.h"

namespace slv::recognition {

namespace {

using Clock = std::chrono::steady_clock;
// The steady clock does not jump when the system time is changed.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void say(const std::string& line) { host::out(line, true); }

constexpr size_t BLOCK = 1048576;

void convert(const fs::path& path, const fs::path& wav) {
    os::RunOptions o;
    std::string said;  // ffmpeg's own lines, to tell the narrator what went wrong
    o.on_stderr_line = [&](std::string_view l) {
        host::err(l);
        // Collecting stops once 64 KiB are held, so a flood of messages cannot fill the memory;
        // the lines still go to host::err.
        if (said.size() < 65536) said.append(l).append("\n");
    };
    o.on_stdout_line = [](std::string_view l) { host::out(l); };
    os::RunResult r = os::run({"ffmpeg", "-loglevel", "error", "-y", "-i", os::u8text(path), "-ar", "16000", "-ac", "1",
                               "-c:a", "pcm_s16le", os::u8text(wav)},
                              o);
    const std::string name = "«" + os::u8text(path) + "»";
    // The exit status does not name the cause, so the system's own wording of the error is looked
    // for in what ffmpeg printed.
    auto says = [&](int err) { return said.find(std::strerror(err)) != std::string::npos; };
    bool full = says(ENOSPC) || says(EFBIG);
#ifdef EDQUOT
    // EDQUOT, a used-up disk quota, is not defined on every platform.
    full = full || says(EDQUOT);
#endif
    // ffmpeg may end with status 0 when only its last write failed: the
    // copy is cut short all the same.
    if (r.status == 0 && !full) return;
    // Comes before the test for the output file, because a full disk can leave a cut file or none.
    // The WAV lies in a temporary folder of its own, so the parent's parent is the folder named to
    // the user.
    if (full)
        throw ConvertFailed("Не удалось преобразовать запись " + name + ": во временной папке «" +
                            os::u8text(wav.parent_path().parent_path()) +
                            "» не хватило места. Освободите место на этом диске или укажите другую папку параметром --tmp.");
    // ffmpeg makes its output only once it has read the input: without it,
    // the recording could not be opened as sound.
    std::error_code ec;
    if (!os::exists(wav, ec)) {
        if (says(EACCES))
            throw ConvertFailed("Не удалось прочитать запись " + name + ": " +
                                system_reason(std::make_error_code(std::errc::permission_denied)) + ".");
        throw ConvertFailed("Запись " + name + " — не звуковой файл, или её формат не распознан: выберите файл записи.");
    }
    throw ConvertFailed("Не удалось преобразовать запись " + name + " (код " + std::to_string(r.status) + ").");
}

// The percentage of a "progress = N%" line. A number above 100 is no real
// progress (and may not fit any integer): such a line is passed over.
std::optional<int> progress_of(std::string_view line) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    // The word may occur more than once in a line: an occurrence that does not fit the pattern is
    // skipped and the search goes on behind it.
    for (size_t p = line.find("progress"); p != std::string_view::npos; p = line.find("progress", p + 1)) {
        size_t i = p + 8;
        while (i < line.size() && space(line[i])) ++i;
        if (i >= line.size() || line[i] != '=') continue;
        ++i;
        while (i < line.size() && space(line[i])) ++i;
        size_t d = i;
        while (d < line.size() && line[d] >= '0' && line[d] <= '9') ++d;
        if (d == i || d >= line.size() || line[d] != '%') continue;
        while (i + 1 < d && line[i] == '0') ++i;
        // Leading zeros are already skipped except for a last digit, so "007%" gives 7 and "000%"
        // gives 0. With at most three digits left the conversion cannot overflow.
        if (d - i > 3) continue;
        int v = int(py::to_int(line.substr(i, d - i)));
        if (v > 100) continue;
        return v;
    }
    return std::nullopt;
}

// Python's truth of a parsed value.
bool truthy(const json::Value& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    // Arrays and objects are left, and empty ones count as false.
    return !v.empty();
}

// Returns a reference into obj, which must outlive it. A wrong kind and a missing key throw
// different types, both of which quiet_failure accepts.
const json::Value& key(const json::Value& obj, const char* k) {
    if (!obj.is_object()) throw TypeError(std::string("не тот вид данных вокруг «") + k + "»");
    auto it = obj.find(k);
    if (it == obj.end()) throw KeyError(std::string("'") + k + "'");
    return *it;
}

// Milliseconds to seconds: 1250 gives 1.25.
double offset(const json::Value& offsets, const char* k) {
    const json::Value& v = key(offsets, k);
    if (!v.is_number()) throw TypeError(std::string("«") + k + "» не число");
    return v.get<double>() / 1000;
}

std::vector<Word> segments(const json::Value& J) {
    const json::Value& list = key(J, "transcription");
    if (!list.is_array()) throw TypeError("«transcription» не список");
    std::vector<Word> W;
    for (const json::Value& s : list) {
        const json::Value& t = key(s, "text");
        if (!t.is_string()) throw TypeError("«text» не строка");
        std::string text = to_utf8(py::strip(from_utf8_lossy(t.get<std::string>())));
        // Blank segments are dropped before their offsets are looked up, so one without offsets
        // does no harm.
        if (text.empty()) continue;
        const json::Value& off = key(s, "offsets");
        const double from = offset(off, "from"), to = offset(off, "to");
        W.push_back({std::move(text), from, to});
    }
    return W;
}

// The failures that end the second check quietly: the system's, the
// program's status, a missing key, a wrong kind, and the sound-file
// library's.
bool quiet_failure(const std::exception& e) {
    // dynamic_cast also accepts derived classes, while typeid at the end matches plain Error
    // alone: other classes derived from it are not quiet.
    return dynamic_cast<const std::system_error*>(&e) || dynamic_cast<const os::ProgramNotFound*>(&e) ||
           dynamic_cast<const WhisperFailed*>(&e) || dynamic_cast<const KeyError*>(&e) ||
           dynamic_cast<const TypeError*>(&e) || typeid(e) == typeid(Error);
}

std::optional<std::vector<Word>> second_check(const fs::path& wav, const fs::path& td, const fs::path& wf) {
    say("Вторая проверка речи...");
    try {
        json::Value J;
        Clock::time_point t;
        // The first attempt runs where whisper_args chooses. The second asks it for the processor
        // and is reached only when the first failed in another mode.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const fs::path sample = _sample(wav, td);
            const device::WhisperArgs a = device::whisper_args(sample, attempt == 1);
            std::string line = "Вторая проверка считается на " + device::name_of(a.mode);
            // Relies on the thread count being the last extra argument in every mode but "gpu".
            if (a.mode != "gpu") line += " (" + a.why + ", потоков: " + a.extra.back() + ")";
            say(line);
            t = Clock::now();
            // A segment length of 1 together with -sow splits the output at words, so each segment
            // is about one word. -of takes a path without extension: whisper-cli adds ".json",
            // which gives the wh.json read below.
            std::vector<std::string> cmd = {
                "whisper-cli", "-m",  host::winpath::native(os::u8text(device::whisper_model())),
                "-l",          "ru",  "-ml",
                "1",           "-sow", "-oj",
                "-of",         os::u8text(os::u8path(host::winpath::native(os::u8text(td))) / "wh"),
                "-pp",         "-f",  host::winpath::native(os::u8text(wav))};
            cmd.insert(cmd.end(), a.extra.begin(), a.extra.end());
            os::RunOptions o;
            // The words come from the JSON file, so the text on standard output is dropped; -pp
            // prints the progress lines that are looked for on standard error.
            o.on_stdout_line = [](std::string_view) {};
            o.on_stderr_line = [](std::string_view l) {
                if (auto p = progress_of(to_utf8(from_utf8_lossy(l)))) host::progress(*p / 100.0);
            };
            const int status = os::run(cmd, o).status;
            std::optional<json::Value> got = text::load_json(td / "wh.json");
            // Status 0 alone is not enough: the file must also parse and hold something.
            if (status == 0 && got && truthy(*got)) {
                J = std::move(*got);
                break;
            }
            // Caught at the end of this function, where it becomes a message and an empty result.
            if (a.mode == "cpu" || attempt == 1) throw WhisperFailed("код " + std::to_string(status));
            say("Вторая проверка на видеокарте не получилась (код " + std::to_string(status) +
                "), считаю на процессоре");
        }
        // Throws on an unexpected layout before anything is saved, so such output never reaches
        // the cache.
        std::vector<Word> W0 = segments(J);
        text::save_json(wf, words_to_json(W0));
        // t is reset at each attempt, so the time covers only the one that succeeded.
        say("Время: вторая проверка " + py::fixed(since(t), 0) + " с");
        return W0;
    } catch (const std::exception& e) {
        // Anything else, such as std::bad_alloc, goes on to the caller.
        if (!quiet_failure(e)) throw;
        say(std::string("Вторая проверка речи не получилась (") + e.what() + "), продолжаю без неё");
        return std::nullopt;
    }
}

}  // namespace

// Each word is a list of three, as in ["да", 1.2, 1.45]; words_from_json expects exactly this
// shape.
json::Value words_to_json(const std::vector<Word>& w) {
    json::Value a = json::Value::array();
    for (const Word& x : w) a.push_back(json::Value::array({x.text, x.start, x.end}));
    return a;
}

std::optional<std::vector<Word>> words_from_json(const json::Value& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<Word> w;
    for (const json::Value& r : v) {
        // The size is tested before the elements are indexed. One bad record rejects the list, and
        // recognize then treats the cache as absent.
        if (!r.is_array() || r.size() != 3 || !r[0].is_string() || !r[1].is_number() || !r[2].is_number())
            return std::nullopt;
        w.push_back({r[0].get<std::string>(), r[1].get<double>(), r[2].get<double>()});
    }
    return w;
}

Recognized recognize(const fs::path& path, const fs::path& cache, bool whisper) {
    os::create_directories(cache);
    const std::string h = fingerprint(path);
    // Two files under one digest: a second check asked for later does not repeat the main one.
    const fs::path gf = cache / (h + ".gigaam.json"), wf = cache / (h + ".whisper.json");
    os::TempFolder tmp;
    const fs::path td = tmp.path(), wav = td / "a.wav";
    // A cache that is not a list of word records counts as absent.
    auto cached = [](const fs::path& f) -> std::optional<std::vector<Word>> {
        auto v = text::load_json(f);
        return v ? words_from_json(*v) : std::nullopt;
    };
    std::optional<std::vector<Word>> G0 = cached(gf), W0;
    if (whisper) W0 = cached(wf);
    // One conversion serves both checks, and with everything cached ffmpeg is not run at all.
    if (!G0 || (whisper && !W0)) convert(path, wav);
    if (!G0) {
        const auto t = Clock::now();
        G0 = _giga(_giga_model(_sample(wav, td)), wav, td, true);
        // Saved before the second check starts, so a failure there does not cost the main result.
        text::save_json(gf, words_to_json(*G0));
        say("Время: основная проверка " + py::fixed(since(t), 0) + " с");
    }
    // second_check writes its own cache file only on success, so after a failure the next run
    // tries again.
    if (whisper && !W0) W0 = second_check(wav, td, wf);
    return {std::move(*G0), clean_whisper(W0)};
}

std::string fingerprint(const fs::path& path) {
    const auto size = os::file_size(path);
    // The epoch of the file clock depends on the platform; to_sys brings the time to the Unix
    // epoch.
    const auto mtime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::file_clock::to_sys(os::last_write_time(path)).time_since_epoch())
                           .count();
    return _fingerprint(os::u8text(fs::absolute(path)), size, mtime);
}

// The first 8 bytes of the SHA-1 of the content, as 16 hex digits. Path, size and time only key
// the memo and do not enter the digest, so a renamed copy finds the same cache files.
std::string _fingerprint(const std::string& path, std::uintmax_t size, std::int64_t mtime) {
    using Key = std::tuple<std::string, std::uintmax_t, std::int64_t>;
    static std::list<std::pair<Key, std::string>> memo;  // most recent first
    const Key k{path, size, mtime};
    for (auto it = memo.begin(); it != memo.end(); ++it)
        if (it->first == k) {
            // splice relinks the node without copying it, so `it` stays valid for the return
            // below.
            memo.splice(memo.begin(), memo, it);
            return it->second;
        }
    std::ifstream f(os::long_path(os::u8path(path)), std::ios::binary);
    // The stream need not set errno, so a zero is replaced by "no such file".
    if (!f) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path);
    SHA_CTX md;
    SHA1_Init(&md);
    std::vector<char> buf(BLOCK);
    while (f) {
        f.read(buf.data(), std::streamsize(buf.size()));
        // The last block is usually short: the read then fails, yet gcount still tells how many
        // bytes came. A file of 2500000 bytes gives two full blocks and 402848 bytes.
        if (f.gcount() > 0) SHA1_Update(&md, buf.data(), size_t(f.gcount()));
    }
    // The loop ends on any failure. Only the end of the file means all was read; otherwise the
    // digest of a part would be remembered for the whole.
    if (!f.eof()) throw std::system_error(EIO, std::generic_category(), path);
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1_Final(d, &md);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // High half of the byte first: 0x3f becomes "3f".
    for (unsigned i = 0; i < 8; ++i) out += {hex[d[i] >> 4], hex[d[i] & 15]};
    memo.emplace_front(k, out);
    // Each miss adds one entry, so dropping the least recently used one keeps the limit.
    if (memo.size() > text::FINGERPRINT_MEMO) memo.pop_back();
    return out;
}

}  // namespace slv::recognition
