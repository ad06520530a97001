#pragma once
// The hitch sampler: everything its thread reads and writes, in one object that the composition root
// owns (tests build their own), and the start-up entry point.
#include <atomic>

#include "core/foreign_call.h"
#include "core/tick_channel.h"
#include "platform/module_cache.h"
#include "sampler/freeze_report.h"
#include "sampler/sampler_state.h"

namespace hw {

struct Sampler {
    // Written by StartHitchSampler before the thread exists; read-only afterwards.
    double hitchMs = 40.0;
    double sampleAfterMs = 20.0;
    double freezeReportSeconds = 0.0;
    const TickChannel* tick = nullptr;  // owned by the caller, living as long as the process
    // Set by the first start, so that a second start cannot race the running thread.
    std::atomic<bool> started{false};
    // Turned off for good, with one log line, by an exception in the sampler thread.
    FeatureSwitch feature{"sampler: the hitch sampler"};
    // The sampler thread's own from here on.
    SamplerState state;
    FreezeCapture freeze;
    // The modules its reports name; the ranges are forgotten after every poll.
    platform::ModuleCache modules;
};

// Stores the thresholds and the tick channel it reads (owned by the caller, living as long as the
// process) in sampler and starts its thread once (later calls do nothing). Without a thread (creation
// failed, or a build without Windows threads to sample) there is no sampler. True when the thread
// runs; it then also writes the freeze reports (freezeReportSeconds 0: none).
bool StartHitchSampler(Sampler& sampler, const TickChannel& tick, double hitchMs, double sampleAfterMs,
                       double freezeReportSeconds);

}  // namespace hw
