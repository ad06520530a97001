#include "core/config.h"

#include <algorithm>

#include "platform/ini.h"

namespace hw {

constinit ConfigValues Config{};

void LoadConfig(const std::u16string& path) {
    using platform::IniReadInt;
    ConfigValues c;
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
    Config = c;
}

}  // namespace hw
