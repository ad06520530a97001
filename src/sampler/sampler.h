#pragma once
// The hitch sampler's entry point for start-up.
#include "core/tick_channel.h"

namespace hw {

// Stores the thresholds and the tick channel it reads (owned by the caller, living as long as the
// process) and starts the sampler thread once (later calls do nothing). Without a
// thread (creation failed, or a build without Windows threads to sample) there is no sampler.
// True when the thread runs; it then also writes the freeze reports (freezeReportSeconds 0: none).
bool StartHitchSampler(const TickChannel& tick, double hitchMs, double sampleAfterMs, double freezeReportSeconds);

}  // namespace hw
