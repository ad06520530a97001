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
    uint64_t frames = 0;        // EndFrame: ticks since the watched one (0 for the first boundary)
};

// Records one frame time (ms) in the pace.
void AddFramePace(FramePace& pace, double frameMs);

// The median of the recorded frame times; 0 until kPaceMinFrames are recorded.
double FramePaceMs(const FramePace& pace);

// When sampling starts in a frame: SampleAfterMs as set, or, where the game's own frames are
// longer, just past them (paceMs plus a tenth, at least 2 ms), but never past HitchMs, where a
// frame is a hitch whatever the pace. paceMs 0: not known yet.
double PacedSampleAfterMs(double settingMs, double hitchMs, double paceMs);

// True (and the search recorded) for the first search and then when more than the current interval
// has passed since the last one: 5 s, doubled after each search, at most 60 s.
bool ThreadSearchDue(SamplerLoopState& loop, const SamplerThresholds& thresholds, uint64_t now);

// What to do with the frame seen in this poll. serial and tickStart are the published values
// (serial read first); gameThreadSamples is the game thread's count so far; renderThreadFound
// whether the render thread has a handle. Updates the loop state for the decision taken.
FramePlan PlanFrame(SamplerLoopState& loop, const SamplerThresholds& thresholds, uint64_t now,
                    uint64_t serial, uint64_t tickStart, int gameThreadSamples, bool renderThreadFound);

struct SamplerPlatform {
    void* (*openThread)(uint32_t threadId) = nullptr;  // null on failure
    // One pass over the process's threads: each null handles[i] becomes the first thread whose
    // description begins with prefixes[i], if any.
    void (*findEngineThreads)(const char16_t* const* prefixes, void** handles, int count) = nullptr;
    // Stops the thread briefly and fills addresses; returns the depth (0: nothing captured).
    int (*captureThreadStack)(void* handle, ThreadStackInfo& stack, uint64_t* addresses,
                              int capacity) = nullptr;
    void (*enumerateOtherThreads)(SamplerState& state) = nullptr;
    SymbolSource symbols;
};

// Where the list of other threads comes from: open returns null for a thread that cannot be
// opened (it is left out); name sets the thread's name for the report and says whether the thread
// has one of its own (false: a stand-in such as "thread <id>").
struct OtherThreadSource {
    void* context = nullptr;
    void* (*open)(void* context, uint32_t threadId) = nullptr;
    bool (*name)(void* context, void* handle, uint32_t threadId, std::string* name) = nullptr;
    void (*close)(void* context, void* handle) = nullptr;
};

// Makes list the threads of ids, in that order. A thread already listed keeps its record and
// handle: its id cannot be reused while the handle is held. A thread found without a name is asked
// once more, at the next rebuild, because a thread may name itself just after it starts. Other
// threads are opened and named; those no longer in ids are closed. Under Wine every open, name
// read and close is a server request: with a hundred threads a rebuild used to make three hundred.
void RebuildOtherThreads(std::vector<OtherThread>& list, const std::vector<uint32_t>& ids,
                         const OtherThreadSource& source);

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
