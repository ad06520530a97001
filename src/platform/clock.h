#pragma once
#include <cstdint>

namespace hw::platform {

// The raw high-resolution counter (QueryPerformanceCounter on Windows) and its ticks per second.
uint64_t ReadCounter();
uint64_t CounterFrequency();

}  // namespace hw::platform
