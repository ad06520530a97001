/*
 * Serves the counter as nanoseconds of the monotonic clock, unless a test has installed its own
 * source.
 */
#include <time.h>

#include "platform/clock.h"
#include "platform/test_hooks_posix.h"

namespace hw::platform {
namespace {
uint64_t (*counterOverride)() = nullptr;
}

void SetCounterForTests(uint64_t (*source)()) { counterOverride = source; }

uint64_t ReadCounter() {
    if (counterOverride) return counterOverride();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Stays the same under an override, so a test source counts in nanoseconds.
uint64_t CounterFrequency() { return 1000000000ull; }

}  // namespace hw::platform
