// The shipped Hitchwarden.ini writes out every default: loading it must change nothing.
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/settings_check.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "settings/plan.h"
#include "settings/settings_schema.h"
#include "settings/settings_state.h"
#include "test_support.h"

namespace hw {
namespace {

// Read from the source tree, so the test sees the file that is packaged. HW_SOURCE_DIR must be a
// string literal, because it is joined to the path at compile time.
const std::u16string kShippedIni = Utf8ToUtf16(HW_SOURCE_DIR "/packaging/Hitchwarden.ini");

TEST(ShippedSettingsFile, GivesEveryDefault) {
    const ConfigValues config = ReadConfiguration(kShippedIni, SettingsFileRules()).general;
    // A default-constructed ConfigValues holds the built-in defaults. A field added to it needs
    // its own comparison below.
    const ConfigValues defaults;
    EXPECT_EQ(config.enabled, defaults.enabled);
    EXPECT_EQ(config.displayModeCache, defaults.displayModeCache);
    EXPECT_EQ(config.frameTimeCsv, defaults.frameTimeCsv);
    EXPECT_EQ(config.hitchSampler, defaults.hitchSampler);
    EXPECT_EQ(config.hitchMs, defaults.hitchMs);
    EXPECT_EQ(config.sampleAfterMs, defaults.sampleAfterMs);
    EXPECT_EQ(config.summarySeconds, defaults.summarySeconds);
    EXPECT_EQ(config.freezeReportSeconds, defaults.freezeReportSeconds);
}

// A row added to the schema is also written out for players, at its default.
TEST(ShippedSettingsFile, WritesOutEveryKeyOfTheSchemaAtItsDefault) {
    for (const SchemaRow& row : SettingsSchema()) {
        const SettingRule& r = row.rule;
        // A rule of this kind has no single key to look up, so only the presence of its section is
        // checked.
        if (r.kind == SettingKind::Lines) {
            bool found = false;
            for (const std::u16string& name : platform::IniReadSectionNames(kShippedIni, 4096))
                found = found || name == r.section;
            EXPECT_TRUE(found) << Utf16ToUtf8(r.section);
            continue;
        }
        // The fallback differs from an empty string, so a text key that is missing is told apart
        // from one written out empty.
        const std::u16string value = platform::IniReadString(r.section, r.key, u"<absent>", kShippedIni, 256);
        if (r.kind == SettingKind::Text)
            EXPECT_EQ(value, u"") << Utf16ToUtf8(r.key);
        else
            EXPECT_EQ(value, Utf8ToUtf16(std::to_string(r.defaultValue))) << Utf16ToUtf8(r.key);
    }
}

TEST(ShippedSettingsFile, HasNoSettingsMistakes) {
    EXPECT_EQ(CheckSettingsFile(kShippedIni, SettingsFileRules()), std::vector<std::string>{});
}

TEST(ShippedSettingsFile, PlansWhatNoFileWouldPlan) {
    // Reduces a plan to its names and targets. The vectors are compared element by element, so the
    // order of the settings counts too.
    auto plan = [](const std::u16string& path) {
        SettingsState settings;
        BuildSettingsPlan(settings, ReadConfiguration(path, SettingsFileRules()));
        std::vector<std::pair<std::u16string, double>> out;
        for (const PlannedSetting& p : settings.plan) out.emplace_back(p.name, p.target);
        return out;
    };
    // Empties the log queue first, so the search for "skipped" at the end sees only what these two
    // plans logged.
    test::FlushToStrings();
    test::ScratchDir dir;
    auto withFile = plan(kShippedIni);
    // Nothing creates this file in the scratch folder, so the plan rests on defaults alone.
    auto withoutFile = plan(dir.u16("absent.ini"));
    EXPECT_EQ(withFile, withoutFile);
    // Keeps two empty plans from passing as equal. The number changes when a setting planned by
    // default is added or removed.
    EXPECT_EQ(withFile.size(), 7u);
    // Nothing in the shipped [CVars] section is read as a setting or reported as skipped.
    EXPECT_EQ(test::FlushToStrings().log.find("skipped"), std::string::npos);
}

}  // namespace
}  // namespace hw
