#pragma once
// The settings plan: the engine console-variable values held while the game runs, decided once at
// start-up from the fix switches, the game's recorded video memory and the [CVars] lines.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/engine.h"
#include "settings/settings_schema.h"

namespace hw {

struct PlannedSetting {
    std::u16string name;  // as planned, case as written
    double target = 0.0;
    bool isFloat = false;
    bool raiseOnly = false;   // a floor: only raised, never lowered
    std::string reason;
    bool waitForGame = false;  // not written until the game itself once set the target
    // Enforcement state, touched only by EnforceSettingsPlan on the game thread.
    ConsoleVariable* variable = nullptr;
    bool adopted = false;
    bool announced = false;
    bool reported = false;
    int32_t putBackCount = 0;
    uint64_t windowStart = 0;
    int32_t windowCount = 0;
    bool done = false;
};

struct SettingsState;

// Builds settings.plan from the schema's fixes whose switch is on, in schema order, and from [CVars]
// (only called with the fixes on) and logs its summary. One entry per variable (names match
// whatever their case): a [CVars] line wins over a fix's entry, the later of two [CVars] lines over
// the earlier, and a "settings file: " line says so.
void BuildSettingsPlan(SettingsState& settings, const Configuration& config,
                       std::span<const SchemaRow> schema = SettingsSchema());

// With the fixes off nothing is planned, but the [CVars] lines are still read and their mistakes
// told as BuildSettingsPlan would, followed by a line saying that none of them is set.
void CheckCVarsWithFixesOff(const Configuration& config);

void AddPlannedSetting(SettingsState& settings, std::u16string name, double target, bool isFloat, bool raiseOnly, std::string reason,
                       bool waitForGame);

// The video memory in whole GB from the game's own user settings file, 0 when not recorded.
int ReadGameVramGb();

// The game's user settings file under the given LOCALAPPDATA value.
std::u16string GameUserSettingsPath(std::u16string_view localAppData);

}  // namespace hw
