#pragma once
// The settings file's schema: one row per key, in file order. Each row says how its key is read and
// checked and where its value goes (the rule that core's reader and checker walk) and, for a fix,
// the console variables it sets while its switch is on (which the settings plan walks). Adding a fix
// is adding one row.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/config.h"

namespace hw {

// One console variable a fix sets: always an integer.
struct FixWrite {
    const char16_t* name = nullptr;
    int target = 0;
    const char* reason = "";
    bool waitForGame = false;  // not written until the game itself once set the target
    // Set: the target comes from the video memory the game recorded, and is a floor (only raised);
    // 0 from it plans no entry.
    int (*targetForVram)(int vramGb) = nullptr;
};

inline constexpr std::size_t kMaxFixWrites = 3;

struct SchemaRow {
    SettingRule rule;
    std::array<FixWrite, kMaxFixWrites> writes{};  // a fix: what it plans, in plan order
    std::size_t writeCount = 0;

    std::span<const FixWrite> Writes() const { return {writes.data(), writeCount}; }
};

// The program's schema, and its rules in the form core's reader and checker take.
std::span<const SchemaRow> SettingsSchema();
std::span<const SettingRule* const> SettingsFileRules();
// The rules of another schema (a test's), pointing into its rows.
std::vector<const SettingRule*> RulesOf(std::span<const SchemaRow> schema);

// Pool targets for the recorded video memory; 0 when no entry is planned.
struct PoolTargets {
    int streamingPoolSize = 0;
    int renderTargetPoolMin = 0;
};
PoolTargets PoolTargetsForVram(int vramGb);

// Rows and writes, as the schema's table spells them.

constexpr SchemaRow SwitchRow(const char16_t* section, const char16_t* key, int defaultValue,
                              bool ConfigValues::*flag) {
    return {{.section = section,
             .key = key,
             .kind = SettingKind::Switch,
             .defaultValue = defaultValue,
             .flag = flag}};
}

// A whole number, raised to its minimum; with offAtZero, 0 and below turn the feature off.
constexpr SchemaRow NumberRow(const char16_t* section, const char16_t* key, int defaultValue, int minimum,
                              double ConfigValues::*number, bool offAtZero = false) {
    return {{.section = section,
             .key = key,
             .kind = SettingKind::Number,
             .defaultValue = defaultValue,
             .minimum = minimum,
             .zeroMeansOff = offAtZero,
             .number = number}};
}

constexpr SchemaRow TextRow(const char16_t* section, const char16_t* key, std::u16string Configuration::*text,
                            std::size_t chars) {
    return {{.section = section, .key = key, .kind = SettingKind::Text, .text = text, .textChars = chars}};
}

constexpr SchemaRow LinesRow(const char16_t* section, std::u16string Configuration::*text,
                             std::size_t chars) {
    return {{.section = section, .kind = SettingKind::Lines, .text = text, .textChars = chars}};
}

// A switch read only while [General] Enabled is on, with a field of its own and no console variable.
constexpr SchemaRow FixSwitchRow(const char16_t* section, const char16_t* key, int defaultValue,
                                 bool ConfigValues::*flag) {
    SchemaRow row = SwitchRow(section, key, defaultValue, flag);
    row.rule.fixSwitch = true;
    return row;
}

// A fix: a switch read only while [General] Enabled is on, and the console variables it sets.
constexpr SchemaRow FixRow(const char16_t* section, const char16_t* key, int defaultValue,
                           std::initializer_list<FixWrite> writes) {
    SchemaRow row = FixSwitchRow(section, key, defaultValue, nullptr);
    if (writes.size() > kMaxFixWrites) throw std::length_error("raise kMaxFixWrites");
    for (const FixWrite& w : writes) row.writes[row.writeCount++] = w;
    return row;
}

constexpr FixWrite Set(const char16_t* name, int target, const char* reason) {
    return {name, target, reason};
}

// Written only once the game itself has set the target (a value the game turns on late).
constexpr FixWrite SetAfterGame(const char16_t* name, int target, const char* reason) {
    return {name, target, reason, true};
}

constexpr FixWrite RaiseToVramSize(const char16_t* name, int (*targetForVram)(int vramGb),
                                   const char* reason) {
    return {name, 0, reason, false, targetForVram};
}

}  // namespace hw
