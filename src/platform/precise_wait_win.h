#pragma once
#include <cstdint>

namespace hw::platform {

// Sleeps until the performance counter reaches a given value, in the way that costs least where
// the mod runs:
// - Under Wine (Proton), NtDelayExecution, which Sleep calls: Wine times it to the microsecond
//   within the process, whereas each wait on a timer object is two round trips to wineserver
//   (measured in the idle benchmark: about 1% of a core more, most of it in wineserver).
// - On Windows 10 1803 and later, a high-resolution waitable timer: timed to the tenth of a
//   millisecond without raising the system's timer resolution.
// - On older Windows, Sleep with the resolution raised to 1 ms (timeBeginPeriod) for as long as
//   the waiter lives: at the default 15.6 ms a wait would overshoot by up to a whole period.
// One waiter per thread.
class PreciseWaiter {
  public:
    PreciseWaiter();
    ~PreciseWaiter();
    PreciseWaiter(const PreciseWaiter&) = delete;
    PreciseWaiter& operator=(const PreciseWaiter&) = delete;

    // Returns at once when due is not after now.
    void WaitUntil(uint64_t dueCounter);

  private:
    double ticksPerMs_;
    void* timer_ = nullptr;
    void* delay_ = nullptr;  // NtDelayExecution under Wine
    bool raisedResolution_ = false;
};

}  // namespace hw::platform
