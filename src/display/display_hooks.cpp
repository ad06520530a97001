#include "display/display_hooks.h"

#include "core/log.h"

namespace hw {

constinit bool modeCacheOn = false;
constinit bool traceEnumerations = false;
constinit FeatureSwitch displayDetours{"display: the cache and call timing"};
constinit FeatureSwitch enumerationTrace{"display: the enumeration trace"};

void InstallDisplayHooks(bool cacheOn, bool traceOn) {
    modeCacheOn = cacheOn;
    traceEnumerations = traceOn;
    HookDisplayFunctions();
    if (cacheOn) StartDisplayListener();
    LogLineF("display: mode cache %s, display API timing on", cacheOn ? "ON" : "off (measure only)");
}

}  // namespace hw
