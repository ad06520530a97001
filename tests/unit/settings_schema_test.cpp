// The settings file's schema, walked row by row through the real reader, checker and plan; and a fix
// added to a copy of the table, which must reach all three with no other change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/settings_check.h"
#include "platform/text.h"
#include "settings/plan.h"
#include "settings/settings_schema.h"
#include "settings/settings_state.h"
#include "test_support.h"

namespace hw {
namespace {

// The pointer must not be null. A row can lack a key, which is why the trace in the first test
// checks r.key.
std::string Narrow(const char16_t* text) {
    return Utf16ToUtf8(text);
}

// Log lines without their stamps.
std::vector<std::string> Messages(const std::string& log) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < log.size();) {
        size_t nl = log.find('\n', pos);
        // A last line without a newline is still taken; pos then passes the end and the loop
        // stops.
        if (nl == std::string::npos) nl = log.size();
        std::string line = log.substr(pos, nl - pos);
        // The stamp takes 15 characters; a line no longer than that is kept whole.
        out.push_back(line.size() > 15 ? line.substr(15) : line);
        pos = nl + 1;
    }
    return out;
}

// A scratch settings file and a scratch LOCALAPPDATA whose game file records 24 GB, so that every
// pool fix plans an entry.
class SettingsSchemaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::FlushToStrings();
        // The value is copied because setenv may invalidate the pointer from getenv. hadSaved_
        // tells an unset variable from an empty one, so TearDown can restore either.
        if (const char* old = std::getenv("LOCALAPPDATA")) saved_ = old, hadSaved_ = true;
        setenv("LOCALAPPDATA", dir_.path().string().c_str(), 1);
        std::filesystem::create_directories(dir_.path() / "ProjectQVL/Saved/Config/Windows");
        dir_.Write("ProjectQVL/Saved/Config/Windows/GameUserSettings.ini", "[QVLQuickVerify]\nVRAMGB=24\n");
    }
    void TearDown() override {
        if (hadSaved_)
            setenv("LOCALAPPDATA", saved_.c_str(), 1);
        else
            unsetenv("LOCALAPPDATA");
        test::FlushToStrings();
    }
    // Each call overwrites the same Hitchwarden.ini, so a text has to be read before the next
    // call.
    std::u16string Ini(const std::string& text) {
        dir_.Write("Hitchwarden.ini", text);
        return dir_.u16("Hitchwarden.ini");
    }
    // Runs the reader and then the planner on a fresh state. Both arguments must come from the
    // same table, as the reader is given the rules and the planner the rows.
    std::vector<PlannedSetting> Plan(const std::string& ini, std::span<const SchemaRow> schema,
                                     std::span<const SettingRule* const> rules) {
        SettingsState settings;
        BuildSettingsPlan(settings, ReadConfiguration(Ini(ini), rules), schema);
        return settings.plan;
    }
    // Every fix switch written off but the one given, each section once (only a section's first
    // block is read).
    static std::string OnlyThisFixOn(std::span<const SchemaRow> schema, const SchemaRow& on) {
        std::string text;
        const char16_t* lastSection = nullptr;
        for (const SchemaRow& row : schema) {
            if (row.writeCount == 0) continue;
            // Compares the section's text, not its pointer. Rows of one section must stand
            // together, or its header would be written a second time.
            if (!lastSection || std::u16string_view(lastSection) != row.rule.section)
                text += "[" + Narrow(row.rule.section) + "]\n";
            lastSection = row.rule.section;
            // The address is compared, so on must be an element of schema itself, not a copy of
            // one.
            text += Narrow(row.rule.key) + (&row == &on ? "=1\n" : "=0\n");
        }
        return text;
    }

    test::ScratchDir dir_;
    std::string saved_;
    bool hadSaved_ = false;
};

TEST_F(SettingsSchemaTest, EveryRowIsReadWhereItsValueGoes) {
    const auto rules = SettingsFileRules();
    // An absent file yields the reader's defaults. These, the initial values of ConfigValues and
    // the row's defaultValue must all agree.
    const Configuration none = ReadConfiguration(dir_.u16("absent.ini"), rules);
    const ConfigValues defaults;
    for (const SchemaRow& row : SettingsSchema()) {
        const SettingRule& r = row.rule;
        const std::string section = "[" + Narrow(r.section) + "]\n";
        SCOPED_TRACE(section + (r.key ? Narrow(r.key) : ""));
        switch (r.kind) {
            case SettingKind::Switch: {
                // The opposite of the default is written, so a switch that was not read cannot
                // pass by chance.
                const bool flipped = r.defaultValue == 0;
                const Configuration c =
                    ReadConfiguration(Ini(section + Narrow(r.key) + "=" + (flipped ? "1" : "0")), rules);
                // A row with a flag has its value in that field of the general values; other
                // switches are asked for through SwitchOn.
                if (r.flag) {
                    EXPECT_EQ(defaults.*r.flag, r.defaultValue != 0)
                        << "the field's default is not the row's";
                    EXPECT_EQ(none.general.*r.flag, r.defaultValue != 0);
                    EXPECT_EQ(c.general.*r.flag, flipped);
                } else {
                    EXPECT_EQ(none.SwitchOn(r), r.defaultValue != 0);
                    EXPECT_EQ(c.SwitchOn(r), flipped);
                }
                break;
            }
            case SettingKind::Number: {
                EXPECT_EQ(defaults.*r.number, r.defaultValue) << "the field's default is not the row's";
                EXPECT_EQ(none.general.*r.number, r.defaultValue);
                const std::string key = Narrow(r.key);
                EXPECT_EQ(ReadConfiguration(Ini(section + key + "=" + std::to_string(r.minimum + 7)), rules)
                                  .general.*
                              r.number,
                          r.minimum + 7);
                // One below the minimum is raised to the minimum, except where zero means off:
                // with a minimum of 1 the file says 0 and 0 is kept, while with a minimum of 5 it
                // says 4 and 5 is read.
                EXPECT_EQ(ReadConfiguration(Ini(section + key + "=" + std::to_string(r.minimum - 1)), rules)
                                  .general.*
                              r.number,
                          r.zeroMeansOff && r.minimum - 1 <= 0 ? 0 : r.minimum);
                break;
            }
            case SettingKind::Text:
                EXPECT_EQ(ReadConfiguration(Ini(section + Narrow(r.key) + "=r.A, r.B\n"), rules).*r.text,
                          u"r.A, r.B");
                break;
            case SettingKind::Lines:
                // Each line is ended by a zero character, 5 + 1 + 5 + 1 = 12 in all. The length is
                // given because the string would otherwise be cut at the first zero.
                EXPECT_EQ(ReadConfiguration(Ini(section + "r.A=1\nr.B=2\n"), rules).*r.text,
                          std::u16string(u"r.A=1\0r.B=2\0", 12));
                break;
        }
    }
}

TEST_F(SettingsSchemaTest, EveryKeyIsKnownToTheCheckerAndItsMistakesTold) {
    const auto rules = SettingsFileRules();
    // Every key written at its default, in schema order: nothing to tell.
    std::string everyDefault;
    const char16_t* lastSection = nullptr;
    for (const SchemaRow& row : SettingsSchema()) {
        const SettingRule& r = row.rule;
        if (!lastSection || std::u16string_view(lastSection) != r.section)
            everyDefault += "[" + Narrow(r.section) + "]\n";
        lastSection = r.section;
        if (r.kind == SettingKind::Lines)
            everyDefault += "r.Anything=1\n";
        else if (r.kind == SettingKind::Text)
            everyDefault += Narrow(r.key) + "=\n";
        else
            everyDefault += Narrow(r.key) + "=" + std::to_string(r.defaultValue) + "\n";
    }
    EXPECT_EQ(CheckSettingsFile(Ini(everyDefault), rules), std::vector<std::string>{}) << everyDefault;

    // Each row gets one mistake that fits its kind: a repeated section, a repeated key, or a word
    // where a number belongs. Exactly one message must come back, so nothing else in the text may
    // be complained of.
    for (const SchemaRow& row : SettingsSchema()) {
        const SettingRule& r = row.rule;
        const std::string section = Narrow(r.section);
        SCOPED_TRACE(section);
        std::string expected;
        std::string ini = "[" + section + "]\n";
        if (r.kind == SettingKind::Lines) {
            ini += "r.A=1\n[" + section + "]\nr.B=1\n";
            expected = "settings file: [" + section + "] is given again further down";
        } else if (r.kind == SettingKind::Text) {
            ini += Narrow(r.key) + "=a\n" + Narrow(r.key) + "=b\n";
            expected = "settings file: [" + section + "] " + Narrow(r.key) + " is given 2 times";
        } else {
            ini += Narrow(r.key) + "=yes\n";
            expected =
                "settings file: [" + section + "] " + Narrow(r.key) + " = \"yes\" is not a whole number";
        }
        const std::vector<std::string> told = CheckSettingsFile(Ini(ini), rules);
        ASSERT_EQ(told.size(), 1u) << ini;
        // rfind from position 0 tests for a prefix, since the message may go on to say which value
        // is used.
        EXPECT_EQ(told[0].rfind(expected, 0), 0u) << told[0];
    }
}

TEST_F(SettingsSchemaTest, EveryFixPlansItsConsoleVariablesAndNothingElse) {
    const auto schema = SettingsSchema();
    int fixes = 0;
    for (const SchemaRow& row : schema) {
        if (row.writeCount == 0) continue;
        ++fixes;
        SCOPED_TRACE(Narrow(row.rule.key));
        const std::vector<PlannedSetting> plan =
            Plan(OnlyThisFixOn(schema, row), schema, SettingsFileRules());
        // ASSERT, because the loop below indexes row.writes by the plan's size.
        ASSERT_EQ(plan.size(), row.writeCount);
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const FixWrite& w = row.writes[i];
            EXPECT_EQ(plan[i].name, w.name);
            // A write with targetForVram works out its target from the 24 GB in the game file, and
            // only such a write is raise-only; the others carry a fixed number.
            EXPECT_EQ(plan[i].target, w.targetForVram ? w.targetForVram(24) : w.target);
            EXPECT_GT(w.targetForVram ? w.targetForVram(24) : 1, 0) << "a pool fix planned nothing at 24 GB";
            EXPECT_EQ(plan[i].raiseOnly, w.targetForVram != nullptr);
            EXPECT_EQ(plan[i].waitForGame, w.waitForGame);
            EXPECT_EQ(plan[i].reason, w.reason);
            EXPECT_FALSE(plan[i].isFloat);
        }
    }
    // Has to change when a fix with console variables joins or leaves the table; rows without
    // writes are not counted.
    EXPECT_EQ(fixes, 7);  // the six of [Fixes] with console variables and the one of [Experimental]
}

TEST_F(SettingsSchemaTest, AFixAddedToTheTableReachesTheReaderTheCheckerAndThePlan) {
    std::vector<SchemaRow> schema(SettingsSchema().begin(), SettingsSchema().end());
    schema.push_back(FixRow(u"Fixes", u"ShaderCacheFix", 0,
                            {Set(u"r.ShaderCache.Async", 3, "shader cache reads in the background"),
                             SetAfterGame(u"r.ShaderCache.Late", 1, "set once the game has")}));
    // The rules are pointers, so they are collected after push_back, which may move the rows.
    const std::vector<const SettingRule*> rules = RulesOf(schema);

    // Read and planned after the fixes before it, with what its row says.
    std::vector<PlannedSetting> plan = Plan("[Fixes]\nShaderCacheFix=1\n", schema, rules);
    // Seven entries are planned without the new fix, as the run with it switched off shows below,
    // so its two writes follow at 7 and 8.
    ASSERT_EQ(plan.size(), 9u);
    EXPECT_EQ(plan[7].name, u"r.ShaderCache.Async");
    EXPECT_EQ(plan[7].target, 3);
    EXPECT_EQ(plan[7].reason, "shader cache reads in the background");
    EXPECT_TRUE(plan[8].waitForGame);
    EXPECT_EQ(Messages(test::FlushToStrings().log),
              (std::vector<std::string>{"settings: VRAM 24 GB, 9 engine settings planned"}));
    EXPECT_EQ(Plan("[Fixes]\nShaderCacheFix=0\n", schema, rules).size(), 7u);

    // A [CVars] line for one of its variables names the fix by its key.
    test::FlushToStrings();
    // The name is in lower case here and has capitals in the row, yet both are taken as one
    // variable. The message keeps the spelling of the file.
    Plan("[Fixes]\nShaderCacheFix=1\n[CVars]\nr.shadercache.async=4\n", schema, rules);
    EXPECT_EQ(Messages(test::FlushToStrings().log)[0],
              "settings file: [CVars] sets r.shadercache.async (also set by [Fixes] ShaderCacheFix, to 3): "
              "using the "
              "[CVars] line, \"r.shadercache.async=4\"");

    // Checked as a switch of its section; unknown to the program's own table.
    EXPECT_EQ(CheckSettingsFile(Ini("[Fixes]\nShaderCacheFix=2\n"), rules),
              std::vector<std::string>{
                  "settings file: [Fixes] ShaderCacheFix = \"2\" is not 0 or 1: using 2 (on)"});
    // A word reads as 0, so the switch is off; with Enabled at 0 the same message adds that no fix
    // is applied.
    EXPECT_EQ(CheckSettingsFile(Ini("[General]\nEnabled=0\n[Fixes]\nShaderCacheFix=on\n"), rules),
              std::vector<std::string>{
                  "settings file: [Fixes] ShaderCacheFix = \"on\" is not a whole number and "
                  "reads as 0: using 0 (off), but no fix is applied while [General] Enabled is 0"});
    // The same text under the program's own rules: the key is unknown and ignored, and the plan
    // below keeps its seven entries.
    EXPECT_EQ(
        CheckSettingsFile(Ini("[Fixes]\nShaderCacheFix=1\n"), SettingsFileRules()),
        std::vector<std::string>{"settings file: [Fixes] ShaderCacheFix is not a key of [Fixes]: ignored"});
    EXPECT_EQ(Plan("[Fixes]\nShaderCacheFix=1\n", SettingsSchema(), SettingsFileRules()).size(), 7u);
}

}  // namespace
}  // namespace hw
