/*
 * Gives local time from the system's real-time clock, with a test source that can replace it for
 * the two WallTime readers. The stamp reader keeps the last converted second in one atomic word
 * shared by all threads, and calls localtime_r only when the second differs.
 */
#include <time.h>

#include <atomic>

#include "platform/localtime.h"
#include "platform/test_hooks_posix.h"

namespace hw::platform {
namespace {
// A plain pointer without synchronisation: set it while no other thread reads the time. Null
// selects the real clock.
WallTime (*localTimeOverride)() = nullptr;
}

void SetLocalTimeForTests(WallTime (*source)()) { localTimeOverride = source; }

WallTime ReadLocalTime() {
    if (localTimeOverride) return localTimeOverride();
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts;
    localtime_r(&ts.tv_sec, &parts);
    return WallTime{static_cast<uint16_t>(parts.tm_hour), static_cast<uint16_t>(parts.tm_min),
                    static_cast<uint16_t>(parts.tm_sec), static_cast<uint16_t>(ts.tv_nsec / 1000000)};
}

LocalDateTime ReadLocalDateTime() {
    const time_t now = time(nullptr);
    tm parts;
    localtime_r(&now, &parts);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become January 2024.
    return LocalDateTime{static_cast<uint16_t>(parts.tm_year + 1900), static_cast<uint16_t>(parts.tm_mon + 1),
                         static_cast<uint16_t>(parts.tm_mday),        static_cast<uint16_t>(parts.tm_hour),
                         static_cast<uint16_t>(parts.tm_min),         static_cast<uint16_t>(parts.tm_sec)};
}

namespace {
constinit std::atomic<uint64_t> keptSecond{0};
}

WallTime ReadLocalTimeForStamp() {
    // Returning before the kept second is touched keeps test times out of it.
    if (localTimeOverride) return localTimeOverride();
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const auto second = static_cast<uint64_t>(ts.tv_sec);
    const auto ms = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    const uint64_t kept = keptSecond.load(std::memory_order_relaxed);
    if (KeptSecond::Matches(kept, second)) return KeptSecond::Unpack(kept, ms);
    tm parts;
    localtime_r(&ts.tv_sec, &parts);
    const WallTime t{static_cast<uint16_t>(parts.tm_hour), static_cast<uint16_t>(parts.tm_min),
                     static_cast<uint16_t>(parts.tm_sec), ms};
    // Relaxed order is enough because the word holds both the second and its conversion; threads
    // that race each store a complete value.
    keptSecond.store(KeptSecond::Pack(second, t), std::memory_order_relaxed);
    return t;
}

}  // namespace hw::platform
