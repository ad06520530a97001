#include <windows.h>

#include <atomic>

#include "platform/localtime.h"

namespace hw::platform {

WallTime ReadLocalTime() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return WallTime{st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

LocalDateTime ReadLocalDateTime() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return LocalDateTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

namespace {
constinit std::atomic<uint64_t> keptSecond{0};
}

WallTime ReadLocalTimeForStamp() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);  // the clock GetLocalTime reads
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;  // 100 ns units
    const uint64_t second = ticks / 10000000;
    const auto ms = static_cast<uint16_t>(ticks % 10000000 / 10000);
    const uint64_t kept = keptSecond.load(std::memory_order_relaxed);
    if (KeptSecond::Matches(kept, second)) return KeptSecond::Unpack(kept, ms);
    // The local time of this very instant, as GetLocalTime converts it (current zone and daylight
    // saving); time-zone offsets are whole seconds, so the millisecond is the system time's.
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&now, &local) || !FileTimeToSystemTime(&local, &st)) return ReadLocalTime();
    const WallTime t{st.wHour, st.wMinute, st.wSecond, ms};
    keptSecond.store(KeptSecond::Pack(second, t), std::memory_order_relaxed);
    return t;
}

}  // namespace hw::platform
