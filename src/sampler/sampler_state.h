#pragma once
// The sampler thread's records: the four tracked engine threads, the other threads of the process,
// the loop's own bookkeeping and the thresholds. Only the sampler thread touches them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sampler/stack_walk.h"
#include "sampler/wait_ranges.h"

namespace hw {

// The tracked threads, in the order of sampling and of the report.
enum TrackedIndex : int {
    kGameThread = 0,
    kRenderThread,
    kRhiThread,
    kRhiSubmissionThread,
    kTrackedThreadCount
};

inline constexpr int kTrackedSampleCap = 400;
inline constexpr int kOtherSampleCap = 48;
// Other threads are sampled at most this often.
inline constexpr double kOtherPassIntervalMs = 4.0;
// The share of one poll that the pass over other threads may take. Where stopping a thread is
// slow (Wine, a few hundred threads) a whole pass would hold the poll for hundreds of
// milliseconds: the game thread would go unsampled and frame ends would be seen late, merging
// frames. Past this share the pass stops and the next poll goes on from there.
inline constexpr double kOtherPassSliceMs = 1.0;
// The engine threads are searched until the render thread is found: 5 s after the first search,
// then at twice the previous interval, at most every 60 s. An engine names its threads before its
// first tick, so a search that keeps failing is a game that names them otherwise, and each search
// stops every thread of the process in turn under Wine's server. otherThreads is rebuilt at a frame
// boundary, at most every 10 s while frames are being sampled and every 60 s while none is: the
// thread snapshot costs 12 ms under Wine in a small process and about 50 ms with a hundred more
// threads, the larger part of what the sampler costs in smooth play if taken every 10 s.
inline constexpr uint64_t kThreadSearchSeconds = 5;
inline constexpr uint64_t kThreadSearchMaxSeconds = 60;
inline constexpr uint64_t kEnumerationSeconds = 10;
inline constexpr uint64_t kCalmEnumerationSeconds = 60;

// Where a thread's stack lives: the address of its environment block (looked up once) and the
// upper end of its stack (read from that block). Both 0 until looked up.
struct ThreadStackInfo {
    uint64_t threadBlock = 0;
    uint64_t stackBase = 0;
};

struct TrackedThread {
    void* handle = nullptr;  // null while not found (or, for the game thread, not yet opened)
    uint32_t threadId = 0;   // set only for the game thread
    const char* label = "";
    // kTrackedSampleCap entries, allocated once: the game thread's at start, an engine thread's
    // when it is found (many games never start an RHI or submission thread). Empty: not sampled.
    std::vector<StackSample> samples;
    int32_t sampleCount = 0;
    ThreadStackInfo stack;
};

struct OtherThread {
    void* handle = nullptr;  // owned; closed at the next rebuild
    uint32_t threadId = 0;
    std::string name;                       // UTF-8, at most 95 bytes
    std::vector<OtherStackSample> samples;  // kOtherSampleCap entries
    int32_t sampleCount = 0;
    ThreadStackInfo stack;
    bool nameFinal = false;  // named by the thread itself, or asked twice
};

struct SamplerThresholds {
    double hitchMs = 40.0;
    double sampleAfterMs = 20.0;  // in force now: the setting, or later where frames are slower (FramePace)
    uint64_t frequency = 1;  // performance-counter ticks per second
    double ticksPerMs = 1.0;
    double sampleAfterSettingMs = 20.0;  // SampleAfterMs as set
};

// The game's own frame time: the median of the latest frames the sampler saw end. A game held at
// 30 or 40 frames a second runs every frame past a SampleAfterMs meant for 60: each would be
// sampled and then dropped as no hitch, hundreds of thread stops a second for nothing.
inline constexpr int kPaceFrames = 32;
inline constexpr int kPaceMinFrames = 8;
struct FramePace {
    double frameMs[kPaceFrames] = {};
    int count = 0;  // frames recorded, at most kPaceFrames
    int next = 0;   // where the next one goes
};

// All in performance-counter ticks, 0 at thread start.
struct SamplerLoopState {
    uint64_t seenSerial = 0;     // serial of the frame being watched
    uint64_t seenTickStart = 0;  // its tick start
    uint64_t lastThreadSearch = 0;
    uint64_t lastEnumeration = 0;
    bool othersSampledSinceEnumeration = false;
    uint64_t lastOtherPass = 0;  // start of the latest pass over other threads
    std::size_t otherCursor = 0;  // where an unfinished pass goes on; 0 when none is under way
    uint32_t threadSearches = 0;  // engine-thread searches so far
    FramePace pace;
};

struct SamplerState {
    SamplerThresholds thresholds;
    TrackedThread tracked[kTrackedThreadCount];
    std::vector<OtherThread> otherThreads;
    SamplerLoopState loop;
    std::vector<WaitRange> waitRanges;
};

// Thresholds, labels, the game thread's sample array (zeroed) and a zeroed loop state.
void InitSamplerState(SamplerState& state, double hitchMs, double sampleAfterMs, uint64_t frequency);

// Allocates the thread's zeroed samples if it has none yet. Outside the sampling window, since it
// allocates; false when the heap cannot give them (the thread then stays without).
bool GiveSampleRoom(TrackedThread& thread, int samples);

// A fresh other-thread record with its zeroed samples.
OtherThread MakeOtherThread(void* handle, uint32_t threadId, std::string name);

}  // namespace hw
