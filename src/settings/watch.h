#pragma once
// The watch list: engine console variables whose values are logged, never written.
#include <string>
#include <string_view>
#include <vector>

#include "core/immortal.h"
#include "settings/engine.h"

namespace hw {

struct WatchedVariable {
    std::u16string name;
    ConsoleVariable* variable = nullptr;
    bool gone = false;       // the engine has no such variable
    bool haveValue = false;  // the first value was logged
    double last = 0.0;       // the value last logged
};

// Filled at start-up, before the tick callback exists; afterwards only the game thread touches it.
extern constinit Immortal<std::vector<WatchedVariable>> watchList;

void AddWatchedVariable(std::u16string name);

// One poll (every 5th engine tick, game thread only): logs each variable's first value and every
// move of more than the tolerance since the value last logged.
void PollWatchedVariables();

// The names of a WatchCVars value: runs of commas and blanks separate them; no name is empty.
std::vector<std::u16string> SplitWatchNames(std::u16string_view value);

}  // namespace hw
