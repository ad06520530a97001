#pragma once
// The settings file, read once at start-up by the composition root into one typed object, which it
// hands down: each subsystem gets the part it uses and never reads the file itself.
#include <cstddef>
#include <string>

namespace hw {

// [General], and the display cache switch of [Fixes] (which the master switch gates).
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

// The switches of [Fixes] and [Experimental] that decide the settings plan.
struct FixSwitches {
    bool rayTracingStutterFix = true;
    bool frameGenToggleFix = true;
    bool reflexAlwaysOn = true;
    bool uiGarbageCollectionFix = true;
    bool streamingPools = false;
    bool renderTargetPool = false;
    bool noGCAfterStreamOut = false;  // [Experimental]
};

// How much of [CVars] is read; a section that fills it was cut.
inline constexpr std::size_t kCVarsSectionChars = 0x8000;
// How much of WatchCVars is read, with its terminating NUL.
inline constexpr std::size_t kWatchCVarsChars = 4096;

// Every section of the settings file. Filled before any reader exists; read without a lock afterwards.
struct Configuration {
    ConfigValues general;
    FixSwitches fixes;
    std::u16string watchCVars;    // [General] WatchCVars as written
    std::u16string cvarsSection;  // [CVars] as the private-profile reader gives it: NUL after each line
};

// Reads the settings file once; a missing file, section or key leaves the default.
Configuration ReadConfiguration(const std::u16string& settingsPath);

}  // namespace hw
