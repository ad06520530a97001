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
// While the game thread waits, its samples are one wait after another and the answer lies with
// the thread it waits for: a poll's pass may then go on this long.
inline constexpr double kOtherPassSliceWhileGameWaitsMs = 4.0;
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
// A long frame is when a game starts a thread to do what it waits for: once a frame has run this
// long, otherThreads is rebuilt during it too, then at most once per interval, so that a thread
// born in the frame is sampled. (The snapshot takes 12 to 50 ms under Wine.)
inline constexpr double kFrameEnumerationAfterMs = 100.0;
inline constexpr double kFrameEnumerationEveryMs = 1000.0;

// Where a thread's stack lives: the address of its environment block (looked up once) and the
// upper end of its stack (read from that block). Both 0 until looked up.
struct ThreadStackInfo {
    uint64_t threadBlock = 0;
    uint64_t stackBase = 0;
    // The quickest this thread's context has come after the suspend (ticks; 0: not yet captured):
    // what stopping it costs when it is scheduled at once.
    uint64_t quickestStop = 0;
};

// What a capture saw besides the stack: when it was taken and what a wait's arguments were.
struct CaptureInfo {
    uint64_t taken = 0;         // performance counter at the suspend; 0 when not stopped
    uint64_t rip = 0;           // where it stood
    uint64_t r10 = 0;           // a system call's first argument (Windows moves Rcx there)
    uint64_t rcx = 0;
    uint64_t firstOfArray = 0;  // the first handle of the array Rdx points at, when it lies in the
                                // copied stack (NtWaitForMultipleObjects); 0 otherwise
    // Performance-counter ticks the thread was held stopped: from its context's arrival to the
    // resume, plus the quickest stop seen of it. Beyond that, the wait for the context is the time a
    // loaded machine takes to schedule the thread at all, which it would not have run anyway.
    uint64_t held = 0;
};

// A capture holds its thread stopped (about 350 us under Wine, several milliseconds on a loaded
// machine): a tracked thread is captured only while its stopped time in the frame stays within this
// share of the time sampled so far.
inline constexpr double kHeldShareLimit = 0.10;
// The passes over other threads may take this share of the time sampled so far in a frame; the
// rest of the sampler's time goes to the tracked threads. While the game thread waits, what it
// waits for is often one of the other threads, and they may take the larger share.
inline constexpr double kOtherPassShare = 0.25;
inline constexpr double kOtherPassShareWhileGameWaits = 0.5;
// A thread found twice in a row in the same wait, reached by the same calls, is stopped again only
// on every kWaitRecheckPolls-th poll that samples it; on the polls between, its last sample is
// counted once more. Stopping a waiting thread under Wine takes milliseconds (its wait is
// interrupted through the server), and engine threads wait through most of a long frame.
inline constexpr int kWaitRecheckPolls = 4;
// ... and only while its last real look is this recent: where looks are sparse (many threads, a
// loaded machine) each one stops the thread, so that it is not missed once it leaves the wait.
inline constexpr double kWaitHoldMs = 16.0;

struct TrackedThread {
    void* handle = nullptr;  // null while not found (or, for the game thread, not yet opened)
    uint32_t threadId = 0;   // the game thread's; an engine thread's where the platform tells it
    const char* label = "";
    // kTrackedSampleCap entries, allocated once: the game thread's at start, an engine thread's
    // when it is found (many games never start an RHI or submission thread). Empty: not sampled.
    std::vector<StackSample> samples;
    int32_t sampleCount = 0;
    // A frame that outlasts the cap is thinned (every other sample kept, and from then on one
    // poll in sampleStride): 1 until the array first fills in a frame, then 2, 4, 8...
    int32_t sampleStride = 1;
    int32_t strideSkip = 0;  // polls still to pass before the next capture
    uint64_t heldTicks = 0;     // how long its captures held it stopped in this frame
    int32_t heldCaptures = 0;   // the captures that held it, in this frame
    uint64_t waitKey = 0;       // the last capture's stack, when it was a wait (0: busy or none)
    int32_t waitRepeats = 0;    // polls on which the last sample is counted again instead
    uint64_t lookedAt = 0;      // the last capture's time
    ThreadStackInfo stack;
};

struct OtherThread {
    void* handle = nullptr;  // owned; closed at the next rebuild
    uint32_t threadId = 0;
    std::string name;                       // UTF-8, at most 95 bytes
    std::vector<OtherStackSample> samples;  // kOtherSampleCap entries
    int32_t sampleCount = 0;
    int32_t sampleStride = 1;  // as TrackedThread's
    int32_t strideSkip = 0;
    uint64_t heldTicks = 0;
    uint64_t waitKey = 0;     // as TrackedThread's
    int32_t waitRepeats = 0;
    uint64_t lookedAt = 0;
    ThreadStackInfo stack;
    bool nameFinal = false;  // named by the thread itself, or asked twice
    uint64_t listedAt = 0;   // when first listed: a thread born during a long frame is listed then
};

// The thread the game thread was found waiting for (a join, or the holder of what it waits on),
// read from its wait's arguments. It is sampled on every poll for the rest of the frame, as an extra
// tracked thread after the four engine threads.
struct WaitedThread {
    TrackedThread record;   // label points at labelText; handle ours, closed when the frame ends
    uint32_t threadId = 0;  // 0: none found in this frame
    int trackedIndex = -1;  // the engine thread it is, if one (then record has no handle)
    std::string name;       // its description, or "thread <id>"
    std::string labelText;  // "NAME (waited for by the game thread)"
    bool fromWait = true;   // identified from the game thread's wait (not only by being busy)
    uint64_t foundAt = 0;   // performance counter
    // Handle values the game thread waited on in this frame that were no thread of this process:
    // not asked again.
    static constexpr int kRejectedRoom = 4;
    uint64_t rejected[kRejectedRoom] = {};
    int rejectedCount = 0;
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
    uint64_t firstSamplePoll = 0;    // the watched frame's first sampling poll; 0 before it
    uint64_t frameEnumeration = 0;   // the latest rebuild of otherThreads during the watched frame
    uint64_t otherPassTicks = 0;     // the passes over other threads in the watched frame
    uint32_t threadSearches = 0;  // engine-thread searches so far
    FramePace pace;
};

struct SamplerState {
    SamplerThresholds thresholds;
    TrackedThread tracked[kTrackedThreadCount];
    std::vector<OtherThread> otherThreads;
    SamplerLoopState loop;
    std::vector<WaitRange> waitRanges;
    WaitedThread waited;
};

// Thresholds, labels, the game thread's sample array (zeroed) and a zeroed loop state.
void InitSamplerState(SamplerState& state, double hitchMs, double sampleAfterMs, uint64_t frequency);

// Allocates the thread's zeroed samples if it has none yet. Outside the sampling window, since it
// allocates; false when the heap cannot give them (the thread then stays without).
bool GiveSampleRoom(TrackedThread& thread, int samples);

// Drops the other threads' samples once a report has shown them.
inline void ClearOtherThreadSamples(std::vector<OtherThread>& threads) {
    for (OtherThread& t : threads) t.sampleCount = 0;
}

// A fresh other-thread record with its zeroed samples.
OtherThread MakeOtherThread(void* handle, uint32_t threadId, std::string name);

}  // namespace hw
