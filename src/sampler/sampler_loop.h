#pragma once
// The sampler thread's poll: it looks at the frame boundary that the game thread published,
// decides whether to sample, at the end of a long frame writes the report, and says when to look
// again. While frames are short it sleeps until the watched frame could reach SampleAfterMs (about
// one wake-up per frame); only while a frame is long does it poll every millisecond. The decisions
// are plain functions of the published values, the clock and the loop state; the platform's part
// (opening, finding and capturing threads, symbols, the waiting itself) is passed in or left to
// the caller.
#include <cstdint>

#include "core/tick_channel.h"
#include "sampler/hitch_report.h"
#include "sampler/sampler_state.h"

namespace hw {

struct FramePlan {
    enum class Action { Wait, Sample, EndFrame };
    Action action = Action::Wait;
    bool sampleOthers = false;  // Sample: the pass over other threads is due
    bool report = false;        // EndFrame: the finished frame is reported
    double frameMs = 0.0;       // EndFrame: from the watched frame's start to the newest start
    bool enumerate = false;     // EndFrame: rebuild the list of other threads
};

// True (and the search time recorded) when more than 5 s have passed since the last search.
bool ThreadSearchDue(SamplerLoopState& loop, const SamplerThresholds& thresholds, uint64_t now);

// What to do with the frame seen in this poll. serial and tickStart are the published values
// (serial read first); gameThreadSamples is the game thread's count so far; renderThreadFound
// whether the render thread has a handle. Updates the loop state for the decision taken.
FramePlan PlanFrame(SamplerLoopState& loop, const SamplerThresholds& thresholds, uint64_t now,
                    uint64_t serial, uint64_t tickStart, int gameThreadSamples, bool renderThreadFound);

struct SamplerPlatform {
    void* (*openThread)(uint32_t threadId) = nullptr;  // null on failure
    void* (*findThreadByDescription)(const char16_t* prefix) = nullptr;
    // Stops the thread briefly and fills addresses; returns the depth (0: nothing captured).
    int (*captureThreadStack)(void* handle, ThreadStackInfo& stack, uint64_t* addresses,
                              int capacity) = nullptr;
    void (*enumerateOtherThreads)(SamplerState& state) = nullptr;
    SymbolSource symbols;
};

// The smallest tick count that amounts to at least SampleAfterMs.
uint64_t SampleAfterTicks(const SamplerThresholds& thresholds);

// The time between polls while a frame is long, and after a tick read half published.
inline constexpr double kSamplePollMs = 1.0;

// One poll: reads the published tick values (the channel) and the clock. Returns the counter
// value at which the next poll is due: the watched frame's start plus SampleAfterMs while it is
// short (a new tick published meanwhile is seen then, and the wait re-armed from its start),
// 1 ms after this poll while a frame is long, SampleAfterMs from now before the first tick. A
// value not after now means at once.
uint64_t SamplerPoll(SamplerState& state, const SamplerPlatform& platform, const TickChannel& tick);

}  // namespace hw
