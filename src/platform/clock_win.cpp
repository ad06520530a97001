/*
 * Reads the counter and its tick rate from the Windows performance counter.
 */
#include <windows.h>

#include "platform/clock.h"

namespace hw::platform {

uint64_t ReadCounter() {
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    return static_cast<uint64_t>(value.QuadPart);
}

uint64_t CounterFrequency() {
    LARGE_INTEGER value;
    // Falls back to 1, never 0, so the result can be a divisor.
    if (!QueryPerformanceFrequency(&value) || value.QuadPart <= 0) return 1;
    return static_cast<uint64_t>(value.QuadPart);
}

}  // namespace hw::platform
