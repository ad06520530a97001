#pragma once
#include <cstdint>

namespace hw::PerfClock {

// Sets the frequency from the performance counter (start-up step 1). Before that the frequency
// is 1 and ticksPerMs 1.0.
void Init();

uint64_t Now();
uint64_t Frequency();
double TicksPerMs();
// ticks / ticksPerMs, the ticks read as an unsigned 64-bit number.
double TicksToMs(uint64_t ticks);

}  // namespace hw::PerfClock
