/*
 * Stores the settings in the display state and publishes its address for the detours before they
 * are hooked. Only the address is kept, so the state must outlive the hooks.
 */
#include "display/display_hooks.h"

#include "core/log.h"

namespace hw {

constinit DisplayState* displayStateForDetours = nullptr;

void InstallDisplayHooks(DisplayState& state, ModeCacheSwitch cache, bool traceOn) {
    // Both off values act alike; they differ only in the logged words.
    const bool cacheOn = cache == ModeCacheSwitch::On;
    state.modeCacheOn = cacheOn;
    state.traceEnumerations = traceOn;
    displayStateForDetours = &state;
    HookDisplayFunctions();
    if (cacheOn) StartDisplayListener();
    const char* shown = cacheOn                                 ? "ON"
                        : cache == ModeCacheSwitch::OffBySwitch ? "off ([Fixes] DisplayModeCache=0)"
                                                                : "off (measure only)";
    LogLineF("display: mode cache %s, display API timing on", shown);
}

}  // namespace hw
