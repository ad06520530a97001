#pragma once
#include <cstdint>

namespace hw::platform {

// Local wall-clock time of day, as GetLocalTime gives it.
struct WallTime {
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

WallTime ReadLocalTime();

}  // namespace hw::platform
