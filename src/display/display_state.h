#pragma once
// The display subsystem's state: the switches that steer the detours, the statistics rows, the mode
// cache, the count of traced enumerations and the modules the trace names. The composition root owns it and passes it to the subsystem's
// functions; the detours reach it through displayStateForDetours (display_hooks.h).
#include <atomic>
#include <cstdint>

#include "core/foreign_call.h"
#include "display/display_mode_cache.h"
#include "display/display_stats.h"
#include "platform/module_cache.h"

namespace hw {

struct DisplayState {
    // Written once by InstallDisplayHooks before the first hook exists; read without a lock afterwards.
    bool modeCacheOn = false;        // the mode cache, the current-mode check and the listener
    bool traceEnumerations = false;  // the device-class enumeration trace
    // Turned off for good by an exception in our part of a detour (the cache, the timing): the
    // detours then pass every call straight to Windows.
    FeatureSwitch detours{"display: the cache and call timing"};
    // Turned off for good by an exception while tracing.
    FeatureSwitch enumerationTrace{"display: the enumeration trace"};
    DisplayCallStats rows[kDisplayRowCount] = {
        {"EnumDisplaySettingsW"},
        {"EnumDisplayDevicesW"},
        {"QueryDisplayConfig"},
        {"DisplayConfigGetDeviceInfo"},
        {"SetupDiGetClassDevsW/ExW"},
    };
    // The EnumDisplaySettingsW answers, used while modeCacheOn; cleared by the listener too.
    DisplayModeCache modeCache;
    // Enumerations traced so far (at most kEnumerationTraceLimit are logged).
    std::atomic<uint32_t> tracedEnumerations{0};
    // The modules the enumeration trace names its frames by.
    platform::ModuleCache modules;
};

}  // namespace hw
