#include <windows.h>

#include "platform/thread.h"

namespace hw::platform {

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }
void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace hw::platform
