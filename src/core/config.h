#pragma once
// The settings file, read once at start-up by the composition root into one typed object, which it
// hands down: each subsystem gets the part it uses and never reads the file itself. Which keys the
// file has is not known here: the reader and the checker (settings_check.h) walk the rules they are
// handed, one per key (the settings subsystem's schema).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

// [General], and the display cache switch of [Fixes] (which the master switch gates).
struct ConfigValues {
    bool enabled = true;           // the master switch: the fix switches are read only while it is on
    bool displayModeCache = true;  // never true while enabled is false
    bool frameTimeCsv = false;
    bool hitchSampler = false;
    double hitchMs = 40.0;         // at least 10
    double sampleAfterMs = 20.0;   // at least 5
    double summarySeconds = 30.0;  // at least 5
    double freezeReportSeconds = 5.0;  // 0: off; otherwise at least 2
};

// How much of [CVars] is read; a section that fills it was cut.
inline constexpr std::size_t kCVarsSectionChars = 0x8000;
// How much of WatchCVars is read, with its terminating NUL.
inline constexpr std::size_t kWatchCVarsChars = 4096;

struct SettingRule;

// A switch that has no field of its own (a fix), as read.
struct SwitchValue {
    std::u16string_view section;
    std::u16string_view key;
    bool on = false;
};

// Every section of the settings file. Filled before any reader exists; read without a lock afterwards.
struct Configuration {
    ConfigValues general;
    std::vector<SwitchValue> switches;
    std::u16string watchCVars;    // [General] WatchCVars as written
    std::u16string cvarsSection;  // [CVars] as the private-profile reader gives it: NUL after each line

    // A switch without a field of its own: as read, or its default when it was not read.
    bool SwitchOn(const SettingRule& rule) const;
};

enum class SettingKind {
    Switch,  // on unless the integer read is 0
    Number,  // a whole number, raised to its minimum
    Text,    // one value, kept as written
    Lines,   // a whole section of free lines: its keys are not ours to check
};

// How one key of the settings file is read and checked, and where its value goes.
struct SettingRule {
    const char16_t* section = nullptr;
    const char16_t* key = nullptr;  // null for Lines
    SettingKind kind = SettingKind::Switch;
    int defaultValue = 0;
    int minimum = 0;            // Number: a smaller value, 0 and negatives included, reads as this
    bool zeroMeansOff = false;  // Number: 0 and below read as 0 (off), the minimum applies above 0
    bool fixSwitch = false;     // read only while the master switch is on; off otherwise
    // Where the value goes: one of these; a switch with none goes to Configuration::switches.
    bool ConfigValues::*flag = nullptr;
    double ConfigValues::*number = nullptr;
    std::u16string Configuration::*text = nullptr;  // Text and Lines
    std::size_t textChars = 0;                      // Text and Lines: how much is read, NUL included
};

// Reads the settings file once, one key per rule; a missing file, section or key leaves the default.
Configuration ReadConfiguration(const std::u16string& settingsPath,
                                std::span<const SettingRule* const> rules);

// The integer a Switch or Number key reads as, before its minimum: the default when it is missing.
int ReadSettingInt(const SettingRule& rule, const std::u16string& settingsPath);

}  // namespace hw
