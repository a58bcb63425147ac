#include "base/settings.h"

#include <toml++/toml.h>

#include "base/files.h"

namespace slv {

struct Settings::Impl {
    toml::table table;
};

Settings::Settings() : impl_(std::make_shared<Impl>()) {}

Settings Settings::parse(std::string_view text) {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (text.substr(0, BOM.size()) == BOM) text.remove_prefix(BOM.size());
    auto impl = std::make_shared<Impl>();
    try {
        impl->table = toml::parse(text, std::string_view("settings.toml"));
    } catch (const toml::parse_error& e) {
        throw UserError("Файл настроек settings.toml испорчен (строка " + std::to_string(e.source().begin.line) +
                        "): " + std::string(e.description()) + ".");
    }
    Settings s;
    s.impl_ = std::move(impl);
    return s;
}

Settings Settings::load(const fs::path& p) {
    std::string bytes;
    try {
        bytes = read_file(p);
    } catch (const fs::filesystem_error&) {
        throw UserError("Не удалось прочитать файл настроек «" + p.string() + "».");
    }
    return parse(bytes);
}

namespace {

std::string where(std::string_view section, std::string_view key) {
    return "«" + std::string(key) + "» в разделе [" + std::string(section) + "] файла настроек settings.toml";
}

const toml::node& lookup(const toml::table& t, std::string_view section, std::string_view key) {
    const toml::table* sec = t[section].as_table();
    if (!sec) throw SettingError("В файле настроек settings.toml нет раздела [" + std::string(section) + "].");
    const toml::node* v = sec->get(key);
    if (!v) throw SettingError("Нет ключа " + where(section, key) + ".");
    return *v;
}

}  // namespace

bool Settings::has(std::string_view section, std::string_view key) const {
    const toml::table* sec = impl_->table[section].as_table();
    return sec && sec->get(key);
}

double Settings::number(std::string_view section, std::string_view key) const {
    const toml::node& v = lookup(impl_->table, section, key);
    if (auto i = v.as_integer()) return static_cast<double>(i->get());
    if (auto f = v.as_floating_point()) return f->get();
    throw SettingError("Ключ " + where(section, key) + " должен быть числом.");
}

bool Settings::flag(std::string_view section, std::string_view key) const {
    const toml::node& v = lookup(impl_->table, section, key);
    if (auto b = v.as_boolean()) return b->get();
    throw SettingError("Ключ " + where(section, key) + " должен быть true или false.");
}

std::string Settings::text(std::string_view section, std::string_view key) const {
    const toml::node& v = lookup(impl_->table, section, key);
    if (auto s = v.as_string()) return s->get();
    throw SettingError("Ключ " + where(section, key) + " должен быть текстом.");
}

}  // namespace slv
