/*
 * Checks that settings read from TOML text or from a file give back the values written there, and
 * that failures carry their exact Russian messages. Most text goes straight to parse; where the
 * message has to name a path, it is written to a temporary file and loaded. Where the wording
 * matters as well as the type, the exception is caught by hand.
 */
#include "base/settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/support.h"

namespace slv {
namespace {

TEST(Settings, ReadsNumbersFlagsAndTexts) {
    // The three bytes in front are a UTF-8 byte-order mark, which must not become part of the
    // first section header. `voice` is an integer and `drop` a float, and number has to return
    // both as double.
    Settings s = Settings::parse("\xEF\xBB\xBF[levels]\nvoice = -35\ndrop = -41.5\n[pauses]\nenabled = true\n"
                                 "[cuts]\nmode = \"v4\"\n");
    EXPECT_EQ(s.number("levels", "voice"), -35.0);
    EXPECT_EQ(s.number("levels", "drop"), -41.5);
    EXPECT_TRUE(s.flag("pauses", "enabled"));
    EXPECT_EQ(s.text("cuts", "mode"), "v4");
    EXPECT_TRUE(s.has("cuts", "mode"));
    EXPECT_FALSE(s.has("cuts", "fade"));
    EXPECT_FALSE(s.has("nothing", "mode"));
}

TEST(Settings, MissingOrWrongLookupsFail) {
    Settings s = Settings::parse("[levels]\nvoice = \"loud\"\nlevels = 1\n");
    struct Case {
        const char* section;
        const char* key;
        const char* message;
    };
    // The rows go from the outside in: no such section, a section without the key, a key that
    // holds a string.
    for (const Case& c : {
             Case{"cuts", "fade", "В файле настроек «settings.toml» нет раздела [cuts]."},
             Case{"levels", "drop", "Нет ключа «drop» в разделе [levels] файла настроек «settings.toml»."},
             Case{"levels", "voice", "Ключ «voice» в разделе [levels] файла настроек «settings.toml» должен быть числом."},
         }) {
        try {
            s.number(c.section, c.key);
            ADD_FAILURE() << c.key;
        } catch (const SettingError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(s.flag("levels", "voice"), SettingError);
    EXPECT_THROW(Settings().text("cuts", "mode"), SettingError);
    // A key at the top level is not a section.
    EXPECT_THROW(Settings::parse("levels = 1\n").number("levels", "voice"), SettingError);
}

// Every message names the file the settings came from, and a syntax error
// gives its line and column in Russian, not toml++'s English.
TEST(Settings, MessagesNameTheFileAndThePlace) {
    test::TempDir d;
    const fs::path mine = d / "мои настройки.toml";
    const std::string name = "«" + mine.string() + "»";
    // A null `lookup` marks a row where load itself must throw. Columns count from 1: the unclosed
    // `[levels` is seven characters long, so its error is at column 8; the repeated `fade = 1` is
    // reported at column 8 too, where its value stands.
    struct Case {
        std::string toml;
        std::function<void(const Settings&)> lookup;
        std::string message;
    } cases[] = {
        {"[levels\nvoice = 1\n", nullptr, "Файл настроек " + name + " испорчен: ошибка записи в строке 1, столбце 8."},
        {"[cuts]\nfade = 0.005\nfade = 1\n", nullptr,
         "Файл настроек " + name + " испорчен: ошибка записи в строке 3, столбце 8."},
        {"[cuts]\n", [](const Settings& s) { s.number("levels", "voice"); },
         "В файле настроек " + name + " нет раздела [levels]."},
        {"[cuts]\n", [](const Settings& s) { s.number("cuts", "fade"); },
         "Нет ключа «fade» в разделе [cuts] файла настроек " + name + "."},
        {"[output]\nby_sections = \"yes\"\n", [](const Settings& s) { s.flag("output", "by_sections"); },
         "Ключ «by_sections» в разделе [output] файла настроек " + name + " должен быть true или false."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        test::write_text(mine, c.toml);
        try {
            const Settings s = Settings::load(mine);
            EXPECT_EQ(s.file(), mine.string());
            // Fails for a row without a lookup if its broken TOML loaded after all. ASSERT_TRUE
            // then leaves the test before the empty std::function is called.
            ASSERT_TRUE(c.lookup) << "loaded";
            c.lookup(s);
            ADD_FAILURE() << "no error";
        } catch (const UserError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // A file that is not there: its name and the reason.
    try {
        Settings::load(d / "нет.toml");
        ADD_FAILURE() << "loaded";
    } catch (const UserError& e) {
        EXPECT_EQ(e.what(), "Не удалось прочитать файл настроек «" + (d / "нет.toml").string() +
                                "»: такой папки или файла нет.");
    }
}

TEST(Settings, BadFilesAreUserErrors) {
    EXPECT_THROW(Settings::parse("[levels\nvoice = 1\n"), UserError);
    test::TempDir d;
    // The directory is still empty, so load fails for want of the file; the same path loads once
    // the text is written.
    EXPECT_THROW(Settings::load(d / "settings.toml"), UserError);
    test::write_text(d / "settings.toml", "[cuts]\nfade = 0.01\n");
    EXPECT_EQ(Settings::load(d / "settings.toml").number("cuts", "fade"), 0.01);
}

}  // namespace
}  // namespace slv
