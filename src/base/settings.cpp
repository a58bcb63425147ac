/*
 * Holds a parsed TOML table and answers typed lookups by section and key. Text enters through
 * load, which reads the bytes of a file, or directly through parse; both end in a filled Impl. The
 * typed getters share one lookup step and throw with a Russian message naming the file, section
 * and key, while the has queries report absence without throwing.
 */
#include "base/settings.h"

#include <toml++/toml.h>

#include <cmath>

#include "base/files.h"

namespace slv {

struct Settings::Impl {
    toml::table table;
    std::string file = "settings.toml";
};

// Starts with an empty table, not a null pointer, so the getters can dereference impl_ unchecked;
// a lookup then ends in no_section.
Settings::Settings() : impl_(std::make_shared<Impl>()) {}

namespace {

std::string in_quotes(std::string_view file) { return "«" + std::string(file) + "»"; }

}  // namespace

Settings Settings::parse(std::string_view text, std::string_view file) {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    // substr clamps its length, so a text shorter than the three-byte mark simply compares
    // unequal.
    if (text.substr(0, BOM.size()) == BOM) text.remove_prefix(BOM.size());
    auto impl = std::make_shared<Impl>();
    impl->file = std::string(file);
    try {
        impl->table = toml::parse(text, std::string_view(impl->file));
    } catch (const toml::parse_error& e) {
        // toml++ explains in English; the place is what the narrator needs.
        const toml::source_position at = e.source().begin;
        throw UserError("Файл настроек " + in_quotes(file) + " испорчен: ошибка записи в строке " +
                        std::to_string(at.line) + ", столбце " + std::to_string(at.column) + ".");
    }
    // Reached only after a successful parse, so a syntax error never yields a half-filled object.
    Settings s;
    s.impl_ = std::move(impl);
    return s;
}

Settings Settings::load(const fs::path& p) {
    // u8string gives UTF-8 whatever the platform's narrow encoding; its char8_t units are copied
    // because std::string holds char.
    const std::u8string name8 = p.u8string();
    const std::string name(name8.begin(), name8.end());
    std::string bytes;
    try {
        bytes = read_file(p);
    } catch (const fs::filesystem_error& e) {
        throw UserError("Не удалось прочитать файл настроек " + in_quotes(name) + ": " + system_reason(e.code()) + ".");
    }
    return parse(bytes, name);
}

const std::string& Settings::file() const { return impl_->file; }

namespace {

std::string where(const std::string& file, std::string_view section, std::string_view key) {
    return "«" + std::string(key) + "» в разделе [" + std::string(section) + "] файла настроек " + in_quotes(file);
}

}  // namespace

// Must not return: lookup dereferences its section pointer right after this call.
void Settings::no_section(std::string_view section) const {
    throw SettingError("В файле настроек " + in_quotes(impl_->file) + " нет раздела [" + std::string(section) + "].");
}

namespace {

// A top-level value that is not a table counts as a missing section. The returned reference points
// into t, so it must not outlive that table.
const toml::node& lookup(const Settings& s, const toml::table& t, std::string_view section, std::string_view key) {
    const toml::table* sec = t[section].as_table();
    if (!sec) s.no_section(section);
    const toml::node* v = sec->get(key);
    if (!v) throw SettingError("Нет ключа " + where(s.file(), section, key) + ".");
    return *v;
}

}  // namespace

bool Settings::has_section(std::string_view section) const { return impl_->table[section].is_table(); }

// True for a value of any type, so a typed getter may still throw afterwards.
bool Settings::has(std::string_view section, std::string_view key) const {
    const toml::table* sec = impl_->table[section].as_table();
    return sec && sec->get(key);
}

double Settings::number(std::string_view section, std::string_view key) const {
    const toml::node& v = lookup(*this, impl_->table, section, key);
    // Integers are accepted too: 3 gives 3.0, while the string "3" falls through to the final
    // throw.
    if (auto i = v.as_integer()) return static_cast<double>(i->get());
    if (auto f = v.as_floating_point()) {
        // TOML spells nan and inf: no level or length can mean them.
        if (!std::isfinite(f->get()))
            throw SettingError("Ключ " + where(impl_->file, section, key) + " должен быть обычным числом, а не nan или inf.");
        return f->get();
    }
    throw SettingError("Ключ " + where(impl_->file, section, key) + " должен быть числом.");
}

bool Settings::flag(std::string_view section, std::string_view key) const {
    const toml::node& v = lookup(*this, impl_->table, section, key);
    // No coercion: 1 or "true" in quotes is refused.
    if (auto b = v.as_boolean()) return b->get();
    throw SettingError("Ключ " + where(impl_->file, section, key) + " должен быть true или false.");
}

std::string Settings::text(std::string_view section, std::string_view key) const {
    const toml::node& v = lookup(*this, impl_->table, section, key);
    if (auto s = v.as_string()) return s->get();
    throw SettingError("Ключ " + where(impl_->file, section, key) + " должен быть текстом.");
}

}  // namespace slv
