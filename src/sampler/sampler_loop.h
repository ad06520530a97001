#pragma once
// The sampler thread's poll: it looks at the frame boundary that the game thread published,
// decides whether to sample, at the end of a long frame writes the report, and says when to look
// again. While frames are short it sleeps until the watched frame could reach SampleAfterMs (about
// one wake-up per frame); only while a frame is long does it poll every millisecond. The decisions
// are plain functions of the published values, the clock and the loop state; the platform's part
// (opening, finding and capturing threads, symbols, the waiting itself) is passed in or left to
// the caller.
#include <cstdint>
#include <string>

#include "core/tick_channel.h"
#include "sampler/hitch_report.h"
#include "sampler/sampler_state.h"

namespace hw {

struct FramePlan {
    enum class Action { Wait, Sample, EndFrame };
    Action action = Action::Wait;
    bool sampleOthers = false;  // Sample: the pass over other threads is due
    bool report = false;        // EndFrame: the finished frame is reported
    double frameMs = 0.0;       // EndFrame: the watched frame, from its start to the next tick's start
    bool frameKnown = false;    // EndFrame: that next start was known (the ring still held it)
    double spanMs = 0.0;        // EndFrame: from the watched frame's start to the newest start
    bool enumerate = false;     // EndFrame: rebuild the list of other threads
    uint64_t frames = 0;        // EndFrame: ticks since the watched one (0 for the first boundary)
    uint64_t watchedSerial = 0;  // EndFrame: the serial (frame number) of the frame that ended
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
// (serial read first); watchedEnd is the start of the tick after the watched one (where that frame
// ended; 0 when not known: the ring no longer holds it); gameThreadSamples is the game thread's
// count of samples taken before that end; renderThreadFound whether the render thread has a handle.
// Updates the loop state for the decision taken.
FramePlan PlanFrame(SamplerLoopState& loop, const SamplerThresholds& thresholds, uint64_t now,
                    uint64_t serial, uint64_t tickStart, uint64_t watchedEnd, int gameThreadSamples,
                    bool renderThreadFound);

// Why a frame at least HitchMs long got no report, for the line "    no report for frame N: ...".
// watched: a poll saw the frame running; firstSamplePoll: the clock at its first sampling poll (0:
// none); frameStart/frameEnd: its two tick starts; framesBetweenLooks: ticks between the two looks
// that straddled it (0: it ended before the sampler's first look).
std::string NoReportReason(const SamplerThresholds& thresholds, bool watched, uint64_t firstSamplePoll,
                           uint64_t frameStart, uint64_t frameEnd, uint64_t framesBetweenLooks);
// Appends "    no report for frame N: reason" and its newline.
void AppendNoReport(std::string& out, uint64_t frame, const std::string& reason);

// Drops the samples taken at or after end (the frame's end: they belong to later frames). Samples
// are in the order they were taken, so this cuts the count.
template <typename Record>
void DropSamplesFrom(Record& r, uint64_t end) {
    while (r.sampleCount > 0 && r.samples[static_cast<std::size_t>(r.sampleCount - 1)].taken >= end) --r.sampleCount;
}

// A full sample array: every other sample kept, compacted to the front, and the stride doubled, so
// that the samples keep covering the whole frame at half the density.
template <typename Record>
void ThinSamples(Record& r) {
    const int32_t kept = (r.sampleCount + 1) / 2;
    for (int32_t i = 1; i < kept; ++i)
        r.samples[static_cast<std::size_t>(i)] = r.samples[static_cast<std::size_t>(2 * i)];
    r.sampleCount = kept;
    r.sampleStride *= 2;
}


struct SamplerPlatform {
    void* (*openThread)(uint32_t threadId) = nullptr;  // null on failure
    // One pass over the process's threads: each null handles[i] becomes the first thread whose
    // description begins with prefixes[i], if any.
    void (*findEngineThreads)(const char16_t* const* prefixes, void** handles, int count) = nullptr;
    // Stops the thread briefly and fills addresses; returns the depth (0: nothing captured). info
    // may be null.
    int (*captureThreadStack)(void* handle, ThreadStackInfo& stack, uint64_t* addresses, int capacity,
                              CaptureInfo* info) = nullptr;
    void (*enumerateOtherThreads)(SamplerState& state) = nullptr;
    SymbolSource symbols;
    // The handle values a thread stopped in a wait function waits on, by which wait it is (at most
    // two candidates, most likely first); 0 when not a wait whose handle can be read. Null: off.
    int (*waitHandles)(const CaptureInfo& info, uint64_t* handles) = nullptr;
    // A handle of our own to the thread of this process that the handle value (one of the process's
    // own) names, with its id and name; null when it names no thread of this process.
    void* (*openThreadOfHandle)(uint64_t handleValue, uint32_t* threadId, std::string* name) = nullptr;
    void (*closeThread)(void* handle) = nullptr;
    uint32_t (*threadIdOf)(void* handle) = nullptr;  // 0 when unknown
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
// read and close is a server request: reopening a hundred listed threads would make three hundred.
void RebuildOtherThreads(std::vector<OtherThread>& list, const std::vector<uint32_t>& ids,
                         const OtherThreadSource& source);

// The smallest tick count that amounts to at least SampleAfterMs.
uint64_t SampleAfterTicks(const SamplerThresholds& thresholds);

// The time between polls while a frame is long, and after a tick read half published.
inline constexpr double kSamplePollMs = 1.0;

// One poll: reads the published tick values (the channel) and the clock. Returns the counter
// value at which the next poll is due: the watched frame's start plus SampleAfterMs while it is
// short (a new tick published meanwhile is seen then, and the wait re-armed from its start),
// 1 ms after this poll began while a frame is long (at once when its captures took longer),
// SampleAfterMs from now before the first tick. A value not after now means at once.
uint64_t SamplerPoll(SamplerState& state, const SamplerPlatform& platform, const TickChannel& tick);

}  // namespace hw
