#include "base/settings.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace slv {
namespace {

TEST(Settings, ReadsNumbersFlagsAndTexts) {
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
    for (const Case& c : {
             Case{"cuts", "fade", "В файле настроек settings.toml нет раздела [cuts]."},
             Case{"levels", "drop", "Нет ключа «drop» в разделе [levels] файла настроек settings.toml."},
             Case{"levels", "voice", "Ключ «voice» в разделе [levels] файла настроек settings.toml должен быть числом."},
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

TEST(Settings, BadFilesAreUserErrors) {
    EXPECT_THROW(Settings::parse("[levels\nvoice = 1\n"), UserError);
    test::TempDir d;
    EXPECT_THROW(Settings::load(d / "settings.toml"), UserError);
    test::write_text(d / "settings.toml", "[cuts]\nfade = 0.01\n");
    EXPECT_EQ(Settings::load(d / "settings.toml").number("cuts", "fade"), 0.01);
}

}  // namespace
}  // namespace slv
