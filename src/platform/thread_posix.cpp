#include <time.h>
#include <unistd.h>

#include "platform/thread.h"

namespace hw::platform {

// Kept per thread: the system call costs more than a whole engine tick.
uint32_t CurrentThreadId() {
    thread_local const uint32_t id = static_cast<uint32_t>(gettid());
    return id;
}

void SleepMs(uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

void NameCurrentThread(const wchar_t*) {}

}  // namespace hw::platform
