#include <time.h>

#include "platform/localtime.h"
#include "platform/test_hooks_posix.h"

namespace hw::platform {
namespace {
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

}  // namespace hw::platform
