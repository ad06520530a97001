#pragma once
// Timing and statistics of the intercepted display calls: five lock-free rows for the summary and a
// per-thread total for the hitch line.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace hw {

struct DisplayState;

struct DisplayCallStats {
    const char* name;
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> fromCache{0};   // calls the mode cache answered without Windows
    std::atomic<uint64_t> totalTicks{0};  // PerfClock ticks spent inside Windows
    std::atomic<uint64_t> maxTicks{0};    // longest single Windows call
};

// Row numbers, in the order of the summary.
enum DisplayRow : int {
    kRowEnumDisplaySettings = 0,
    kRowEnumDisplayDevices,
    kRowQueryDisplayConfig,
    kRowDisplayConfigGetDeviceInfo,
    kRowSetupDiGetClassDevs,  // SetupDiGetClassDevsW and SetupDiGetClassDevsExW together
    kDisplayRowCount,
};

// Times one Windows call: counts it on construction and adds its duration to the row and to the
// calling thread's total however the scope is left.
class DisplayCallTimer {
public:
    explicit DisplayCallTimer(DisplayCallStats& row);
    ~DisplayCallTimer();
    DisplayCallTimer(const DisplayCallTimer&) = delete;
    DisplayCallTimer& operator=(const DisplayCallTimer&) = delete;

private:
    DisplayCallStats& row_;
    uint64_t start_;
};

// Marks the calling thread as inside one of our display detours for the scope's life. A display call
// made while the thread is already inside one (user32 asking the setup API from within
// QueryDisplayConfig, SetupDiGetClassDevsW calling its Ex form) is part of the outer call: only the
// outermost call is timed, counted, traced and answered from the cache.
class DisplayCallScope {
public:
    DisplayCallScope();
    ~DisplayCallScope();
    DisplayCallScope(const DisplayCallScope&) = delete;
    DisplayCallScope& operator=(const DisplayCallScope&) = delete;
    bool outermost() const { return outermost_; }

private:
    bool outermost_;
};

// A call answered by the mode cache: one call and one from-cache on the EnumDisplaySettingsW row, no time.
void CountDisplayCacheHit(DisplayState& state);

// Milliseconds the calling thread spent in intercepted Windows calls since its previous call; resets
// that thread's total.
double TakeThreadDisplayMs();

// One row's figures since the previous take.
struct DisplayRowTotals {
    const char* name = "";
    uint64_t calls = 0;
    uint64_t fromCache = 0;
    uint64_t totalTicks = 0;
    uint64_t maxTicks = 0;
};
using DisplayTotals = std::array<DisplayRowTotals, kDisplayRowCount>;

// Takes every row's figures and zeroes the row (each counter at once, while the detours go on).
DisplayTotals TakeDisplayTotals(DisplayState& state);

// The display lines of the summary: one per row with calls, each ending in a line feed. Empty when
// nothing was called.
std::string FormatDisplayStats(const DisplayTotals& totals);

}  // namespace hw
