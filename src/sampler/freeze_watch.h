#pragma once
// Freeze reports: a frame still running after FreezeReportSeconds is reported while it lasts,
// then again every kFreezeRepeatSeconds. The timing is a plain function of the published tick
// serial and the frame's running time; the sampler thread (with stacks) or the worker (without)
// drives it.
#include <cstdint>
#include <string>

#include "core/tick_channel.h"

namespace hw {

inline constexpr double kFreezeRepeatSeconds = 30.0;

// The frame being watched and how many reports it has had. Only one frame at a time.
struct FreezeWatch {
    uint64_t serial = 0;
    uint64_t reports = 0;
};

// The running time (s) at which the next report of the frame with this serial falls. A new serial
// starts a fresh watch. Never due (a huge value) with freezeSeconds 0 or serial 0 (no tick yet).
double NextFreezeDueSeconds(FreezeWatch& watch, uint64_t serial, double freezeSeconds);

// True when a report is due at this running time; the watch then moves on to the next report
// (one report per call, however late: missed ones are not made up).
bool TakeFreezeReport(FreezeWatch& watch, uint64_t serial, double runningSeconds, double freezeSeconds);

// "[stamp] STILL RUNNING 5.0 s (frame 1234)\n"; the frame's number is the one its hitch line will carry.
std::string FormatFreezeLine(const std::string& stamp, double runningSeconds, uint64_t frameNumber);

// The frame that runs now, from the published tick: its serial (also the number its hitch line
// will carry) and running seconds. False before the first tick or while a tick is half published.
bool RunningFrame(const TickChannel& tick, uint64_t nowTicks, uint64_t* serial, double* runningSeconds);

// The worker's check when no sampler thread watches frames: logs the freeze line when due and
// returns the milliseconds until the next report could fall (at most maxWaitMs).
uint32_t WatchFreezeWithoutSampler(FreezeWatch& watch, const TickChannel& tick, double freezeSeconds,
                                   uint32_t maxWaitMs);

}  // namespace hw
