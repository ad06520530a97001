#include <windows.h>

#include "platform/wake.h"

namespace hw::platform {

void WakeSignal::Notify() {
    pending_.store(true, std::memory_order_release);
    if (void* e = event_.load(std::memory_order_acquire)) SetEvent(static_cast<HANDLE>(e));
}

bool WakeSignal::Wait(uint32_t milliseconds) {
    void* e = event_.load(std::memory_order_acquire);
    if (!e) {
        e = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset
        if (!e) {  // no event: a plain sleep, notifications are seen at its end
            Sleep(milliseconds);
            return pending_.exchange(false, std::memory_order_acq_rel);
        }
        event_.store(e, std::memory_order_release);
    }
    if (pending_.exchange(false, std::memory_order_acq_rel)) return true;
    const bool signalled = WaitForSingleObject(static_cast<HANDLE>(e), milliseconds) == WAIT_OBJECT_0;
    return pending_.exchange(false, std::memory_order_acq_rel) || signalled;
}

}  // namespace hw::platform
