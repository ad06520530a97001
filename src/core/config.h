#pragma once
#include <string>

namespace hw {

// The settings read once at start-up from [General] and [Fixes] of Hitchwarden.ini. Written by
// LoadConfig on the worker thread before any reader exists; read without a lock afterwards.
struct ConfigValues {
    bool enabled = true;
    bool displayModeCache = true;  // never true while enabled is false
    bool frameTimeCsv = false;
    bool hitchSampler = false;
    double hitchMs = 40.0;         // at least 10
    double sampleAfterMs = 20.0;   // at least 5
    double summarySeconds = 30.0;  // at least 5
    double freezeReportSeconds = 5.0;  // 0: off; otherwise at least 2
};

extern ConfigValues Config;

// Fills Config from the settings file; a missing file, section or key leaves the default.
void LoadConfig(const std::u16string& settingsPath);

}  // namespace hw
