#include "core/config.h"

#include <algorithm>

#include "platform/ini.h"

namespace hw {

Configuration ReadConfiguration(const std::u16string& path) {
    using platform::IniReadInt;
    Configuration config;
    ConfigValues& c = config.general;
    c.enabled = IniReadInt(u"General", u"Enabled", 1, path) != 0;
    c.frameTimeCsv = IniReadInt(u"General", u"FrameTimeCsv", 0, path) != 0;
    c.hitchSampler = IniReadInt(u"General", u"HitchSampler", 0, path) != 0;
    // The limits apply to the signed value read, so zero and negative values become the limit.
    c.hitchMs = std::max(IniReadInt(u"General", u"HitchMs", 40, path), 10);
    c.sampleAfterMs = std::max(IniReadInt(u"General", u"SampleAfterMs", 20, path), 5);
    c.summarySeconds = std::max(IniReadInt(u"General", u"SummarySeconds", 30, path), 5);
    const int freeze = IniReadInt(u"General", u"FreezeReportSeconds", 5, path);
    c.freezeReportSeconds = freeze <= 0 ? 0 : std::max(freeze, 2);
    c.displayModeCache = c.enabled && IniReadInt(u"Fixes", u"DisplayModeCache", 1, path) != 0;

    FixSwitches& f = config.fixes;
    auto on = [&](const char16_t* section, const char16_t* key, bool defaultValue) {
        return IniReadInt(section, key, defaultValue ? 1 : 0, path) != 0;
    };
    f.rayTracingStutterFix = on(u"Fixes", u"RayTracingStutterFix", f.rayTracingStutterFix);
    f.frameGenToggleFix = on(u"Fixes", u"FrameGenToggleFix", f.frameGenToggleFix);
    f.reflexAlwaysOn = on(u"Fixes", u"ReflexAlwaysOn", f.reflexAlwaysOn);
    f.uiGarbageCollectionFix = on(u"Fixes", u"UIGarbageCollectionFix", f.uiGarbageCollectionFix);
    f.streamingPools = on(u"Fixes", u"StreamingPools", f.streamingPools);
    f.renderTargetPool = on(u"Fixes", u"RenderTargetPool", f.renderTargetPool);
    f.noGCAfterStreamOut = on(u"Experimental", u"NoGCAfterStreamOut", f.noGCAfterStreamOut);

    config.watchCVars = platform::IniReadString(u"General", u"WatchCVars", u"", path, kWatchCVarsChars);
    config.cvarsSection = platform::IniReadSection(u"CVars", path, kCVarsSectionChars);
    return config;
}

}  // namespace hw
