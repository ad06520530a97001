#pragma once
// The settings subsystem's state: what discovery found in the game, the plan held in the engine and
// the watch list. The composition root owns it and passes it to every function of the subsystem.
#include <vector>

#include "settings/engine.h"
#include "settings/plan.h"
#include "settings/watch.h"

namespace hw {

struct SettingsState {
    EngineEntryPoints engine;
    // Complete before the tick callback exists; only appended to, never reordered.
    std::vector<PlannedSetting> plan;
    // Filled at start-up, before the tick callback exists; afterwards only the game thread touches it.
    std::vector<WatchedVariable> watchList;
};

}  // namespace hw
