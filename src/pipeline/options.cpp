#include "pipeline/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>

#include "base/filecheck.h"
#include "base/files.h"
#include "host/out.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"
#include "pipeline/reports.h"
#include "report/slovnik.h"

namespace slv::pipeline {

namespace {

const char* const PROG = "selvarin";

// Characters, not bytes, of UTF-8 text: what a terminal column holds.
size_t columns(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

struct Formatter : CLI::Formatter {
    // CLI11's usage line would show the two files as optional.
    std::string make_usage(const CLI::App*, std::string name) const override {
        return "Запуск: " + name + " ЗАПИСЬ КНИГА [параметры]\n";
    }
    // CLI11 pads the left column by bytes, so a Russian value name shifts
    // the help text: pad by characters.
    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        const std::string left = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
        const std::string desc = make_option_desc(opt);
        const size_t wid = get_column_width(), used = columns(left);
        std::string out = left;
        if (!desc.empty()) {
            out += used >= wid ? "\n" + std::string(wid, ' ') : std::string(wid - used, ' ');
            for (char c : desc) {
                out += c;
                if (c == '\n') out += std::string(wid, ' ');
            }
        } else if (used < wid) {
            out += std::string(wid - used, ' ');
        }
        return out + "\n";
    }
};

struct Parser {
    CLI::App app{"", PROG};
    Options x;
    std::vector<std::string> value_options;  // long names, for the missing-value message
    std::shared_ptr<std::string> bad_choice = std::make_shared<std::string>();
    std::shared_ptr<Formatter> fmt = std::make_shared<Formatter>();

    // "a, b или c"
    static std::string spoken(const std::vector<std::string>& c) {
        std::string s;
        for (size_t i = 0; i < c.size(); ++i) s += (i == 0 ? "" : i + 1 == c.size() ? " или " : ", ") + c[i];
        return s;
    }

    // The choices are compared exactly; the message is kept for the error.
    CLI::Validator choice(const std::string& name, std::vector<std::string> c) {
        std::string desc = "{";
        for (size_t i = 0; i < c.size(); ++i) desc += (i ? "," : "") + c[i];
        desc += "}";
        auto keep = bad_choice;
        return CLI::Validator(
            [c, name, keep](std::string& v) -> std::string {
                if (std::find(c.begin(), c.end(), v) != c.end()) return "";
                *keep = "У параметра " + name + " нет значения «" + v + "»: можно " + spoken(c) + ".";
                return *keep;
            },
            desc);
    }

    template <class T>
    CLI::Option* value(const std::string& name, T& into, const std::string& help = "") {
        value_options.push_back(name);
        return app.add_option(name, into, help)->type_name("ЗНАЧЕНИЕ");
    }

    Parser() {
        app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->group("Параметры");
        app.set_help_flag("-h,--help", "показать эту справку и выйти")->group("Параметры");
        app.allow_extras();
        // CLI11 takes "/x" for an option on Windows: there it is a path as well.
        app.allow_windows_style_options(false);
        app.formatter(fmt);
        auto& f = fmt;
        f->label("Positionals", "Аргументы");
        f->column_width(30);

        app.add_option("audio", x.audio, "запись")->type_name("ФАЙЛ");
        app.add_option("book", x.book, "книга")->type_name("ФАЙЛ");
        value("--out", x.out);
        x.settings = (ROOT() / "settings.toml").string();
        value("--settings", x.settings);
        app.add_flag("--plan-only", x.plan_only, "только проверка: отчёт и спорные места, без файлов чистовика");
        value("--format", x.format)->check(choice("--format", {"wav", "flac", "mp3"}));
        value("--chapters", x.chapters, "отдельный файл на каждую главу (по умолчанию из settings.toml)")
            ->check(choice("--chapters", {"yes", "no"}));
        value("--chapter-names", x.chapter_names, "в имени файла главы её название из книги; no — только книга и номер")
            ->check(choice("--chapter-names", {"yes", "no"}));
        value("--redo", x.redo, "места «Перезаписать» без дубля: время по этой записи, слово книги, услышано (tsv)");
        value("--slovnik", x.slovnik,
              "файл словника чтеца: эти слова не считаются оговорками, если распознаны иначе (можно несколько)")
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        value("--second", x.second, "вторая проверка речи (по умолчанию из settings.toml); панель передаёт выбор галочки")
            ->check(choice("--second", {"yes", "no"}));
        value("--gpu", x.gpu, "вторая проверка (Whisper): yes — видеокарта, no — процессор, auto — что быстрее")
            ->check(choice("--gpu", {"yes", "no", "auto"}));
        value("--giga-dev", x.giga_dev, "основная проверка (GigaAM): видеокарта, процессор или что быстрее")
            ->check(choice("--giga-dev", {"auto", "gpu", "cpu"}));
        value("--reuse", x.reuse, "распознавание из проверки (json): при сохранении запись заново не распознаём");
        value("--map", x.map,
              "карта сборки с дублями (tsv): начало в сборке, длина, начало в проверенной записи или -1 для дубля");
        value("--channels", x.channels, "каналы в готовых файлах: моно, стерео или как в записи")
            ->check(choice("--channels", {"mono", "stereo", "same"}));
        value("--source", x.source,
              "исходная запись: готовый файл не должен лечь поверх неё (панель передаёт, когда собирает из кусков)")
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        value("--svc", x.svc,
              "куда класть служебные файлы (данные, метки, спорные места); по умолчанию рядом с чистовиком");
    }

    // The option a "missing value" error is about: the longest of our names
    // that the parser's message carries.
    std::string named_in(const std::string& what) const {
        std::string best;
        for (const auto& n : value_options)
            if (what.find(n) != std::string::npos && n.size() > best.size()) best = n;
        return best;
    }
};

// CLI11 takes the argument after a value option whatever it is, so
// "--out --plan-only" would name the output "--plan-only", and it gives a
// flag a value after "=". Both are refused before it parses: a separate
// value may not look like an option (a lone "-" and negative numbers are
// values), and a flag takes no value.
void refuse_swallowed(const std::vector<std::string>& args, const std::vector<std::string>& value_options) {
    auto looks_like_option = [](const std::string& a) {
        if (a.size() < 2 || a[0] != '-') return false;
        const size_t digit = a[1] == '.' ? 2 : 1;
        return !(digit < a.size() && a[digit] >= '0' && a[digit] <= '9');
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") return;
        if (a.rfind("--plan-only=", 0) == 0)
            throw UsageError("Параметр --plan-only пишется без значения, а дано «" + a + "».");
        if (std::find(value_options.begin(), value_options.end(), a) == value_options.end()) continue;
        if (i + 1 < args.size() && looks_like_option(args[i + 1]))
            throw UsageError("После параметра " + a + " нет его значения: «" + args[i + 1] + "» — это параметр.");
        ++i;
    }
}

std::string first_extra(const std::vector<std::string>& extras, bool options) {
    for (const auto& e : extras)
        if ((e.size() > 1 && e[0] == '-') == options) return e;
    return "";
}

}  // namespace

fs::path ROOT() {
    static const fs::path root = os::own_executable().parent_path();
    return root;
}

Options parse_options(const std::vector<std::string>& args) {
    Parser p;
    refuse_swallowed(args, p.value_options);
    // CLI11 reads its argument vector back to front.
    std::vector<std::string> rev(args.rbegin(), args.rend());
    try {
        p.app.parse(rev);
    } catch (const CLI::CallForHelp&) {
        host::out(p.app.help());
        throw ExitRequest(0);
    } catch (const CLI::ValidationError&) {
        throw UsageError(*p.bad_choice);
    } catch (const CLI::ArgumentMismatch& e) {
        std::string n = p.named_in(e.what());
        if (!n.empty()) throw UsageError("После параметра " + n + " нет его значения.");
        throw UsageError("Командную строку не удалось разобрать: у параметра нет значения.");
    } catch (const CLI::ParseError&) {
        throw UsageError("Командную строку не удалось разобрать: проверьте параметры (selvarin --help).");
    }
    const std::vector<std::string> extras = p.app.remaining();
    if (std::string o = first_extra(extras, true); !o.empty())
        throw UsageError("Неизвестный параметр «" + o + "».");
    if (p.x.audio.empty() && p.app.count("audio") == 0) throw UsageError("Не указана запись: первым аргументом идёт файл записи.");
    if (p.x.book.empty() && p.app.count("book") == 0) throw UsageError("Не указана книга: вторым аргументом идёт файл книги.");
    if (std::string e = first_extra(extras, false); !e.empty())
        throw UsageError("Лишний аргумент «" + e + "»: нужны только запись и книга.");
    // A device given for a file would be read without end: refused before
    // anything opens it.
    std::vector<std::string> inputs = {p.x.audio, p.x.book, p.x.settings};
    for (const std::optional<std::string>& o : {p.x.redo, p.x.reuse, p.x.map})
        if (o && !o->empty()) inputs.push_back(*o);
    inputs.insert(inputs.end(), p.x.slovnik.begin(), p.x.slovnik.end());
    for (const std::string& f : inputs) check_input(os::u8path(f));
    // A word list or a --redo list that is not UTF-8 would stop the run only
    // after recognition and rendering: refuse it now.
    report::slovnik::check(report::slovnik::Paths(p.x.slovnik));
    if (p.x.redo && !p.x.redo->empty() && os::exists(os::u8path(*p.x.redo))) redo_text(os::u8path(*p.x.redo));
    return p.x;
}

std::string usage_line() {
    Parser p;
    std::string u = p.fmt->make_usage(&p.app, PROG);
    while (!u.empty() && u.back() == '\n') u.pop_back();
    return u;
}

Options command_line(const std::vector<std::string>& args) {
    try {
        return parse_options(args);
    } catch (const UsageError& e) {
        host::err(usage_line());
        host::err(std::string(PROG) + ": ошибка: " + e.what());
        throw ExitRequest(2);
    }
}

// ---- Settings ----

Config Config::parse(std::string_view text, std::string_view file) {
    Config c;
    c.cfg = Settings::parse(text, file);
    return c;
}

Config Config::load(const fs::path& p) {
    Config c;
    c.cfg = Settings::load(p);
    return c;
}

namespace {

enum class Kind { number, length, flag };
enum Modes : unsigned { V4 = 1, V2 = 2, OTHER = 4, ANY = 7 };

// What the run and the services it calls read, by planning mode: the
// levels when the recording is opened, the fade when rendering, the pauses
// by the planner of the mode. Levels are decibels and may be below zero;
// lengths, durations and limits may not.
struct Key {
    const char* section;
    const char* key;
    Kind kind;
    unsigned modes;
};
const Key READ[] = {
    {"levels", "voice", Kind::number, ANY},
    {"levels", "drop", Kind::number, ANY},
    {"levels", "silence", Kind::number, ANY},
    {"levels", "breath_max", Kind::length, ANY},
    {"cuts", "fade", Kind::length, ANY},
    {"cuts", "sound_min", Kind::length, V2 | OTHER},
    {"pauses", "enabled", Kind::flag, OTHER},
    {"pauses", "inside_max", Kind::length, V4 | OTHER},
    {"pauses", "inside_cut", Kind::length, V4},
    {"pauses", "sentence_min", Kind::length, ANY},
    {"pauses", "sentence_max", Kind::length, V4 | OTHER},
    {"pauses", "sentence_cut", Kind::length, V4},
    {"pauses", "paragraph_min", Kind::length, ANY},
    {"pauses", "paragraph_max", Kind::length, V4 | OTHER},
    {"pauses", "paragraph_cut", Kind::length, V4},
    {"pauses", "heading", Kind::length, V4},
    {"pauses", "title", Kind::length, V4},
    {"pauses", "chapter", Kind::length, V4},
};

}  // namespace

void Config::check(const Options& x) const {
    // The run's own keys, in the order the run reads them.
    if (!x.second) cfg.flag("report", "second_opinion");
    const std::string m = mode();
    const unsigned in = m == "v4" ? V4 : m == "v2" ? V2 : OTHER;
    for (const Key& k : READ)
        if (k.modes & in) {
            if (k.kind == Kind::number) cfg.number(k.section, k.key);
            if (k.kind == Kind::length && cfg.number(k.section, k.key) < 0)
                throw SettingError("Ключ «" + std::string(k.key) + "» в разделе [" + k.section + "] файла настроек «" +
                                   cfg.file() + "» не может быть меньше нуля.");
            if (k.kind == Kind::flag) cfg.flag(k.section, k.key);
        }
    if (!x.chapters && cfg.has("output", "by_sections")) cfg.flag("output", "by_sections");
    for (const char* k : {"keep_whole", "report_in_folder"})
        if (cfg.has("output", k)) cfg.flag("output", k);
}

bool Config::by_sections() const {
    if (by_sections_given) return *by_sections_given;
    return cfg.has("output", "by_sections") ? cfg.flag("output", "by_sections") : true;
}

bool Config::keep_whole() const { return cfg.has("output", "keep_whole") && cfg.flag("output", "keep_whole"); }

bool Config::report_in_folder() const {
    return cfg.has("output", "report_in_folder") && cfg.flag("output", "report_in_folder");
}

bool Config::second_opinion() const {
    if (second_given) return *second_given;
    return cfg.flag("report", "second_opinion");
}

std::string Config::mode() const {
    if (!cfg.has_section("cuts")) cfg.no_section("cuts");
    return cfg.has("cuts", "mode") ? cfg.text("cuts", "mode") : "v4";
}

void apply_overrides(Config& c, const Options& x) {
    if (x.chapters) c.by_sections_given = *x.chapters == "yes";
    if (x.second) c.second_given = *x.second == "yes";
}

void set_device_env(const Options& x) {
    std::string w = "auto";
    if (x.gpu == "yes") w = "gpu";
    if (x.gpu == "no") w = "cpu";
    os::setenv("SLV_WHISPER_DEV", w);
    os::setenv("SLV_GIGA_DEV", x.giga_dev);
}

}  // namespace slv::pipeline
