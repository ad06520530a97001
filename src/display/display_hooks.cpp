#include "display/display_hooks.h"

#include "core/log.h"

namespace hw {

constinit DisplayState* displayStateForDetours = nullptr;

void InstallDisplayHooks(DisplayState& state, bool cacheOn, bool traceOn) {
    state.modeCacheOn = cacheOn;
    state.traceEnumerations = traceOn;
    displayStateForDetours = &state;
    HookDisplayFunctions();
    if (cacheOn) StartDisplayListener();
    LogLineF("display: mode cache %s, display API timing on", cacheOn ? "ON" : "off (measure only)");
}

}  // namespace hw
