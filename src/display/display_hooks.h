#pragma once
#include "core/foreign_call.h"
// Interception of the six display and device-enumeration functions: the flags that steer the
// detours, installation, and the listener that hears display changes.

namespace hw {

// Written once by InstallDisplayHooks before the first hook exists; read without a lock afterwards.
extern bool modeCacheOn;        // the mode cache, the current-mode check and the listener
extern bool traceEnumerations;  // the device-class enumeration trace
// Turned off for good by an exception in our part of a detour (the cache, the timing): the detours
// then pass every call straight to Windows.
extern FeatureSwitch displayDetours;
// Turned off for good by an exception while tracing.
extern FeatureSwitch enumerationTrace;

// Starts the hook engine (MH_Initialize); false when it could not start.
bool StartHookEngine();

// Stores the flags, hooks the six functions in order (each failure logged, the rest still hooked),
// starts the listener when the cache is on, and logs the subsystem's state line.
void InstallDisplayHooks(bool cacheOn, bool traceOn);

// The Windows pieces behind InstallDisplayHooks (stand-ins natively).
void HookDisplayFunctions();
void StartDisplayListener();

}  // namespace hw
