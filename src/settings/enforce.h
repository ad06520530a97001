#pragma once
// Applies the settings plan in the running engine and holds it there, on the game thread.
#include <string>
#include <string_view>

#include "settings/plan.h"

namespace hw {

struct SettingsState;

// One pass over settings.plan (every 10th engine tick, game thread only): looks each name up once,
// writes planned values where they differ, logs each entry's outcome once and its put-backs, and
// gives an entry up when the game changes it back too often.
void EnforceSettingsPlan(SettingsState& settings);

// A variable name for log lines: UTF-16 units below 128 as they are, every other unit as '?'.
std::string NarrowName(std::u16string_view name);

// The tolerance within which two values count as equal.
inline constexpr double kValueTolerance = 1e-4;

}  // namespace hw
