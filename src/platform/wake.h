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
    // Notify touches no system function before the first Wait: it may run under the loader lock
    // while the waiter's functions are not yet resolved.
    std::atomic<bool> resolved_{false};
    std::atomic<void*> event_{nullptr};  // where address waits are missing: made by the first Wait
    std::atomic<bool> pending_{false};
};

}  // namespace hw::platform
