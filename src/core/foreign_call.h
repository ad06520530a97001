#pragma once
// Functions that foreign code calls (the host's tick callback, the game's display calls, our thread
// entry points, the window procedure) must never let an exception reach their caller: it would
// unwind into frames that are not ours and end the game. Each such function runs its own work
// through GuardedCall with the switch of the feature concerned. The first exception is caught, logged
// in one line, and turns that feature off for the rest of the process; from then on GuardedCall skips
// the work, so a detour passes straight through to Windows.
#include <atomic>
#include <exception>

namespace hw {

struct FeatureSwitch {
    const char* name;  // as the log line names it: "display detours", "frame timing", ...
    std::atomic<bool> on{true};
};

// Logs "<name> turned off after an unexpected error (<what>)" once and turns the switch off. Never
// throws, also when logging itself fails.
void TurnOffAfterError(FeatureSwitch& feature, const char* what) noexcept;

// Runs body() while the feature is on. True when it ran to the end; false when the feature was off
// or the body threw (the feature is then off).
template <typename Body>
bool GuardedCall(FeatureSwitch& feature, Body&& body) noexcept {
    if (!feature.on.load(std::memory_order_relaxed)) return false;
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        TurnOffAfterError(feature, e.what());
    } catch (...) {
        TurnOffAfterError(feature, "not a standard exception");
    }
    return false;
}

}  // namespace hw
