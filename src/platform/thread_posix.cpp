#include <time.h>
#include <unistd.h>

#include "platform/thread.h"

namespace hw::platform {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

void SleepMs(uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

}  // namespace hw::platform
