#pragma once
#include <atomic>
#include <cstdint>

namespace hw::platform {

// A wake-up for one waiting thread, constant-initialised (safe as module-level state under the
// loader lock). Notify from any thread; a notification that comes while nobody waits is kept
// for the next Wait.
class WakeSignal {
  public:
    constexpr WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;
    void Notify();
    // Sleeps up to milliseconds; true when woken by a notification (which is then used up).
    bool Wait(uint32_t milliseconds);

  private:
    std::atomic<void*> event_{nullptr};  // made by the first Wait; Notify before it only sets pending_
    std::atomic<bool> pending_{false};
};

}  // namespace hw::platform
