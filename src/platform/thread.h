#pragma once
#include <cstdint>

namespace hw::platform {

uint32_t CurrentThreadId();
void SleepMs(uint32_t milliseconds);
// Names the calling thread where the system supports it (debuggers, profilers, and the host's own
// thread list under Wine, which the idle benchmark reads); nothing happens otherwise.
void NameCurrentThread(const wchar_t* name);

}  // namespace hw::platform
