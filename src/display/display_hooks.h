#pragma once
// Interception of the six display and device-enumeration functions: installation, and the listener
// that hears display changes.
#include "display/display_state.h"

namespace hw {

// The state the six detours and the listener's window procedure read: the game and Windows call
// them with no context argument. Set once by InstallDisplayHooks, before the first hook exists.
extern constinit DisplayState* displayStateForDetours;

// Starts the hook engine (MH_Initialize); false when it could not start.
bool StartHookEngine();

// Why the mode cache is on or off, for the subsystem's state line.
enum class ModeCacheSwitch {
    On,
    OffBySwitch,  // [Fixes] DisplayModeCache reads as 0 while the fixes are on
    MeasureOnly,  // the fixes are off ([General] Enabled reads as 0)
};

// Stores the flags in state, points displayStateForDetours at it, hooks the six functions in order
// (each failure logged, the rest still hooked), starts the listener when the cache is on, and logs
// the subsystem's state line.
void InstallDisplayHooks(DisplayState& state, ModeCacheSwitch cache, bool traceOn);

// The Windows pieces behind InstallDisplayHooks (stand-ins natively).
void HookDisplayFunctions();
void StartDisplayListener();

}  // namespace hw
