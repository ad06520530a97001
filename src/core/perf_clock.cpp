/*
 * Converts performance-counter ticks to milliseconds by a frequency that Init reads once. At
 * 10,000,000 ticks a second, ticksPerMs is 10,000 and 25,000 ticks make 2.5 ms.
 */
#include "core/perf_clock.h"

#include "platform/clock.h"

namespace hw::PerfClock {
namespace {
constinit uint64_t frequency = 1;
// Not zero, so that TicksToMs has a valid divisor before Init.
constinit double ticksPerMs = 1.0;
}  // namespace

void Init() {
    frequency = platform::CounterFrequency();
    ticksPerMs = static_cast<double>(frequency) / 1000.0;
}

uint64_t Now() { return platform::ReadCounter(); }
uint64_t Frequency() { return frequency; }
double TicksPerMs() { return ticksPerMs; }
double TicksToMs(uint64_t ticks) { return static_cast<double>(ticks) / ticksPerMs; }

}  // namespace hw::PerfClock
