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

// The local date and time of day to the second, as GetLocalTime gives them: for names of files.
struct LocalDateTime {
    uint16_t year = 0, month = 0, day = 0;
    uint16_t hour = 0, minute = 0, second = 0;
};
LocalDateTime ReadLocalDateTime();

// The same time for the log's stamps, at a fraction of the cost: the system time is read, and its
// hour, minute and second in local time are converted once per second and kept (any thread may
// refresh them; the conversion is the same as ReadLocalTime's). Daylight-saving and time-zone
// changes fall on whole seconds, so a kept second is never stale; a clock set back converts again.
WallTime ReadLocalTimeForStamp();

// A second's local hour, minute and second packed with the second's number, as the stamp keeps
// them in one atomic word: 0 for "nothing kept".
struct KeptSecond {
    static uint64_t Pack(uint64_t second, const WallTime& t) {
        return (second & kSecondMask) | (uint64_t{t.hour} << 40) | (uint64_t{t.minute} << 48) |
               (uint64_t{t.second} << 56);
    }
    static bool Matches(uint64_t kept, uint64_t second) {
        return kept != 0 && (kept & kSecondMask) == (second & kSecondMask);
    }
    static WallTime Unpack(uint64_t kept, uint16_t milliseconds) {
        return WallTime{static_cast<uint16_t>((kept >> 40) & 0xFF), static_cast<uint16_t>((kept >> 48) & 0xFF),
                        static_cast<uint16_t>((kept >> 56) & 0xFF), milliseconds};
    }
    static constexpr uint64_t kSecondMask = (uint64_t{1} << 40) - 1;
};

}  // namespace hw::platform
