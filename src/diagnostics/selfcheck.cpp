/*
 * Finds out whether the program can work on this computer and puts the answer into words for the
 * user. SelfCheck::run() goes through the book import, the model files, a trial load, PDF and
 * whisper in that order. A failure in the first three stops the run and its code picks a sentence
 * from REASON, while PDF and whisper can only lower the verdict to a warning. The costly trial
 * load is remembered in a memo, which lets later automatic runs skip it. SelfCheck::cli() turns
 * arguments into a run, saves the result and returns the exit code.
 */
#include "diagnostics/selfcheck.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <cmath>
#include <new>
#include <numbers>

#include <sentencepiece_processor.h>

#include "base/filecheck.h"
#include "base/files.h"
#include "base/py.h"
#include "base/utf.h"
#include "base/zip.h"
#include "book/book.h"
#include "host/out.h"
#include "host/winpath.h"
#include "online/update.h"
#include "os/machine.h"
#include "os/longpath.h"
#include "os/os.h"
#include "pdf/mupdf.h"
#include "recognition/gigaam.h"
#include "os/files.h"

namespace slv::diagnostics::selfcheck {

// The second paragraph must keep the word "собака": _book() searches for it in what the importer
// returns.
const std::vector<std::string> TEXT = {
    "Каштанка",
    "Молодая рыжая собака — помесь такса с дворняжкой — очень похожая мордой на лисицу, бегала взад и вперёд по "
    "тротуару.",
};

// Keyed by the full failure code or by its part before the first underscore. The "load" row must
// stay, as run() falls back on it for a code without a row and dereferences the result.
const std::vector<std::pair<std::string, std::string>> REASON = {
    {"book", "Селварин не может открыть текст книги на этом компьютере. Пока можно попробовать книгу в другом формате "
             "(PDF или DOCX)."},
    {"model_missing", "Не найдена модель распознавания речи. Запустите установку Селварина ещё раз: она докачает "
                      "модель, записи и настройки не пострадают."},
    {"model_read", "Модель распознавания речи на месте, но не читается. Помочь может повторная установка Селварина: "
                   "записи и настройки не пострадают."},
    {"load", "Модель распознавания речи не запускается. Помочь может повторная установка Селварина: записи и "
             "настройки не пострадают."},
    {"core", "Программа Селварина запускается не полностью: часть её файлов не загружается. Помочь может повторная "
             "установка Селварина: записи и настройки не пострадают."},
    {"memory", "Компьютеру не хватает оперативной памяти, чтобы запустить распознавание. Закройте другие программы "
               "(браузер, мессенджеры) и откройте REAPER заново."},
};

// Needs a row for each name that _pdf() and _whisper() return first, since run() dereferences the
// lookup directly.
const std::vector<std::pair<std::string, std::string>> WARN = {
    {"pdf", "Книги в PDF на этом компьютере не открываются: возьмите книгу в DOCX, FB2 или EPUB."},
    {"whisper", "Вторая проверка речи не найдена: проверка работает, но может пропустить часть оговорок. Повторная "
                "установка Селварина вернёт её."},
};

namespace {

// Returns a pointer into the table, or null for an unknown key.
const std::string* lookup(const std::vector<std::pair<std::string, std::string>>& table, const std::string& key) {
    for (const auto& [k, v] : table)
        if (k == key) return &v;
    return nullptr;
}

// XML names that a reader compares letter by letter; nothing is fetched from them.
const char* const NS_TYPES = "http://schemas.openxmlformats.org/package/2006/content-types";
const char* const NS_RELS = "http://schemas.openxmlformats.org/package/2006/relationships";
const char* const REL_DOC = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
const char* const NS_W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char* const XML_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The least a DOCX needs: the content types, the root relationship that leads to the document, and
// the document. TEXT goes in without XML escaping, so it must not contain "<" or "&".
std::vector<std::pair<std::string, std::string>> docx_members() {
    std::string body;
    for (const auto& p : TEXT) body += "<w:p><w:r><w:t>" + p + "</w:t></w:r></w:p>";
    return {
        {"[Content_Types].xml",
         std::string(XML_DECL) + "<Types xmlns=\"" + NS_TYPES +
             "\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
        {"_rels/.rels", std::string(XML_DECL) + "<Relationships xmlns=\"" + NS_RELS +
                            "\"><Relationship Id=\"rId1\" Type=\"" + REL_DOC +
                            "\" Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml",
         std::string(XML_DECL) + "<w:document xmlns:w=\"" + NS_W + "\"><w:body>" + body + "</w:body></w:document>"},
    };
}

// Fractions of a second are dropped, rounding down.
std::int64_t whole_seconds(fs::file_time_type t) {
    auto sys = fs::file_time_type::clock::to_sys(t);
    return std::chrono::floor<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// Tells a replaced file without reading it: a file "x" of 10 bytes gives "x:10:1766745600". Size
// and time together form the mark, so a change in either makes a new one.
std::string signature(const fs::path& p) {
    return p.filename().string() + ":" + std::to_string(os::file_size(p)) + ":" +
           std::to_string(whole_seconds(os::last_write_time(p)));
}

void tokenizer(const fs::path& p) {
    sentencepiece::SentencePieceProcessor sp;
    auto status = host::winpath::load(sp, p.string());
    if (!status.ok()) throw std::runtime_error(status.ToString());
    // A file that loads but holds no pieces counts as unreadable too.
    if (sp.GetPieceSize() <= 0) throw std::runtime_error("пустой токенизатор");
}

// The one-second test tone, 16-bit PCM.
void write_tone(const fs::path& p) {
    // 16000 samples at 16000 a second make one second, here a 300 Hz sine at a tenth of full
    // scale.
    std::vector<float> s(16000);
    for (size_t n = 0; n < s.size(); ++n) s[n] = float(0.1 * std::sin(2 * std::numbers::pi * 300 * double(n) / 16000.0));
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
#ifdef _WIN32
    SNDFILE* f = sf_wchar_open(os::win_name(p).c_str(), SFM_WRITE, &info);
#else
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
#endif
    // With no handle to ask, a null argument makes libsndfile report the error of the failed open.
    if (!f) throw std::filesystem::filesystem_error(sf_strerror(nullptr), p, std::make_error_code(std::errc::io_error));
    sf_count_t n = sf_writef_float(f, s.data(), sf_count_t(s.size()));
    // Closed before the checks, so the handle is released on failure too. Its result counts, as
    // closing can still write data.
    int rc = sf_close(f);
    if (n != sf_count_t(s.size()) || rc != 0)
        throw std::filesystem::filesystem_error("cannot write the test tone", p, std::make_error_code(std::errc::io_error));
}

std::string tail_chars(const std::string& s, size_t n) {
    // Cut by characters and not by bytes, so a Cyrillic letter is never split in half.
    ustr u = from_utf8_lossy(s);
    if (u.size() > n) u = u.substr(u.size() - n);
    return to_utf8(u);
}

// The text after the first "--from" that is not the last argument.
std::string origin_of(const std::vector<std::string>& args) {
    // Written as i + 1 < size so that an empty list doesn't wrap around, as size() - 1 would.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--from") return args[i + 1];
    return "panel";
}

}  // namespace

Frame frame(const SourceLocation& at) {
    // The compiler names the function with its signature: keep the bare name.
    std::string f = at.function_name();
    // The arguments go first, so that spaces and colons in their types can't mislead the two
    // searches from the right. "void a::b::load(const x::y& z)" becomes "void a::b::load", then
    // "a::b::load", then "load".
    f = f.substr(0, f.find('('));
    if (size_t sp = f.rfind(' '); sp != std::string::npos) f = f.substr(sp + 1);
    if (size_t q = f.rfind("::"); q != std::string::npos) f = f.substr(q + 2);
    return {at.file_name(), int(at.line()), f};
}

// The base class copies the code before the member takes it by move; bases are initialised first.
// exc stays empty when a check itself gave the verdict and nothing was thrown.
Fail::Fail(std::string code, std::string step, std::exception_ptr exc, std::vector<Frame> frames)
    : Error(code), code(std::move(code)), step(std::move(step)), exc(std::move(exc)), frames(std::move(frames)) {}

// Ordered from the outside in, like a traceback. The place of the throw is known only for a
// ComponentError, which carries it; other exceptions yield the outer frame alone.
std::vector<Frame> frames_of(const std::exception& e, const Frame& outer) {
    std::vector<Frame> out{outer};
    if (auto* c = dynamic_cast<const ComponentError*>(&e)) out.push_back(frame(c->where));
    return out;
}

// Picks the deepest frame that lies in a .cpp file outside site-packages, and failing that the
// deepest of all. Frames "a.cpp:10 f" and "b.h:5 g" give "a.cpp:10 f". An empty list gives an
// empty string.
std::string _where(const std::vector<Frame>& tb) {
    std::string best, last;
    for (const Frame& f : tb) {
        std::string file = f.file.empty() ? "?" : os::u8text(os::u8path(f.file).filename());
        std::string here = file + ":" + std::to_string(f.line) + " " + f.function;
        last = here;
        bool own = f.file.find("site-packages") == std::string::npos && file.size() > 4 &&
                   file.compare(file.size() - 4, 4, ".cpp") == 0;
        if (own) best = here;
    }
    return best.empty() ? last : best;
}

// Lays the frames out like a Python traceback. The stored exception is rethrown because an
// exception_ptr gives no other way to its type and message.
std::string report(const Fail& f) {
    std::string out = "Traceback (most recent call last):\n";
    for (const Frame& fr : f.frames)
        out += "  File \"" + fr.file + "\", line " + std::to_string(fr.line) + ", in " + fr.function + "\n";
    try {
        if (f.exc) std::rethrow_exception(f.exc);
    } catch (const std::exception& e) {
        out += type_name(e) + ": " + e.what();
    }
    return out;
}

// Keeps a value on one line, which the result file of cli() relies on: it holds one field per
// line.
std::string flat(const std::string& s) { return to_utf8(py::join(U" ", py::split(from_utf8_lossy(s)))); }

void _save(const fs::path& path, const std::string& text) {
    // Made absolute first, so that a bare file name also has a parent folder to create.
    fs::path abs = fs::absolute(path);
    os::create_directories(abs.parent_path());
    write_atomic(abs, text_mode(text));
}

Context real_context() {
    Context c;
    c.home = os::home();
    c.now = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    c.ascii_tmp = [] { host::winpath::ascii_tmp(); };
    c.book = [] { return ReadBook(book::read_book); };
    c.version = [] { return online::update::version(); };
    c.load = [](const fs::path& models, const std::string& device) {
        std::shared_ptr<recognition::GigaAM> m = recognition::GigaAM::load(models, device);
        // The closure shares ownership of the recogniser and so keeps it alive as long as the
        // returned Model. The transcript is dropped: the check only cares whether the call throws.
        return Model([m](const fs::path& wav) { m->transcribe(wav); });
    };
    c.loader_fetches = true;  // the recogniser brings missing files from the model address
    c.pdf = [] { pdf::start(); };
    c.path = os::getenv("PATH");
    return c;
}

SelfCheck::SelfCheck(Context c) : c_(std::move(c)) {}

void SelfCheck::_book() const {
    // Getting the importer has a code of its own, apart from the codes for reading each format.
    ReadBook read = _try("book", "book_import", [&] { return c_.book(); });
    // Folder and file names are Cyrillic, so the import is also tried on a non-ASCII path.
    fs::path dir = DIR() / os::u8path("книга");
    os::create_directories(dir);
    std::string txt;
    for (const auto& p : TEXT) txt += p + "\n";
    write_atomic(dir / os::u8path("Проверка книги.txt"), text_mode(txt));
    zip::write_atomic(dir / os::u8path("Проверка книги.docx"), [](zip::Writer& w) {
        for (auto& [name, data] : docx_members()) w.add(name, data, zip::Method::store);
    });
    for (const auto& [name, code] : {std::pair<std::string, std::string>{"Проверка книги.txt", "book_txt"},
                                     {"Проверка книги.docx", "book_docx"}}) {
        text::Paras paras = _try("book", code, [&] { return read(dir / os::u8path(name)); });
        std::vector<ustr> texts;
        for (const auto& p : paras) texts.push_back(p.text);
        ustr all = py::lower(py::join(U" ", texts));
        // An importer may return without an error and still lose the text. That ends as
        // "book_txt_empty" or "book_docx_empty", both of which find their sentence under "book".
        if (all.find(U"собака") == ustr::npos) throw Fail(code + "_empty", "book");
    }
}

// Returns the signatures of the checkpoint and the tokenizer, in that order. With fetch, a missing
// or short file gives nullopt, leaving the caller to bring it; without fetch it throws. A
// tokenizer that is present but unreadable fails in both cases.
std::optional<std::vector<std::string>> SelfCheck::_model_files(bool fetch) const {
    const fs::path dir = MODELS() / "gigaam";
    const std::pair<fs::path, std::uint64_t> files[] = {{dir / recognition::MODEL_FILE, CKPT_MIN},
                                                         {dir / recognition::TOKENIZER_FILE, TOKENIZER_MIN}};
    for (const auto& [p, min] : files) {
        std::error_code ec;
        // The least size catches a file cut short, and is looked up only for a regular file.
        bool ok = os::is_regular_file(p, ec) && os::file_size(p) >= min;
        if (!ok) {
            if (fetch) return std::nullopt;
            throw Fail("model_missing", "model");
        }
    }
    // Only the tokenizer is opened here. The checkpoint is judged by its size until _load() tries
    // it.
    _try("model", "model_read", [&] { tokenizer(files[1].first); });
    return std::vector<std::string>{signature(files[0].first), signature(files[1].first)};
}

// An unknown version must not fail the check, so an error and an empty string both become "?".
std::string SelfCheck::_version() const {
    try {
        std::string v = c_.version();
        return v.empty() ? "?" : v;
    } catch (const std::exception&) {
        return "?";
    }
}

// Joins the version, the runtime and both file signatures with "|". A change in any of them makes
// the memo stale and calls for a new trial load.
std::string SelfCheck::_memo_key(const std::vector<std::string>& sig) const {
    std::string key = _version() + "|" + RUNTIME;
    for (const auto& s : sig) key += "|" + s;
    return key;
}

// Proves the model by use: loads it on the CPU and runs it over the test tone.
void SelfCheck::_load() const {
    Model model = c_.load(MODELS() / "gigaam", "cpu");
    // A folder of its own: two self-checks at once must not share the tone.
    os::TempFolder tmp("slv-selfcheck");
    fs::path wav = tmp.path() / "slv-selfcheck.wav";
    write_tone(wav);
    // The exception is held until the tone has been removed, then passed on unchanged. A failed
    // removal is ignored and can't take its place.
    std::exception_ptr failed;
    try {
        model(wav);
    } catch (...) {
        failed = std::current_exception();
    }
    std::error_code ec;
    os::remove(wav, ec);
    if (failed) std::rethrow_exception(failed);
}

// A PDF failure is returned, not thrown, so it can't stop the run. The exception's type name
// becomes part of the warning code.
std::optional<std::pair<std::string, std::string>> SelfCheck::_pdf() const {
    try {
        c_.pdf();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::pair<std::string, std::string>{"pdf", type_name(e)};
    }
}

std::optional<std::pair<std::string, std::string>> SelfCheck::_whisper() const {
    std::vector<fs::path> dirs = {HOME() / "selvarin-tools", HOME() / "selvarin-tools" / "whisper",
                                  "/opt/homebrew/bin", "/usr/local/bin"};
    // The folders on PATH come after the fixed ones, and an unset PATH is treated as empty.
    for (const auto& d : os::search_dirs(c_.path.value_or(""))) dirs.push_back(os::u8path(d));
    bool found = false;
    for (const auto& d : dirs) {
        if (os::which((d / "whisper-cli").string())) {
            found = true;
            break;
        }
    }
    std::error_code ec;
    // Whisper needs both the program and its model; lacking either gives the same "missing".
    if (!found || !os::is_regular_file(MODELS() / "ggml-large-v3-turbo.bin", ec))
        return std::pair<std::string, std::string>{"whisper", "missing"};
    return std::nullopt;
}

// "full" always makes the trial load, "auto" makes it unless the memo matches, and "quick" relies
// on the file checks. An origin of "install" lets missing model files be fetched, which turns any
// mode into "full". Failures derived from std::exception end up in the returned object.
Value SelfCheck::run(const std::string& full_in, const std::string& origin) const {
    std::string full = full_in;
    const double t0 = c_.now();
    Value res = Value::object();
    res["v"] = _version();
    res["from"] = origin;
    res["t"] = std::int64_t(t0);
    res["level"] = "ok";
    // Set before any step, because cli() reads these as strings even after an early failure.
    for (const char* k : {"code", "reason", "warn", "model", "where", "err"}) res[k] = "";
    res["steps"] = Value::object();
    // Members are added to res as the run goes, so its steps are looked up anew.
    auto steps = [&]() -> Value& { return res["steps"]; };
    // Shared by the fetching branch and the ordinary one. The step is marked "ok" only if _load()
    // returns.
    auto load = [&] {
        const double t1 = c_.now();
        _try("load", "load", [&] { _load(); });
        steps()["load"] = "ok";
        res["load_sec"] = py::py_round(c_.now() - t1);
    };
    std::optional<Fail> failure;
    try {
        c_.ascii_tmp();
        steps()["core"] = "ok";
        _book();
        steps()["book"] = "ok";
        auto sig = _model_files(origin == "install");
        if (!sig) {
            // Only a loader that fetches can bring the files; without one the
            // second look reports them missing.
            if (c_.loader_fetches) {
                full = "full";
                load();
            }
            // This look runs without fetch, so it either fills sig or throws; the dereference
            // below relies on that.
            sig = _model_files();
        }
        steps()["model"] = "ok";
        const std::string key = _memo_key(*sig);
        Value memo = Value::object();
        // A missing or damaged memo leaves the empty object in place, which matches no key and so
        // counts as no memo.
        try {
            memo = json::parse(read_file(MEMO()));
        } catch (const std::exception&) {
        }
        // Valid JSON need not be an object, hence the check before the key is looked up.
        const Value* mkey = memo.is_object() && memo.contains("key") ? &memo["key"] : nullptr;
        const bool same = mkey && mkey->is_string() && mkey->get<std::string>() == key;
        if (full == "full" || (full == "auto" && !same)) {
            // The fetching branch may have loaded the model already; it isn't loaded twice in one
            // run.
            if (!(steps().contains("load") && steps()["load"] == "ok")) load();
            os::create_directories(DIR());
            // Reached only after a successful load, so a failed one is never remembered.
            Value m = Value::object();
            m["key"] = key;
            m["t"] = std::int64_t(c_.now());
            // In place: a reader that meets half a memo takes it for none.
            std::ofstream f(MEMO(), std::ios::binary | std::ios::trunc);
            f << json::dumps(m);
            f.close();
            // Checked after close(), when buffered data has been written out. A memo that can't be
            // saved ends the run with the code "core".
            if (!f) throw fs::filesystem_error("cannot write", MEMO(), std::make_error_code(std::errc::io_error));
            res["model"] = "loaded";
        } else {
            // "remembered" means that an earlier trial load still holds, "files" that only the
            // files were looked at.
            res["model"] = same ? "remembered" : "files";
            res["model_t"] = memo.is_object() && memo.contains("t") ? memo["t"] : Value(0);
        }
        auto pdf = _pdf();
        auto whisper = _whisper();
        for (const auto& w : {pdf, whisper}) {
            if (!w) continue;
            steps()[w->first] = w->second;
            // Both findings go into the steps, but only the first sets the code and the text. With
            // PDF broken and whisper missing, the warning is about PDF.
            if (res["level"] == "ok") {
                res["level"] = "warn";
                res["code"] = w->first + "_" + w->second;
                res["warn"] = *lookup(WARN, w->first);
            }
        }
    } catch (const Fail& f) {
        // Handlers run from the most specific to the most general: std::exception placed first
        // would swallow the other two.
        failure = f;
    } catch (const std::bad_alloc& e) {
        failure = Fail("memory", "core", std::current_exception(), frames_of(e, frame(SourceLocation::current())));
    } catch (const std::exception& e) {
        failure = Fail("core", "core", std::current_exception(), frames_of(e, frame(SourceLocation::current())));
    }
    if (failure) {
        res["level"] = "fail";
        res["code"] = failure->code;
        steps()[failure->step] = "fail";
        const std::string* reason = lookup(REASON, failure->code);
        // "book_docx_empty" has no row of its own and is cut to "book". A code without an
        // underscore stays whole, misses again and takes the "load" sentence.
        if (!reason) reason = lookup(REASON, failure->code.substr(0, failure->code.find('_')));
        if (!reason) reason = lookup(REASON, "load");
        res["reason"] = *reason;
        // A verdict without an exception, such as "model_missing", leaves err and where empty and
        // adds no log.
        if (failure->exc) {
            res["err"] = type_name(failure->exc);
            res["where"] = _where(failure->frames);
            // The end is kept, because the exception's type and message stand there.
            res["log"] = tail_chars(report(*failure), 3000);
        }
    }
    res["sec"] = py::py_round(c_.now() - t0, 1);
    return res;
}

// Returns 1 for a failed check and 0 otherwise, warnings included. The result file is recognised
// only as the first argument; "--full" wins over "--quick" when both are given.
int SelfCheck::cli(const std::vector<std::string>& args) const {
    std::optional<std::string> out;
    if (!args.empty() && args[0].rfind("--", 0) != 0) out = args[0];
    auto has = [&](const char* a) { return std::find(args.begin(), args.end(), a) != args.end(); };
    const std::string mode = has("--full") ? "full" : has("--quick") ? "quick" : "auto";
    const std::string origin = origin_of(args);
    // A result renamed over a device or into a folder's name would be lost:
    // refused before the check runs.
    if (out) check_output(os::u8path(*out));
    Value res = run(mode, origin);
    auto text = [&](const char* k) { return res[k].get<std::string>(); };
    if (out) {
        std::string lines;
        // Readers of this file go by position: seven lines in this order, with an empty line for
        // an empty value.
        for (const char* k : {"level", "code", "reason", "warn", "model", "where", "err"}) lines += flat(text(k)) + "\n";
        try {
            _save(os::u8path(*out), lines);
        } catch (const fs::filesystem_error& e) {
            // The caller asked for this file, so failing to write it is an error, unlike the
            // record below.
            throw FileFailure(e);
        }
    }
    try {
        // The installer's record has its own name, so later runs don't overwrite it.
        _save(DIR() / (origin == "install" ? "install.json" : "last.json"), json::dumps(res, 1));
    } catch (const std::exception&) {
        // The record is for support; a folder that takes no files must not
        // hide the verdict.
    }
    if (text("level") == "fail") {
        // The traceback is printed only during installation; other callers find it in the saved
        // record.
        if (origin == "install" && res.contains("log") && !res["log"].get<std::string>().empty())
            host::out(res["log"].get<std::string>(), true);
        host::out("Самопроверка: " + text("reason") + " [" + text("code") + "]", true);
        return 1;
    }
    std::string line = "Самопроверка: всё работает";
    // The load time is shown only when this run made the trial load.
    if (text("model") == "loaded")
        line += " (модель загрузилась за " + std::to_string(res.contains("load_sec") ? res["load_sec"].get<std::int64_t>() : 0) +
                " с)";
    host::out(line, true);
    if (!text("warn").empty()) host::out("Замечание: " + text("warn"), true);
    return 0;
}

int cli(const std::vector<std::string>& args) { return SelfCheck().cli(args); }

}  // namespace slv::diagnostics::selfcheck
