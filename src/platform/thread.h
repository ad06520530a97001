#pragma once
#include <cstdint>

namespace hw::platform {

uint32_t CurrentThreadId();
void SleepMs(uint32_t milliseconds);

}  // namespace hw::platform
