#pragma once
// The watch list: engine console variables whose values are logged, never written.
#include <string>
#include <string_view>
#include <vector>

#include "settings/engine.h"

namespace hw {

struct WatchedVariable {
    std::u16string name;
    ConsoleVariable* variable = nullptr;
    bool gone = false;       // the engine has no such variable
    bool haveValue = false;  // the first value was logged
    double last = 0.0;       // the value last logged
};

struct SettingsState;

void AddWatchedVariable(SettingsState& settings, std::u16string name);

// One poll over settings.watchList (every 5th engine tick, game thread only): logs each variable's
// first value and every move of more than the tolerance since the value last logged (a move to or
// from nan included).
void PollWatchedVariables(SettingsState& settings);

// The names of a WatchCVars value: runs of commas and blanks separate them; no name is empty.
std::vector<std::u16string> SplitWatchNames(std::u16string_view value);

}  // namespace hw
