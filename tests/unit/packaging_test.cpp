// The shipped Hitchwarden.ini writes out every default: loading it must change nothing.
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/settings_check.h"
#include "platform/text.h"
#include "settings/plan.h"
#include "test_support.h"

namespace hw {
namespace {

const std::u16string kShippedIni = Utf8ToUtf16(HW_SOURCE_DIR "/packaging/Hitchwarden.ini");

TEST(ShippedSettingsFile, GivesEveryDefault) {
    Config = ConfigValues{false, false, true, true, 1.0, 1.0, 1.0, 0.0};  // anything but the defaults
    LoadConfig(kShippedIni);
    const ConfigValues defaults;
    EXPECT_EQ(Config.enabled, defaults.enabled);
    EXPECT_EQ(Config.displayModeCache, defaults.displayModeCache);
    EXPECT_EQ(Config.frameTimeCsv, defaults.frameTimeCsv);
    EXPECT_EQ(Config.hitchSampler, defaults.hitchSampler);
    EXPECT_EQ(Config.hitchMs, defaults.hitchMs);
    EXPECT_EQ(Config.sampleAfterMs, defaults.sampleAfterMs);
    EXPECT_EQ(Config.summarySeconds, defaults.summarySeconds);
    EXPECT_EQ(Config.freezeReportSeconds, defaults.freezeReportSeconds);
    Config = ConfigValues{};
}

TEST(ShippedSettingsFile, HasNoSettingsMistakes) {
    EXPECT_EQ(CheckSettingsFile(kShippedIni), std::vector<std::string>{});
}

TEST(ShippedSettingsFile, PlansWhatNoFileWouldPlan) {
    auto plan = [](const std::u16string& path) {
        settingsPlan->clear();
        BuildSettingsPlan(path);
        std::vector<std::pair<std::u16string, double>> out;
        for (const PlannedSetting& p : *settingsPlan) out.emplace_back(p.name, p.target);
        settingsPlan->clear();
        return out;
    };
    test::FlushToStrings();
    test::ScratchDir dir;
    auto withFile = plan(kShippedIni);
    auto withoutFile = plan(dir.u16("absent.ini"));
    EXPECT_EQ(withFile, withoutFile);
    EXPECT_EQ(withFile.size(), 7u);
    // Nothing in the shipped [CVars] section is read as a setting or reported as skipped.
    EXPECT_EQ(test::FlushToStrings().log.find("skipped"), std::string::npos);
}

}  // namespace
}  // namespace hw
