#include <time.h>

#include "platform/wake.h"

namespace hw::platform {

// The native build has no worker loop to wake promptly; a 1 ms poll of the flag stands in.
void WakeSignal::Notify() {
    pending_.store(true, std::memory_order_release);
}

bool WakeSignal::Wait(uint32_t milliseconds) {
    for (uint32_t waited = 0;; ++waited) {
        if (pending_.exchange(false, std::memory_order_acq_rel)) return true;
        if (waited >= milliseconds) return false;
        timespec ts{0, 1000000L};
        nanosleep(&ts, nullptr);
    }
}

}  // namespace hw::platform
