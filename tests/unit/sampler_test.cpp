// The hitch sampler's portable parts: the poll loop's decisions, the stack walk over a copied
// stack, the wait classification and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tick_channel.h"
#include "platform/text.h"
#include "sampler/freeze_report.h"
#include "sampler/hitch_report.h"
#include "sampler/sampler_loop.h"
#include "sampler/stack_walk.h"
#include "sampler/wait_ranges.h"
#include "test_support.h"

namespace hw::test {
long AllocationsOnThisThread();
}

namespace hw {
namespace {

using test::FakeClock;
using test::FlushToStrings;

constexpr uint64_t kFrequency = 1'000'000'000;  // FakeClock's ticks per second
constexpr uint64_t kMs = kFrequency / 1000;

// ---------------------------------------------------------------------------------------------
// Frame decisions

struct PlanCase {
    const char* name;
    uint64_t seenSerial, seenStart, serial, tickStart, now;
    int gameSamples;
    FramePlan::Action action;
    bool report;
};

TEST(SamplerPlanFrame, ThresholdsAreInclusiveAndTheFirstBoundaryNeverReports) {
    const SamplerThresholds t{40.0, 20.0, kFrequency, kFrequency / 1000.0};
    const uint64_t s0 = 1000 * kMs;
    const PlanCase cases[] = {
        {"just before sample-after", 5, s0, 5, s0, s0 + 20 * kMs - 1, 0, FramePlan::Action::Wait, false},
        {"exactly sample-after", 5, s0, 5, s0, s0 + 20 * kMs, 0, FramePlan::Action::Sample, false},
        {"start newer than the clock reading", 5, s0, 5, s0 + 30 * kMs, s0, 0, FramePlan::Action::Wait,
         false},
        {"frame exactly hitchMs", 5, s0, 6, s0 + 40 * kMs, s0 + 41 * kMs, 3, FramePlan::Action::EndFrame,
         true},
        {"frame just under hitchMs", 5, s0, 6, s0 + 40 * kMs - 1, s0 + 41 * kMs, 3,
         FramePlan::Action::EndFrame, false},
        {"long frame without game samples", 5, s0, 6, s0 + 90 * kMs, s0 + 91 * kMs, 0,
         FramePlan::Action::EndFrame, false},
        {"first boundary", 0, 0, 1, s0 + 900 * kMs, s0 + 901 * kMs, 3, FramePlan::Action::EndFrame, false},
    };
    for (const PlanCase& c : cases) {
        SamplerLoopState loop{c.seenSerial, c.seenStart, 0, 0, 0};
        FramePlan p = PlanFrame(loop, t, c.now, c.serial, c.tickStart, c.tickStart, c.gameSamples, false);
        EXPECT_EQ(p.action, c.action) << c.name;
        EXPECT_EQ(p.report, c.report) << c.name;
        if (p.action == FramePlan::Action::EndFrame) {
            EXPECT_EQ(loop.seenSerial, c.serial) << c.name;
            EXPECT_EQ(loop.seenTickStart, c.tickStart) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The poll loop over a fake platform

void* Handle(uintptr_t tag) {
    return reinterpret_cast<void*>(tag);
}

struct FakeWorld {
    int opens = 0;
    bool openFails = false;
    std::vector<std::u16string> searches;  // the names looked for, one per pass that wanted it
    int searchPasses = 0;
    std::map<std::u16string, void*> threadsByPrefix;
    std::map<void*, int> captures;
    std::map<void*, int> depthOf;  // default 3
    FakeClock* clock = nullptr;
    double otherCaptureMs = 0.0;  // how long stopping an other thread takes
    double heldMs = 0.0;          // how long a capture holds its thread stopped
    int enumerations = 0;
    int otherThreadsToList = 2;
    std::vector<int> reportsAtEnumeration;
    std::vector<int> otherCountsAtEnumeration;
    std::string logSoFar;
};
FakeWorld* world = nullptr;

void* FakeOpen(uint32_t id) {
    ++world->opens;
    return world->openFails ? nullptr : Handle(0x1000 + id);
}

void FakeFind(const char16_t* const* prefixes, void** handles, int count) {
    ++world->searchPasses;
    for (int i = 0; i < count; ++i) {
        if (handles[i]) continue;
        world->searches.push_back(prefixes[i]);
        auto it = world->threadsByPrefix.find(prefixes[i]);
        if (it != world->threadsByPrefix.end()) handles[i] = it->second;
    }
}

int FakeCapture(void* handle, ThreadStackInfo&, uint64_t* addresses, int capacity, CaptureInfo* info) {
    world->captures[handle] += 1;
    if (info) info->taken = world->clock->Now();
    if (info) info->held = static_cast<uint64_t>(world->heldMs * static_cast<double>(kMs));
    if (reinterpret_cast<uintptr_t>(handle) >= 0x9000) world->clock->AdvanceMs(world->otherCaptureMs);
    auto it = world->depthOf.find(handle);
    int depth = it == world->depthOf.end() ? 3 : it->second;
    if (depth > capacity) depth = capacity;
    for (int i = 0; i < depth; ++i)
        addresses[i] = reinterpret_cast<uintptr_t>(handle) * 0x100 + static_cast<uint64_t>(i);
    return depth;
}

void FakeEnumerate(SamplerState& state) {
    ++world->enumerations;
    world->logSoFar += FlushToStrings().log;
    int reports = 0;
    for (size_t at = 0; (at = world->logSoFar.find("where the time went", at)) != std::string::npos; ++at)
        ++reports;
    world->reportsAtEnumeration.push_back(reports);
    for (const OtherThread& t : state.otherThreads) world->otherCountsAtEnumeration.push_back(t.sampleCount);
    state.otherThreads.clear();
    for (int i = 0; i < world->otherThreadsToList; ++i)
        state.otherThreads.push_back(MakeOtherThread(Handle(0x9000 + static_cast<uintptr_t>(i)),
                                                     900u + static_cast<uint32_t>(i),
                                                     "worker " + std::to_string(i)));
}

class SamplerPollTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world = &fake;
        fake.clock = &clock;
        clock.Set(1'000'000 * kMs);  // well past every interval measured from 0
        InitSamplerState(state, 40.0, 20.0, kFrequency);
        platform = SamplerPlatform{&FakeOpen, &FakeFind, &FakeCapture, &FakeEnumerate, SymbolSource{}};
        FlushToStrings();
    }
    void TearDown() override {
        FlushToStrings();
        world = nullptr;
    }
    void Publish(uint32_t threadId = 77) {
        tick.Publish(clock.Now());
        tick.gameThreadId.store(threadId);
    }
    void PollFor(double ms) {  // one poll per millisecond
        for (double done = 0; done < ms; done += 1.0) {
            clock.AdvanceMs(1.0);
            SamplerPoll(state, platform, tick);
        }
    }
    uint64_t Poll() { return SamplerPoll(state, platform, tick); }
    std::string Log() { return fake.logSoFar += FlushToStrings().log; }
    int Reports() {
        std::string log = Log();
        int n = 0;
        for (size_t at = 0; (at = log.find("where the time went", at)) != std::string::npos; ++at) ++n;
        return n;
    }
    int GameCaptures() { return fake.captures[Handle(0x1000 + 77)]; }
    // Publishes a first tick and lets the sampler see it, so the next frame is the watched one.
    void StartWatching() {
        Publish();
        Poll();
    }

    FakeClock clock;
    FakeWorld fake;
    TickChannel tick;  // fresh for each test: nothing published yet
    SamplerState state;
    SamplerPlatform platform;
};

TEST_F(SamplerPollTest, BeforeTheFirstTickNothingHappens) {
    PollFor(12000);
    EXPECT_EQ(fake.opens, 0);
    EXPECT_TRUE(fake.searches.empty());
    EXPECT_TRUE(fake.captures.empty());
    EXPECT_EQ(fake.enumerations, 0);
    EXPECT_EQ(Log(), "");
}

TEST_F(SamplerPollTest, SamplesFromSampleAfterAndReportsLongFramesOnly) {
    Publish();
    Poll();  // the first boundary seen: the frame it starts is the first one watched
    EXPECT_EQ(Reports(), 0);
    const int before = GameCaptures();
    PollFor(19);
    EXPECT_EQ(GameCaptures(), before);
    PollFor(1);  // exactly 20 ms into the frame
    EXPECT_EQ(GameCaptures(), before + 1);
    PollFor(25);  // a 45 ms frame
    EXPECT_EQ(state.tracked[kGameThread].sampleCount, 26);
    Publish();
    Poll();
    EXPECT_EQ(Reports(), 1);
    // The sample taken at 45 ms, as the tick came, is the next frame's.
    EXPECT_NE(Log().find("    where the time went in the 45.0 ms frame (sampled after 20 ms), frame 1:\n    verdict: "),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("\n      game thread, 25 samples\n"), std::string::npos) << Log();
    EXPECT_EQ(state.tracked[kGameThread].sampleCount, 0);

    PollFor(30);  // a 30 ms frame: sampled but not a hitch
    Publish();
    Poll();
    EXPECT_EQ(Reports(), 1);
    EXPECT_EQ(state.tracked[kGameThread].sampleCount, 0);
}

// The sampler looked late: two ticks came before its next poll. The watched frame ended where the
// tick after it started (the ring keeps it), so the report has that frame's length, the hitch
// line's, and no sample taken after it.
TEST_F(SamplerPollTest, SeveralTicksBetweenPollsEndTheWatchedFrameAtItsOwnEnd) {
    StartWatching();
    const uint64_t watched = tick.serial.load();
    PollFor(25);
    clock.AdvanceMs(20);
    Publish();  // the watched frame: 45 ms
    clock.AdvanceMs(12.5);
    Publish();  // 12.5 ms, both before the next poll
    Poll();
    const std::string log = Log();
    EXPECT_NE(log.find("    where the time went in the 45.0 ms frame (sampled after 20 ms), frame " +
                       std::to_string(watched) +
                       ":\n    verdict: game thread busy in 0x104d00 (no module), with no caller in a module (100% of "
                       "6 samples over 25 ms)\n      game thread, 6 samples\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("no report"), std::string::npos) << log;  // 12.5 ms is no hitch
}

// Samples taken once the frame had ended belong to no frame of theirs: the game thread published
// its tick late (it wrote the hitch line first), so the sampler still saw the frame running at
// 20 ms although it ended at 16.7 ms. No report claims a frame shorter than its sampling start.
TEST_F(SamplerPollTest, AFrameThatEndedBeforeSamplingBeganGetsAReasonNotAReport) {
    InitSamplerState(state, 10.0, 20.0, kFrequency);
    StartWatching();
    const uint64_t watched = tick.serial.load();
    const uint64_t start = clock.Now();
    PollFor(24);  // sampled from 20 ms: the game thread had not published its new tick yet
    EXPECT_EQ(state.tracked[kGameThread].sampleCount, 5);
    tick.Publish(start + static_cast<uint64_t>(16.7 * kMs));  // the tick read at 16.7 ms, published now
    Poll();
    const std::string log = Log();
    EXPECT_EQ(log.find("where the time went"), std::string::npos) << log;
    EXPECT_NE(log.find("    no report for frame " + std::to_string(watched) +
                       ": the frame ended before sampling began (sampled after 20 ms)\n"),
              std::string::npos)
        << log;
}

// Frames that began and ended between two looks were never watched: each hitch among them gets its
// reason, from the ring's starts, and never another frame's report.
TEST_F(SamplerPollTest, FramesSkippedBetweenTwoLooksAreToldWhyTheyHaveNoReport) {
    StartWatching();
    const uint64_t watched = tick.serial.load();
    PollFor(30);
    Publish();  // watched: 30 ms, sampled, no hitch
    clock.AdvanceMs(50);
    Publish();  // 50 ms, never seen running
    clock.AdvanceMs(45);
    Publish();  // 45 ms, never seen running
    clock.AdvanceMs(5);
    Publish();  // 5 ms
    clock.AdvanceMs(1);
    Poll();
    const std::string log = Log();
    EXPECT_EQ(log.find("where the time went"), std::string::npos) << log;
    EXPECT_EQ(log.find("frame " + std::to_string(watched) + ":"), std::string::npos) << log;
    for (uint64_t f : {watched + 1, watched + 2})
        EXPECT_NE(log.find("    no report for frame " + std::to_string(f) +
                           ": the sampler looked late (4 frames ended between two looks)\n"),
                  std::string::npos)
            << log;
    EXPECT_EQ(log.find("frame " + std::to_string(watched + 3) + ":"), std::string::npos) << log;
}

// The sampler looked so late that the ring no longer holds the watched frame's end: its length is
// unknown, so it gets no report at all rather than one spanning later frames.
TEST_F(SamplerPollTest, AWatchedFrameWhoseEndTheRingLostGetsNoReport) {
    StartWatching();
    const uint64_t watched = tick.serial.load();
    PollFor(45);
    for (uint64_t i = 0; i < kTickStartRing + 5; ++i) {
        Publish();
        clock.AdvanceMs(1);
    }
    Poll();
    const std::string log = Log();
    EXPECT_EQ(log.find("where the time went"), std::string::npos) << log;
    EXPECT_EQ(log.find("frame " + std::to_string(watched) + ":"), std::string::npos) << log;
}

// The game ticked before the sampler's first look: its long frames are told too.
TEST_F(SamplerPollTest, LongFramesBeforeTheFirstLookAreToldWhyTheyHaveNoReport) {
    Publish();
    clock.AdvanceMs(45);
    Publish();  // frame 1: 45 ms
    clock.AdvanceMs(10);
    Publish();  // frame 2: 10 ms
    Poll();
    const std::string log = Log();
    EXPECT_NE(log.find("    no report for frame 1: the sampler looked late (the frame ended before its first look)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("frame 2"), std::string::npos) << log;
}

TEST(SamplerNoReportReason, SaysWhyALongFrameHasNoReport) {
    const SamplerThresholds t{10.0, 20.0, kFrequency, kFrequency / 1000.0, 20.0};
    const uint64_t s0 = 1000 * kMs;
    const struct {
        bool watched;
        uint64_t firstSamplePoll, end, between;
        const char* reason;
    } cases[] = {
        {true, s0 + 20 * kMs, s0 + 16 * kMs, 1, "the frame ended before sampling began (sampled after 20 ms)"},
        {false, 0, s0 + 16 * kMs, 3, "the frame ended before sampling began (sampled after 20 ms)"},
        {false, 0, s0 + 60 * kMs, 3, "the sampler looked late (3 frames ended between two looks)"},
        {false, 0, s0 + 60 * kMs, 0, "the sampler looked late (the frame ended before its first look)"},
        {true, 0, s0 + 60 * kMs, 1, "the sampler looked late (it saw the frame only after it ended)"},
        {true, s0 + 61 * kMs, s0 + 60 * kMs, 1, "the sampler looked late (it saw the frame only after it ended)"},
        {true, s0 + 20 * kMs, s0 + 60 * kMs, 1, "no game-thread sample could be taken"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NoReportReason(t, c.watched, c.firstSamplePoll, s0, c.end, c.between), c.reason) << c.reason;
}

TEST(SamplerTickRing, KeepsTheStartsOfTheLatestTicksBySerial) {
    TickChannel tick;
    uint64_t start = 0;
    EXPECT_FALSE(tick.StartOf(0, &start));
    EXPECT_FALSE(tick.StartOf(1, &start));
    for (uint64_t i = 1; i <= kTickStartRing + 6; ++i) tick.Publish(1000 + i * 17);
    for (uint64_t s = 7; s <= kTickStartRing + 6; ++s) {
        ASSERT_TRUE(tick.StartOf(s, &start)) << s;
        EXPECT_EQ(start, 1000 + s * 17) << s;
    }
    for (uint64_t s : {1, 6}) EXPECT_FALSE(tick.StartOf(s, &start)) << "overwritten " << s;
    EXPECT_FALSE(tick.StartOf(kTickStartRing + 7, &start)) << "not yet published";
    // A slot being written (its serial cleared first) is not read.
    tick.starts[(kTickStartRing + 6) % kTickStartRing].serial.store(0);
    EXPECT_FALSE(tick.StartOf(kTickStartRing + 6, &start));
}

TEST_F(SamplerPollTest, FailedCapturesDoNotCountAndOtherStacksKeepTheirCapacity) {
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    fake.threadsByPrefix[u"RHIThread"] = Handle(0x3000);
    fake.depthOf[Handle(0x3000)] = 0;   // the RHI thread never yields a stack
    fake.depthOf[Handle(0x9000)] = 30;  // deeper than an other thread's capacity
    StartWatching();
    Publish();
    Poll();  // a boundary with the render thread found: other threads listed
    ASSERT_EQ(state.otherThreads.size(), 2u);
    PollFor(20 + 79);  // within the first 100 ms: the list is not rebuilt during the frame
    EXPECT_EQ(state.tracked[kGameThread].sampleCount, 80);
    EXPECT_EQ(state.tracked[kRhiThread].sampleCount, 0);
    EXPECT_EQ(fake.captures[Handle(0x3000)], 80);  // tried on every poll, the slot reused
    EXPECT_EQ(state.otherThreads[0].sampleCount, 20);
    EXPECT_EQ(state.otherThreads[0].samples[0].depth, kOtherStackCapacity);
}

// A frame longer than the cap is represented over its whole length: each time an array fills, every
// other sample is kept and from then on one poll in the (doubled) stride is captured.
TEST_F(SamplerPollTest, AFrameLongerThanTheCapIsThinnedOverItsWholeLength) {
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    StartWatching();
    Publish();
    Poll();
    fake.otherThreadsToList = 0;  // the rebuilds during the frame list none
    const uint64_t start = clock.Now();
    PollFor(20 + 1000);
    const TrackedThread& game = state.tracked[kGameThread];
    // 1001 polls: 400 fill the array (stride 1), 400 more at stride 2 fill it again, then stride 4.
    EXPECT_EQ(game.sampleStride, 4);
    EXPECT_EQ(game.sampleCount, 200 + (1001 - 800 + 3) / 4);
    EXPECT_EQ(GameCaptures(), 400 + 200 + (1001 - 800 + 3) / 4);
    EXPECT_EQ(state.tracked[kRenderThread].sampleStride, 4);
    // Evenly spread from the first sample to the last poll.
    for (int i = 1; i < game.sampleCount; ++i)
        ASSERT_EQ(game.samples[static_cast<size_t>(i)].taken - game.samples[static_cast<size_t>(i - 1)].taken, 4 * kMs)
            << i;
    EXPECT_EQ(game.samples[0].taken, start + 20 * kMs);
    EXPECT_GE(game.samples[static_cast<size_t>(game.sampleCount - 1)].taken, start + 1016 * kMs);
    Publish();
    Poll();
    // The verdict says the samples were thinned.
    EXPECT_NE(Log().find("in the 1020.0 ms frame (sampled after 20 ms), frame 2:\n"
                         "    verdict: game thread busy in 0x104d00 (no module), with no caller in a module (100% of "
                         "250 samples over 1000 ms, every 4th sample kept)\n"
                         "      game thread, 250 samples\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ(game.sampleStride, 1);  // the next frame starts dense again
}

// Other threads' arrays thin the same way.
TEST(SamplerThinning, KeepsEveryOtherSampleInOrderAndDoublesTheStride) {
    OtherThread t = MakeOtherThread(Handle(0x9000), 900, "worker");
    for (int i = 0; i < kOtherSampleCap; ++i) t.samples[static_cast<size_t>(i)].taken = static_cast<uint64_t>(i);
    t.sampleCount = kOtherSampleCap;
    ThinSamples(t);
    EXPECT_EQ(t.sampleCount, kOtherSampleCap / 2);
    EXPECT_EQ(t.sampleStride, 2);
    for (int i = 0; i < t.sampleCount; ++i) EXPECT_EQ(t.samples[static_cast<size_t>(i)].taken, 2u * i);
    DropSamplesFrom(t, 20);
    EXPECT_EQ(t.sampleCount, 10);  // 0, 2, ..., 18
}

// Many games never start an RHI or submission thread: only threads found hold sample memory, for
// frames and for freezes alike, and the memory comes with the search that finds them.
TEST_F(SamplerPollTest, OnlyFoundEngineThreadsHoldSampleMemory) {
    FreezeCapture capture;
    InitFreezeCapture(capture);
    EXPECT_EQ(state.tracked[kGameThread].samples.size(), static_cast<size_t>(kTrackedSampleCap));
    EXPECT_EQ(capture.tracked[kGameThread].samples.size(), static_cast<size_t>(kFreezeSampleCap));
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    StartWatching();
    Publish();
    Poll();
    GiveFreezeRoom(capture, state);
    PollFor(30);
    EXPECT_EQ(state.tracked[kRenderThread].samples.size(), static_cast<size_t>(kTrackedSampleCap));
    EXPECT_EQ(capture.tracked[kRenderThread].samples.size(), static_cast<size_t>(kFreezeSampleCap));
    EXPECT_GT(state.tracked[kRenderThread].sampleCount, 0);
    for (int i : {kRhiThread, kRhiSubmissionThread}) {
        EXPECT_TRUE(state.tracked[i].samples.empty()) << i;
        EXPECT_TRUE(capture.tracked[i].samples.empty()) << i;
    }
}

// Room the heap refuses is asked for once: one line, and the thread's other samples go on.
TEST_F(SamplerPollTest, FreezeRoomTheHeapRefusesIsOneLine) {
    FreezeCapture capture;
    InitFreezeCapture(capture);
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    StartWatching();
    Publish();
    Poll();
    {
        test::FailingAllocations heapExhausted(0);
        GiveFreezeRoom(capture, state);
    }
    for (int i = 0; i < 5; ++i) GiveFreezeRoom(capture, state);
    const std::string log = Log();
    const std::string line = "] sampler: no memory for the render thread's freeze-report samples; "
                             "freeze reports leave it out\n";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
    EXPECT_TRUE(capture.tracked[kRenderThread].samples.empty());
    PollFor(30);
    EXPECT_GT(state.tracked[kRenderThread].sampleCount, 0);
}

TEST_F(SamplerPollTest, OtherThreadsAreSampledEveryFourMilliseconds) {
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    StartWatching();
    Publish();
    Poll();
    PollFor(19);
    const int trackedBefore = GameCaptures();
    PollFor(17);  // polls at 20..36 ms: other passes at 20, 24, 28, 32, 36
    EXPECT_EQ(GameCaptures() - trackedBefore, 17);
    EXPECT_EQ(fake.captures[Handle(0x9000)], 5);
    EXPECT_EQ(fake.captures[Handle(0x9001)], 5);

    // A poll whose captures outlast the period (slow stops, spent waiting on the system) is
    // followed at once, not after a pause that a loaded machine would stretch.
    fake.otherCaptureMs = 0.8;
    clock.AdvanceMs(4.0);
    const uint64_t due = Poll();
    EXPECT_LE(due, clock.Now());
    EXPECT_EQ(fake.captures[Handle(0x9000)], 6);
}

TEST_F(SamplerPollTest, ASlowPassOverOtherThreadsTakesAtMostItsShareAndTheGameThreadIsNotHeldUp) {
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    fake.otherThreadsToList = 10;
    fake.otherCaptureMs = 0.4;  // three captures fill a poll's slice; a whole pass would take 4 ms of every 4
    StartWatching();
    Publish();
    Poll();
    PollFor(19);
    auto capturedOthers = [&] {
        std::vector<int> counts;
        for (uintptr_t i = 0; i < 10; ++i) counts.push_back(fake.captures[Handle(0x9000 + i)]);
        return counts;
    };
    const int gameBefore = GameCaptures();
    const uint64_t sampledFrom = clock.Now();
    PollFor(1);
    EXPECT_EQ(capturedOthers(), (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
    PollFor(299);
    EXPECT_EQ(GameCaptures() - gameBefore, 300);
    const std::vector<int> counts = capturedOthers();
    int captures = 0;
    for (int c : counts) captures += c;
    const double sampledMs = static_cast<double>(clock.Now() - sampledFrom) / static_cast<double>(kMs);
    // The passes go on where they stopped, round the whole list, within their share of the time.
    EXPECT_LE(captures * 0.4, kOtherPassShare * sampledMs + 1.2);
    EXPECT_GE(captures * 0.4, kOtherPassShare * sampledMs - 2.5);
    EXPECT_EQ(state.tracked[kGameThread].sampleCount, 300);
    EXPECT_GE(*std::min_element(counts.begin(), counts.end()), *std::max_element(counts.begin(), counts.end()) - 2)
        << ::testing::PrintToString(counts);

    // A frame end is seen at the next poll, and the unfinished pass resumes in the next frame.
    const std::size_t cursor = state.loop.otherCursor;
    ASSERT_NE(cursor, 0u);
    Publish();
    Poll();
    EXPECT_EQ(state.otherThreads[cursor].sampleCount, 0);
    PollFor(20);
    EXPECT_EQ(capturedOthers()[cursor], counts[cursor] + 1);
    EXPECT_EQ(capturedOthers()[0], counts[0]);
}

TEST_F(SamplerPollTest, WhileTheGameThreadWaitsTheOtherThreadsTakeTheLargerShare) {
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    fake.otherThreadsToList = 10;
    fake.otherCaptureMs = 0.4;
    const uint64_t gameStack = (0x1000 + 77) * 0x100;
    state.waitRanges = {{gameStack, gameStack + 0x10}};
    StartWatching();
    Publish();
    Poll();
    PollFor(19);
    const uint64_t sampledFrom = clock.Now();
    PollFor(300);
    int captures = 0;
    for (uintptr_t i = 0; i < 10; ++i) captures += fake.captures[Handle(0x9000 + i)];
    const double sampledMs = static_cast<double>(clock.Now() - sampledFrom) / static_cast<double>(kMs);
    EXPECT_LE(captures * 0.4, kOtherPassShareWhileGameWaits * sampledMs + 1.2);
    EXPECT_GE(captures * 0.4, 0.4 * sampledMs);  // well past the share they have while it is busy
}

// Under Wine stopping a waiting thread takes milliseconds. An engine thread or other thread seen
// twice in the same wait is stopped again only every fourth poll; the polls between count that wait
// again, so its share of the frame stays what it was. The game thread is stopped every poll, and a
// thread that leaves the wait is seen at the next stop.
TEST_F(SamplerPollTest, AThreadThatStaysInOneWaitIsStoppedEveryFourthPollAndItsWaitStillCounted) {
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    fake.otherThreadsToList = 1;
    // Every fake stack starts at handle * 0x100: the render thread's and the other thread's are waits.
    state.waitRanges = {{0x2000 * 0x100, 0x2000 * 0x100 + 0x10}, {0x9000 * 0x100, 0x9000 * 0x100 + 0x10}};
    StartWatching();
    Publish();
    Poll();
    PollFor(19);
    const int gameBefore = GameCaptures();
    PollFor(40);
    EXPECT_EQ(GameCaptures() - gameBefore, 40);
    TrackedThread& render = state.tracked[kRenderThread];
    EXPECT_EQ(render.sampleCount, 40);                    // a sample for every poll
    EXPECT_EQ(fake.captures[Handle(0x2000)], 2 + 38 / 4);  // two looks, then one in four
    const OtherThread& other = state.otherThreads[0];
    EXPECT_EQ(other.sampleCount, 10);                     // every pass (each 4 ms) has a sample
    EXPECT_EQ(fake.captures[Handle(0x9000)], 2 + 8 / 4);
    for (int i = 0; i < render.sampleCount; ++i) {
        EXPECT_EQ(render.samples[static_cast<std::size_t>(i)].addresses[0], 0x2000u * 0x100u);
        if (i > 0) {
            EXPECT_GT(render.samples[static_cast<std::size_t>(i)].taken,
                      render.samples[static_cast<std::size_t>(i - 1)].taken);
        }
    }

    // Busy now: its next stop finds it so, and from then on it is stopped every poll.
    fake.depthOf[Handle(0x2000)] = 5;  // a deeper stack: another key
    state.waitRanges.clear();
    const int looks = fake.captures[Handle(0x2000)];
    PollFor(12);
    EXPECT_GE(fake.captures[Handle(0x2000)] - looks, 9);
    EXPECT_EQ(render.sampleCount, 52);

    // Waiting again, but looked at only every 20 ms (a loaded machine): every look stops it.
    fake.depthOf.erase(Handle(0x2000));
    state.waitRanges = {{0x2000 * 0x100, 0x2000 * 0x100 + 0x10}};
    PollFor(2);
    const int sparseFrom = fake.captures[Handle(0x2000)];
    for (int i = 0; i < 3; ++i) {
        clock.AdvanceMs(19.0);
        PollFor(1);
    }
    EXPECT_EQ(fake.captures[Handle(0x2000)] - sparseFrom, 3);

    // A new frame starts with a real look at every thread.
    Publish();
    Poll();
    EXPECT_EQ(render.waitRepeats, 0);
    EXPECT_EQ(render.waitKey, 0u);
}

// The game thread's stopped time is counted as it was, however slow a stop: a loaded machine that
// takes 3 ms per stop keeps the game thread stopped no more than a tenth of the frame.
TEST_F(SamplerPollTest, SlowStopsOnABusyMachineKeepTheGameThreadsStoppedShareWithinATenth) {
    StartWatching();
    PollFor(19);
    const int before = GameCaptures();
    fake.heldMs = 0.3;
    PollFor(100);
    fake.heldMs = 3.0;
    PollFor(300);
    const TrackedThread& game = state.tracked[kGameThread];
    const double heldMs = static_cast<double>(game.heldTicks) / static_cast<double>(kMs);
    EXPECT_LE(heldMs, 0.10 * 400.0 + 3.0);
    EXPECT_GE(heldMs, 0.10 * 400.0 - 3.0);  // and it is sampled as often as that allows
    EXPECT_GT(GameCaptures() - before, 40);
}

TEST_F(SamplerPollTest, EngineThreadsAreSearchedInOnePassLessOftenUntilTheRenderThreadIsFound) {
    fake.threadsByPrefix[u"RHIThread"] = Handle(0x3000);
    Publish();
    Poll();
    EXPECT_EQ(fake.searchPasses, 1);
    EXPECT_EQ(fake.searches,
              (std::vector<std::u16string>{u"RenderThread", u"RHIThread", u"RHISubmissionThread"}));
    EXPECT_EQ(state.tracked[kRhiThread].handle, Handle(0x3000));
    clock.AdvanceMs(5000);  // exactly 5 s: not yet
    Poll();
    EXPECT_EQ(fake.searchPasses, 1);
    clock.Set(clock.Now() + 1);
    Poll();  // the RHI thread, already found, is not looked for again
    EXPECT_EQ(fake.searchPasses, 2);
    EXPECT_EQ(fake.searches.size(), 5u);
    EXPECT_EQ(Log().find("sampler:"), std::string::npos);

    // Then 10, 20, 40 and 60 s apart, and 60 s from then on.
    std::vector<int> passesAtSecond;
    for (int second = 1; second <= 300; ++second) {
        clock.AdvanceMs(1000);
        Poll();
        if (fake.searchPasses > 2 + static_cast<int>(passesAtSecond.size())) passesAtSecond.push_back(second);
    }
    EXPECT_EQ(passesAtSecond, (std::vector<int>{11, 32, 73, 134, 195, 256}));

    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    fake.threadsByPrefix[u"RHISubmissionThread"] = Handle(0x4000);  // found in the same pass
    clock.AdvanceMs(61000);
    Poll();
    EXPECT_NE(Log().find("] sampler: render thread found, RHI thread found, submission thread found\n"),
              std::string::npos);
    const int passes = fake.searchPasses;
    PollFor(11000);
    EXPECT_EQ(fake.searchPasses, passes);
    EXPECT_EQ(fake.opens, 1);  // the game thread's handle is opened once and kept
}

// The list of other threads over a fake thread table: id -> current name ("" for none); ids
// listed as unopenable cannot be opened.
struct FakeThreadTable {
    std::map<uint32_t, std::string> names;
    std::vector<uint32_t> unopenable;
    std::vector<uint32_t> opened;
    std::vector<uint32_t> named;
    std::vector<uintptr_t> closed;
};

TEST(OtherThreadList, KeepsListedThreadsAsksUnnamedOnesOnceMoreAndClosesThoseGone) {
    FakeThreadTable table;
    const OtherThreadSource source{
        &table,
        [](void* c, uint32_t id) -> void* {
            auto& t = *static_cast<FakeThreadTable*>(c);
            if (std::find(t.unopenable.begin(), t.unopenable.end(), id) != t.unopenable.end()) return nullptr;
            t.opened.push_back(id);
            return Handle(0x10000 + id * 0x10 + t.opened.size());  // a new handle value each open
        },
        [](void* c, void*, uint32_t id, std::string* name) {
            auto& t = *static_cast<FakeThreadTable*>(c);
            t.named.push_back(id);
            *name = t.names[id].empty() ? "thread " + std::to_string(id) : t.names[id];
            return !t.names[id].empty();
        },
        [](void* c, void* h) { static_cast<FakeThreadTable*>(c)->closed.push_back(reinterpret_cast<uintptr_t>(h)); },
    };
    auto ids = [](const std::vector<OtherThread>& list) {
        std::vector<uint32_t> out;
        for (const OtherThread& t : list) out.push_back(t.threadId);
        return out;
    };
    std::vector<OtherThread> list;
    table.names = {{1, "a"}, {2, ""}, {3, "c"}, {4, "d"}};
    table.unopenable = {4};
    RebuildOtherThreads(list, {1, 2, 3, 4}, source);
    ASSERT_EQ(ids(list), (std::vector<uint32_t>{1, 2, 3}));  // 4 could not be opened
    EXPECT_EQ(table.opened, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(list[1].name, "thread 2");
    void* const handleOf1 = list[0].handle;
    list[0].sampleCount = 5;

    // 1 renames itself and 2 names itself late; 3 is gone; 5 is new; 4 can be opened now; the
    // snapshot's order is kept.
    table.names[1] = "renamed";
    table.names[2] = "named late";
    table.unopenable.clear();
    table.opened.clear();
    table.named.clear();
    RebuildOtherThreads(list, {5, 2, 1, 4}, source);
    ASSERT_EQ(ids(list), (std::vector<uint32_t>{5, 2, 1, 4}));
    EXPECT_EQ(table.opened, (std::vector<uint32_t>{5, 4}));
    EXPECT_EQ(table.named, (std::vector<uint32_t>{5, 2, 4}));  // a named thread is not asked again
    EXPECT_EQ(list[1].name, "named late");
    EXPECT_EQ(list[2].name, "a");
    EXPECT_EQ(list[2].handle, handleOf1);
    EXPECT_EQ(list[2].sampleCount, 5);  // the record itself is kept
    EXPECT_EQ(static_cast<int>(list[0].samples.size()), kOtherSampleCap);
    ASSERT_EQ(table.closed.size(), 1u);  // 3's handle, and nothing kept

    // An unnamed thread is asked twice at most; a rebuild that lists nobody closes everything.
    table.names[6] = "";
    table.named.clear();
    RebuildOtherThreads(list, {2, 1, 6}, source);
    RebuildOtherThreads(list, {2, 1, 6}, source);
    table.names[6] = "too late";
    RebuildOtherThreads(list, {2, 1, 6}, source);
    EXPECT_EQ(table.named, (std::vector<uint32_t>{6, 6}));
    EXPECT_EQ(list[2].name, "thread 6");
    EXPECT_EQ(table.closed.size(), 3u);  // 5 and 4 too
    RebuildOtherThreads(list, {}, source);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(table.closed.size(), 6u);
}

TEST_F(SamplerPollTest, SubmissionThreadNotFoundIsSaidOnce) {
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    Publish();
    PollFor(6000);
    std::string log = Log();
    EXPECT_NE(log.find("sampler: render thread found, RHI thread not found, submission thread not found\n"),
              std::string::npos);
    EXPECT_EQ(log.find("sampler:"), log.rfind("sampler:"));
}

TEST_F(SamplerPollTest, ClosedTicksAreNoFrameToSample) {
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    StartWatching();
    Publish();
    Poll();
    const int before = GameCaptures();
    tick.Close();  // frame timing turned off: the last tick stays published for ever
    PollFor(200);
    EXPECT_EQ(GameCaptures(), before);
    EXPECT_EQ(Reports(), 0);
    EXPECT_GE(Poll(), clock.Now() + kFrequency);  // from then on a look once a second
}

TEST_F(SamplerPollTest, GameThreadOpenIsRetriedUntilItSucceeds) {
    fake.openFails = true;
    Publish();
    PollFor(3);
    EXPECT_EQ(fake.opens, 3);
    fake.openFails = false;
    PollFor(3);
    EXPECT_EQ(fake.opens, 4);
    Publish(78);  // another thread publishing later does not replace the handle
    PollFor(3);
    EXPECT_EQ(fake.opens, 4);
    EXPECT_EQ(state.tracked[kGameThread].handle, Handle(0x1000 + 77));
}

TEST_F(SamplerPollTest, OtherThreadsAreRebuiltEverySixtySecondsWhileNoFrameIsSampled) {
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    StartWatching();
    Publish();
    Poll();
    EXPECT_EQ(fake.enumerations, 1);  // the first list, at once
    // Smooth frames for 60 s: the list is not needed, and not rebuilt.
    auto smooth = [&](double seconds) {
        for (int frame = 0; frame < static_cast<int>(seconds * 60); ++frame) {
            clock.AdvanceMs(1000.0 / 60.0);
            Publish();
            Poll();
        }
    };
    smooth(59.9);
    EXPECT_EQ(fake.enumerations, 1);
    smooth(0.2);
    EXPECT_EQ(fake.enumerations, 2);
    // A long frame samples the other threads: from then on every 10 s again.
    PollFor(60);
    Publish();
    Poll();
    smooth(9.7);  // 9.9 s after the last rebuild
    EXPECT_EQ(fake.enumerations, 2);
    smooth(0.2);
    EXPECT_EQ(fake.enumerations, 3);
    smooth(50);
    EXPECT_EQ(fake.enumerations, 3);
}

TEST_F(SamplerPollTest, OtherThreadsAreRebuiltAtMostEveryTenSecondsAfterTheFramesReport) {
    Publish();
    Poll();
    Publish();
    Poll();
    EXPECT_EQ(fake.enumerations, 0);  // not before the render thread is found
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    clock.AdvanceMs(6000);
    Poll();  // found now
    Publish();
    Poll();
    EXPECT_EQ(fake.enumerations, 1);
    // Frames of 50 ms for 9.9 s: no rebuild; the first boundary after 10 s rebuilds, after its report.
    for (int frame = 0; frame < 199; ++frame) {
        PollFor(50);
        Publish();
        Poll();
    }
    EXPECT_EQ(fake.enumerations, 1);
    PollFor(99);  // short of the 100 ms from which a frame rebuilds the list during it
    Publish();
    Poll();
    ASSERT_EQ(fake.enumerations, 2);
    // The first list came during the 6 s frame (its one sample, taken as it ended, is the next
    // frame's: no report); the second after the report of the frame that ended at its boundary.
    EXPECT_EQ(fake.reportsAtEnumeration, (std::vector<int>{0, 200}));
    for (int count : fake.otherCountsAtEnumeration) EXPECT_EQ(count, 0);
}

// Where a capture holds its thread long (Wine: about 350 us), a tracked thread is captured less
// often: its stopped time stays within a tenth of the time sampled in the frame.
TEST_F(SamplerPollTest, ATrackedThreadIsHeldStoppedAtMostATenthOfTheSampledFrame) {
    fake.heldMs = 0.35;
    StartWatching();
    PollFor(19);
    const int before = GameCaptures();
    PollFor(350);
    const int captures = GameCaptures() - before;
    EXPECT_LE(captures, 100);  // 100 x 0.35 ms = a tenth of 350 ms
    EXPECT_GE(captures, 98);   // and as many as that allows
    EXPECT_EQ(state.tracked[kGameThread].heldTicks, static_cast<uint64_t>(captures) * static_cast<uint64_t>(0.35 * kMs));
}

// A thread started during a long frame is listed during it: once the frame has run 100 ms, then at
// most every second, each time after that poll's captures.
TEST_F(SamplerPollTest, ALongFrameListsTheThreadsBornDuringIt) {
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    StartWatching();
    Publish();
    Poll();
    ASSERT_EQ(fake.enumerations, 1);
    fake.otherThreadsToList = 3;  // one more thread from now on
    PollFor(99);
    EXPECT_EQ(fake.enumerations, 1);
    EXPECT_EQ(fake.captures[Handle(0x9002)], 0);
    const int gameBefore = GameCaptures();
    PollFor(1);
    EXPECT_EQ(fake.enumerations, 2);
    EXPECT_EQ(GameCaptures(), gameBefore + 1);  // the poll's captures came first
    PollFor(999);
    EXPECT_EQ(fake.enumerations, 2);
    EXPECT_GT(fake.captures[Handle(0x9002)], 50);  // sampled from then on (thinned past its cap)
    PollFor(1);
    EXPECT_EQ(fake.enumerations, 3);
    Publish();
    Poll();
    EXPECT_EQ(fake.enumerations, 3);  // the boundary's own rebuild waits its 10 s
}

// The game thread stopped in a wait whose handle names a thread of the process: that thread is
// sampled on every poll for the rest of the frame and has its section after the engine threads'.
struct FakeWaits {
    uint64_t handleValue = 0x5554;  // what the game thread waits on
    std::map<uint64_t, int> asked;  // handle values looked up
    std::vector<void*> closed;
};
FakeWaits* fakeWaits = nullptr;

TEST_F(SamplerPollTest, TheThreadTheGameThreadWaitsForIsFoundAndSampled) {
    FakeWaits w;
    fakeWaits = &w;
    platform.waitHandles = [](const CaptureInfo&, uint64_t* handles) {
        handles[0] = fakeWaits->handleValue;
        return 1;
    };
    platform.openThreadOfHandle = [](uint64_t value, uint32_t* id, std::string* name) -> void* {
        ++fakeWaits->asked[value];
        if (value != 0x5558) return nullptr;  // an event, say
        *id = 4242;
        *name = "LoaderThread 1";
        return Handle(0x7000);
    };
    platform.closeThread = [](void* h) { fakeWaits->closed.push_back(h); };
    // The game thread's samples stop in a wait function.
    const uint64_t gameTop = reinterpret_cast<uintptr_t>(Handle(0x1000 + 77)) * 0x100;
    state.waitRanges = {WaitRange{gameTop, gameTop + 32}};
    StartWatching();
    const uint64_t watched = tick.serial.load();
    PollFor(25);
    EXPECT_EQ(w.asked[0x5554], 1);  // not a thread: asked once in the frame
    EXPECT_EQ(fake.captures[Handle(0x7000)], 0);
    w.handleValue = 0x5558;  // now it joins a thread
    PollFor(25);
    EXPECT_EQ(w.asked[0x5558], 1);
    EXPECT_EQ(state.waited.threadId, 4242u);
    EXPECT_TRUE(state.waited.fromWait);
    EXPECT_EQ(fake.captures[Handle(0x7000)], 25);  // from the poll that found it on
    Publish();
    Poll();
    const std::string log = Log();
    EXPECT_NE(log.find("frame " + std::to_string(watched) +
                       ":\n    verdict: game thread waiting for \"LoaderThread 1\" (joined), which was busy in "
                       "0x700000 (no module), with no caller in a module (24 of 24 samples over 30 ms)\n"
                       "      game thread, 30 samples\n        self: 0x104d00 (no module, waiting) 100%,\n"
                       "        inclusive: 0x104d00 (no module, waiting) 100%, 0x104d01 (no module, waiting) 100%, "
                       "0x104d02 (no module, waiting) 100%,\n"
                       "      LoaderThread 1 (waited for by the game thread), 24 samples\n        self:"),
              std::string::npos)
        << log;
    EXPECT_EQ(w.closed, std::vector<void*>{Handle(0x7000)});  // closed with its frame
    EXPECT_EQ(state.waited.threadId, 0u);
    PollFor(30);
    EXPECT_EQ(w.asked[0x5558], 2);  // a new frame asks again
    fakeWaits = nullptr;
}

TEST_F(SamplerPollTest, ASamplingPollAllocatesNothing) {
    fake.threadsByPrefix[u"RenderThread"] = Handle(0x2000);
    StartWatching();
    Publish();
    Poll();
    PollFor(19);
    clock.AdvanceMs(1.0);
    for (uintptr_t h : {0x1000 + 77, 0x2000, 0x9000, 0x9001})
        fake.captures[Handle(h)] = 0;  // the fake's own map
    const long before = test::AllocationsOnThisThread();
    Poll();
    EXPECT_EQ(test::AllocationsOnThisThread(), before);
    EXPECT_EQ(fake.captures[Handle(0x9000)], 1);
}

// ---------------------------------------------------------------------------------------------
// The sampler's schedule: each poll at the time the previous one asked for, as the sampler thread
// waits, while the game publishes ticks on its own schedule.

struct ScheduleRun {
    int polls = 0;
    std::vector<double> firstSampleMs;  // per frame sampled: ms from its start to its first game sample
    std::vector<int> reportedSamples;   // game-thread samples of each report, in order
};

class SamplerScheduleTest : public SamplerPollTest {
  protected:
    // Frames of the given lengths from now, then tailMs without a new tick. everyMs: poll every
    // that many ms whatever the poll asks, as the sampler did before it slept between frames.
    ScheduleRun Run(const std::vector<double>& frames, double tailMs, double everyMs = 0.0) {
        std::vector<uint64_t> starts;
        uint64_t t = clock.Now();
        for (double ms : frames) {
            starts.push_back(t);
            t += static_cast<uint64_t>(ms * kMs);
        }
        starts.push_back(t);  // the tick that ends the last frame
        const uint64_t end = t + static_cast<uint64_t>(tailMs * kMs);
        ScheduleRun run;
        std::size_t next = 0;
        uint64_t due = clock.Now();
        uint64_t frameStart = 0;
        bool sampledThisFrame = false;
        for (;;) {
            if (next < starts.size() && starts[next] <= due) {
                clock.Set(starts[next++]);
                Publish();
                frameStart = clock.Now();
                sampledThisFrame = false;
                continue;
            }
            if (due > end) break;
            if (due > clock.Now()) clock.Set(due);
            const int before = GameCaptures();
            const uint64_t pollAt = clock.Now();
            const uint64_t asked = SamplerPoll(state, platform, tick);
            ++run.polls;
            if (GameCaptures() > before && !sampledThisFrame) {
                sampledThisFrame = true;
                run.firstSampleMs.push_back(static_cast<double>(pollAt - frameStart) / kMs);
            }
            due = everyMs > 0 ? pollAt + static_cast<uint64_t>(everyMs * kMs) : asked;
        }
        const std::string log = Log();
        for (std::size_t at = 0; (at = log.find("      game thread, ", at)) != std::string::npos; ++at)
            run.reportedSamples.push_back(std::atoi(log.c_str() + at + 19));
        return run;
    }
};

TEST_F(SamplerScheduleTest, SmoothPlayWakesOncePerFrameAndNeverSamples) {
    const std::vector<double> frames(300, 1000.0 / 60.0);  // 5 s at 60 fps
    const ScheduleRun run = Run(frames, 0.0);
    EXPECT_LE(run.polls, 302);
    EXPECT_GE(run.polls, 290);  // each frame is still looked at
    EXPECT_TRUE(run.firstSampleMs.empty());
    EXPECT_EQ(GameCaptures(), 0);

    // At 144 fps a wake-up covers two or three frames: one at least 13 ms after the one before.
    EXPECT_LE(Run(std::vector<double>(720, 1000.0 / 144.0), 0.0).polls, 5000 / 13 + 2);
}

TEST_F(SamplerScheduleTest, LongFramesAreSampledFromSampleAfterAsOftenAsWhenPollingEveryMillisecond) {
    // Smooth frames, a 45 ms hitch, a short frame, a frame that starts between two wake-ups and
    // runs 70 ms, a 30 ms frame (sampled, not a hitch), then smooth again.
    std::vector<double> frames(30, 16.6);
    for (double ms : {45.3, 3.7, 70.2, 30.4}) frames.push_back(ms);
    frames.insert(frames.end(), 30, 16.6);

    const ScheduleRun scheduled = Run(frames, 15.0);
    ASSERT_EQ(scheduled.firstSampleMs.size(), 3u);
    for (double ms : scheduled.firstSampleMs) {
        EXPECT_GE(ms, 20.0);
        EXPECT_LT(ms, 20.0 + 0.001);  // on time: no millisecond lost to a fixed poll period
    }
    ASSERT_EQ(scheduled.reportedSamples.size(), 2u);
    EXPECT_EQ(scheduled.reportedSamples[0], 26);  // 20 to 45 ms
    EXPECT_EQ(scheduled.reportedSamples[1], 51);  // 20 to 70 ms
    EXPECT_LT(scheduled.polls, 60 + 26 + 51 + 11 + 10);

    InitSamplerState(state, 40.0, 20.0, kFrequency);
    fake.captures.clear();
    fake.logSoFar.clear();
    const ScheduleRun everyMs = Run(frames, 15.0, 1.0);
    EXPECT_EQ(everyMs.reportedSamples, scheduled.reportedSamples);
    EXPECT_GT(everyMs.polls, 10 * scheduled.polls / 2);
}

TEST_F(SamplerScheduleTest, AGameHeldAtThirtyOrFortyFramesASecondIsSampledOnlyPastItsOwnFrameTime) {
    // 5 s at 30 fps, every frame past the 20 ms setting: after the first frames, none is sampled.
    std::vector<double> frames(150, 1000.0 / 30.0);
    for (double ms : {70.0, 1000.0 / 30.0, 45.0}) frames.push_back(ms);  // two hitches
    frames.insert(frames.end(), 30, 1000.0 / 30.0);
    const ScheduleRun run = Run(frames, 0.0);
    // The first frames, before the pace is known, are sampled from 20 ms; then only the hitches,
    // from just past the game's own 33.3 ms frame (36.7 ms).
    ASSERT_GE(run.firstSampleMs.size(), 2u);
    ASSERT_LE(run.firstSampleMs.size(), static_cast<std::size_t>(kPaceMinFrames + 2));
    const double last[] = {run.firstSampleMs[run.firstSampleMs.size() - 2], run.firstSampleMs.back()};
    for (double ms : last) {
        EXPECT_GE(ms, 36.66);
        EXPECT_LT(ms, 36.67 + 0.001);
    }
    EXPECT_LE(run.polls, 183 + 34 + 9 + kPaceMinFrames * 14);
    const std::string log = Log();
    EXPECT_NE(log.find("where the time went in the 70.0 ms frame (sampled after 37 ms)"), std::string::npos) << log;
    EXPECT_NE(log.find("where the time went in the 45.0 ms frame (sampled after 37 ms)"), std::string::npos) << log;
    ASSERT_GE(run.reportedSamples.size(), 2u);
    EXPECT_EQ(run.reportedSamples[run.reportedSamples.size() - 2], 34);  // 36.7 to 70 ms
    EXPECT_EQ(run.reportedSamples.back(), 9);                            // 36.7 to 45 ms
}

TEST(SamplerFramePace, SamplingStartsPastTheGamesOwnFrameTimeButNeverPastHitchMs) {
    struct Case {
        double settingMs, hitchMs, paceMs, expected;
    } cases[] = {
        {20, 40, 0.0, 20},              // pace not known yet
        {20, 40, 1000.0 / 60.0, 20},    // 60 fps: the setting holds
        {20, 40, 1000.0 / 144.0, 20},   // faster still
        {20, 40, 20.0, 22},             // 50 fps: at least 2 ms past the frame
        {20, 40, 25.0, 27.5},           // 40 fps: a tenth past it
        {20, 40, 1000.0 / 30.0, 36.667},  // 30 fps
        {20, 40, 50.0, 40},             // 20 fps: HitchMs at most
        {60, 40, 50.0, 60},             // a setting past HitchMs stays as set
    };
    for (const Case& c : cases)
        EXPECT_NEAR(PacedSampleAfterMs(c.settingMs, c.hitchMs, c.paceMs), c.expected, 0.001)
            << c.settingMs << " " << c.hitchMs << " " << c.paceMs;

    // The median of the latest 32 frames: hitches among them do not move it.
    FramePace pace;
    for (int i = 0; i < kPaceMinFrames - 1; ++i) AddFramePace(pace, 33.3);
    EXPECT_EQ(FramePaceMs(pace), 0.0);
    AddFramePace(pace, 33.3);
    EXPECT_DOUBLE_EQ(FramePaceMs(pace), 33.3);
    for (int i = 0; i < 16; ++i) AddFramePace(pace, 33.3);
    for (int i = 0; i < 8; ++i) AddFramePace(pace, 500.0);
    EXPECT_DOUBLE_EQ(FramePaceMs(pace), 33.3);
    for (int i = 0; i < kPaceFrames; ++i) AddFramePace(pace, 16.7);  // the game speeds up
    EXPECT_DOUBLE_EQ(FramePaceMs(pace), 16.7);
}

TEST_F(SamplerPollTest, EachPollSaysWhenTheNextIsDue) {
    // Before the first tick: no frame can reach SampleAfterMs sooner than that.
    EXPECT_EQ(SamplerPoll(state, platform, tick), clock.Now() + 20 * kMs);

    Publish();
    const uint64_t start = clock.Now();
    clock.AdvanceMs(7);
    EXPECT_EQ(Poll(), start + 20 * kMs);  // the boundary seen: due when the new frame is
    clock.AdvanceMs(5);
    EXPECT_EQ(Poll(), start + 20 * kMs);  // woken early: the same time again
    clock.AdvanceMs(8);
    EXPECT_EQ(Poll(), clock.Now() + kMs);  // sampling: a millisecond after the poll
    clock.AdvanceMs(30);
    Publish();
    const uint64_t late = clock.Now();
    clock.AdvanceMs(25);  // the new frame is already due when its boundary is seen
    EXPECT_LE(Poll(), clock.Now());

    tick.begun.store(tick.serial.load() + 1);  // a tick half published
    clock.Set(late + 60 * kMs);
    EXPECT_EQ(Poll(), clock.Now() + kMs);
}

TEST(SamplerSampleAfterTicks, IsTheFirstTickCountThePlanCallsDue) {
    const struct {
        uint64_t frequency;
        double sampleAfterMs;
    } cases[] = {{1'000'000'000, 20.0}, {10'000'000, 20.0}, {3'579'545, 20.0}, {2'441'406, 17.0},
                 {14'318'180, 5.0}, {1'000'000'000, 0.0}};
    for (const auto& c : cases) {
        SamplerState state;
        InitSamplerState(state, 40.0, c.sampleAfterMs, c.frequency);
        const uint64_t ticks = SampleAfterTicks(state.thresholds);
        const uint64_t s0 = 1'000'000'000;
        SamplerLoopState loop{5, s0, 0, 0, 0};
        EXPECT_EQ(PlanFrame(loop, state.thresholds, s0 + ticks, 5, s0, 0, 0, false).action,
                  FramePlan::Action::Sample)
            << c.frequency;
        if (ticks > 0) {
            EXPECT_EQ(PlanFrame(loop, state.thresholds, s0 + ticks - 1, 5, s0, 0, 0, false).action,
                      FramePlan::Action::Wait)
                << c.frequency;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Waiting samples

TEST(SamplerWaitRanges, FirstAddressInARangeIsWaiting) {
    const std::vector<WaitRange> ranges = {{0x1000, 0x1020}, {0x5000, 0x5020}, {0x5000, 0x5020}};
    struct Case {
        uint64_t first, second;
        int depth;
        bool waiting, busy;
    };
    const Case cases[] = {
        {0x1000, 0, 2, true, false},  {0x101f, 0, 2, true, false}, {0x1020, 0, 2, false, true},
        {0x0fff, 0, 2, false, true},  {0x501f, 0, 1, true, false}, {0x1020, 0x1000, 2, false, true},
        {0x7000, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        OtherStackSample s;
        s.depth = c.depth;
        s.addresses[0] = c.first;
        s.addresses[1] = c.second;
        EXPECT_EQ(IsWaitingSample(s, ranges), c.waiting) << std::hex << c.first;
        EXPECT_EQ(IsBusySample(s, ranges), c.busy) << std::hex << c.first;
    }
    OtherStackSample any;
    any.depth = 1;
    any.addresses[0] = 0x1000;
    EXPECT_FALSE(IsWaitingSample(any, {}));
}

TEST(SamplerWaitRanges, BuiltInTableOrderSkippingWhatIsMissing) {
    static bool win32uLoaded;
    ExportLookup lookup{
        [](const char16_t* name) -> void* {
            if (std::u16string(name) == u"ntdll.dll") return Handle(0x10000000);
            return win32uLoaded ? Handle(0x20000000) : nullptr;
        },
        [](void* module, const char* name) -> uint64_t {
            if (std::string(name) == "ZwDelayExecution" || std::string(name) == "NtUserGetMessage") return 0;
            return reinterpret_cast<uintptr_t>(module) + std::strlen(name) * 0x100;
        }};
    win32uLoaded = false;
    std::vector<WaitRange> ntdllOnly = BuildWaitRanges(lookup);
    ASSERT_EQ(ntdllOnly.size(), 9u);
    EXPECT_EQ(ntdllOnly[0].start, 0x10000000u + std::strlen("ZwWaitForSingleObject") * 0x100);
    EXPECT_EQ(ntdllOnly[0].end, ntdllOnly[0].start + 32);
    EXPECT_EQ(ntdllOnly[8].start, 0x10000000u + std::strlen("ZwYieldExecution") * 0x100);
    win32uLoaded = true;
    std::vector<WaitRange> both = BuildWaitRanges(lookup);
    ASSERT_EQ(both.size(), 13u);
    EXPECT_EQ(both[9].start,
              0x20000000u + std::strlen("NtGdiDdDDIWaitForSynchronizationObjectFromCpu") * 0x100);
}

// ---------------------------------------------------------------------------------------------
// The report

// Functions are 0x100 bytes long inside the modules; the game module spans 0x10000000..0x20000000,
// a module whose file name starts with a digit 0x30000000..0x40000000; elsewhere nothing is known.
bool FakeFunctionStart(void*, uint64_t address, uint64_t* start) {
    if (address < 0x10000000 || address >= 0x40000000) return false;
    *start = address & ~uint64_t{0xFF};
    return true;
}
bool FakeModuleOf(void*, uint64_t address, uint64_t* base, std::u16string* path) {
    if (address >= 0x10000000 && address < 0x20000000) {
        *base = 0x10000000;
        *path = u"C:\\Games\\QVL\\Binaries\\Win64\\game.exe";
        return true;
    }
    if (address >= 0x30000000 && address < 0x40000000) {
        *base = 0x30000000;
        *path = u"C:\\Windows\\System32\\DriverStore\\FileRepository\\nvdm.inf_amd64\\1nvwgf2umx.dll";
        return true;
    }
    return false;
}
const SymbolSource kSymbols{nullptr, &FakeFunctionStart, &FakeModuleOf};

constexpr uint64_t F(uint64_t n) {
    return 0x10000000 + n * 0x100;
}  // function n's start in game.exe

template <int Capacity>
StackSampleOf<Capacity> Stack(std::initializer_list<uint64_t> addresses) {
    StackSampleOf<Capacity> s;
    for (uint64_t a : addresses) s.addresses[static_cast<size_t>(s.depth++)] = a;
    return s;
}

TrackedThread Tracked(const char* label, std::vector<StackSample> samples) {
    TrackedThread t;
    t.label = label;
    t.sampleCount = static_cast<int32_t>(samples.size());
    t.samples = std::move(samples);
    return t;
}

TEST(SamplerReport, ThreadSectionCountsSelfAndInclusiveOncePerSample) {
    // f1 on top once; f2 on top twice; f3 recursing in one stack counts once.
    TrackedThread t = Tracked("game thread", {Stack<48>({F(1) + 4, F(3) + 8, F(3) + 9, F(4) + 1}),
                                              Stack<48>({F(2) + 4, F(3) + 8}), Stack<48>({F(2) + 6})});
    EXPECT_EQ(FormatThreadSection(t, kSymbols),
              "      game thread, 3 samples\n"
              "        self: game.exe+0x200 66%, game.exe+0x100 33%,\n"
              "        inclusive: game.exe+0x300 66%, game.exe+0x200 66%, game.exe+0x100 33%, game.exe+0x400 "
              "33%,\n");
    EXPECT_EQ(
        FormatThreadSection(Tracked("render thread", {Stack<48>({0x1234})}), kSymbols),
        "      render thread, 1 samples\n        self: 0x1234 (no module) 100%,\n        inclusive: 0x1234 (no module) 100%,\n");
    EXPECT_EQ(FormatThreadSection(Tracked("RHI thread", {}), kSymbols), "");
}

TEST(SamplerReport, ListsAreCutAt6And14) {
    std::vector<StackSample> samples;
    for (uint64_t i = 0; i < 20; ++i) samples.push_back(Stack<48>({F(i), F(100 + i)}));
    std::string text = FormatThreadSection(Tracked("game thread", samples), kSymbols);
    const size_t inclusiveAt = text.find("inclusive:");
    auto entries = [&](size_t from, size_t to) {
        int n = 0;
        for (size_t at = text.find(',', from); at < to; at = text.find(',', at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(entries(text.find("self:"), inclusiveAt), 6);
    EXPECT_EQ(entries(inclusiveAt, text.size()), 14);
    EXPECT_NE(text.find(" game.exe+0x0 5%,"), std::string::npos);  // 1 of 20, truncated
}

TEST(SamplerReport, StackGroupHashIsFnvOverTheFirstSixKeys) {
    const uint64_t basis = 0xcbf29ce484222325ull, prime = 0x100000001b3ull;
    const uint64_t keys[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(StackGroupHash(keys, 0), basis);
    EXPECT_EQ(StackGroupHash(keys, 1), (basis ^ 1) * prime);
    EXPECT_EQ(StackGroupHash(keys, 2), ((basis ^ 1) * prime ^ 2) * prime);
    EXPECT_EQ(StackGroupHash(keys, 8), StackGroupHash(keys, 6));
    EXPECT_NE(StackGroupHash(keys, 5), StackGroupHash(keys, 6));
}

OtherThread Other(const std::string& name, std::vector<OtherStackSample> samples) {
    OtherThread t = MakeOtherThread(nullptr, 1, name);
    for (size_t i = 0; i < samples.size(); ++i) t.samples[i] = samples[i];
    t.sampleCount = static_cast<int32_t>(samples.size());
    return t;
}

TEST(SamplerReport, BusiestOtherThreadsWithTypicalStacks) {
    const std::vector<WaitRange> waits = {{F(50), F(50) + 32}};
    std::vector<OtherThread> threads;
    // worker: 4 busy samples; the depth-7 and depth-9 stacks share their first six keys and win;
    // the depth-2 stack has the same first two keys but groups apart. One waiting sample.
    threads.push_back(Other(
        "worker", {Stack<24>({F(1) + 1, F(2), F(3), F(4), F(5), F(6), F(7)}), Stack<24>({F(9) + 1, F(2) + 3}),
                   Stack<24>({F(1) + 2, F(2), F(3), F(4), F(5), F(6), F(8), F(9), F(9)}),
                   Stack<24>({F(1) + 3, F(2)}), Stack<24>({F(50) + 31, F(2)})}));
    threads.push_back(Other("idle", {Stack<24>({F(50), F(3)}), Stack<24>({F(50) + 4})}));
    threads.push_back(Other("loader", {Stack<24>({0x30001234, F(3)})}));
    threads.push_back(Other("gone", {}));
    EXPECT_EQ(FormatOtherThreadsSection(threads, waits, kSymbols),
              "      busiest other threads:\n"
              "        worker: busy in 4 of 5 samples: game.exe+0x200 4, game.exe+0x100 3, game.exe+0x300 2,"
              " game.exe+0x400 2, game.exe+0x500 2, game.exe+0x600 2, game.exe+0x900 2, game.exe+0x700 1,"
              " game.exe+0x800 1,\n"
              "          typical stack (2 of 4 busy samples): game.exe+0x101 game.exe+0x200 game.exe+0x300"
              " game.exe+0x400 game.exe+0x500 game.exe+0x600 game.exe+0x700\n"
              "        loader: busy in 1 of 1 samples: DriverStore+0x1200 1, game.exe+0x300 1,\n"
              "          typical stack (1 of 1 busy samples): DriverStore+0x1234 game.exe+0x300\n");
    // The section leaves its input alone; the caller drops the samples it has reported.
    const std::string again = FormatOtherThreadsSection(threads, waits, kSymbols);
    EXPECT_NE(again.find("worker: busy in 4 of 5"), std::string::npos) << again;
    ClearOtherThreadSamples(threads);
    EXPECT_EQ(FormatOtherThreadsSection(threads, waits, kSymbols), "      busiest other threads:\n");
}

TEST(SamplerReport, AtMostFiveOtherThreadsAndTenEntries) {
    std::vector<OtherThread> threads;
    for (int t = 0; t < 7; ++t) {
        std::vector<OtherStackSample> samples;
        for (int i = 0; i <= t; ++i) {
            OtherStackSample s;
            for (uint64_t k = 0; k < 12; ++k) s.addresses[static_cast<size_t>(s.depth++)] = F(k);
            samples.push_back(s);
        }
        threads.push_back(Other("t" + std::to_string(t), samples));
    }
    std::string text = FormatOtherThreadsSection(threads, {}, kSymbols);
    for (const char* listed : {"t6:", "t5:", "t4:", "t3:", "t2:"})
        EXPECT_NE(text.find(listed), std::string::npos);
    EXPECT_EQ(text.find("t1:"), std::string::npos);
    EXPECT_LT(text.find("t6:"), text.find("t2:"));
    const size_t line = text.find("t6:");
    const std::string busyLine = text.substr(line, text.find('\n', line) - line);
    EXPECT_EQ(std::count(busyLine.begin(), busyLine.end(), ','), 10);
}

TEST(SamplerReport, SymbolizeAddress) {
    EXPECT_EQ(SymbolizeAddress(kSymbols, 0x7ff612345678), "0x7ff612345678 (no module)");
    EXPECT_EQ(SymbolizeAddress(kSymbols, 0x10001a2b), "game.exe+0x1a2b");
    EXPECT_EQ(SymbolizeAddress(kSymbols, 0x10000000), "game.exe+0x0");
    EXPECT_EQ(SymbolizeAddress(kSymbols, 0x30000010), "DriverStore+0x10");
    const SymbolSource unreadable{nullptr, nullptr, [](void*, uint64_t, uint64_t* base, std::u16string*) {
                                      *base = 0x1000;
                                      return true;
                                  }};
    EXPECT_EQ(SymbolizeAddress(unreadable, 0x1010), "+0x10");
    EXPECT_EQ(FunctionKey(kSymbols, 0x10001a2b), 0x10001a00u);
    EXPECT_EQ(FunctionKey(kSymbols, 0x1a2b), 0x1a2bu);
}

TEST(SamplerReport, WholeReportInFixedSectionOrder) {
    SamplerState state;
    InitSamplerState(state, 40.0, 20.0, kFrequency);
    GiveSampleRoom(state.tracked[kRhiSubmissionThread], kTrackedSampleCap);  // as when it is found
    state.tracked[kRhiSubmissionThread].samples[0] = Stack<48>({F(7)});
    state.tracked[kRhiSubmissionThread].sampleCount = 1;
    state.tracked[kGameThread].samples[0] = Stack<48>({F(1)});
    state.tracked[kGameThread].samples[1] = Stack<48>({F(1)});
    state.tracked[kGameThread].sampleCount = 2;
    EXPECT_EQ(FormatHitchReport(state, 52.34, 20, kSymbols),
              "    where the time went in the 52.3 ms frame (sampled after 20 ms), frame 20:\n"
              "    verdict: too few samples to say (2 samples over 32 ms)\n"
              "      game thread, 2 samples\n"
              "        self: game.exe+0x100 100%,\n"
              "        inclusive: game.exe+0x100 100%,\n"
              "      RHI submission thread, 1 samples\n"
              "        self: game.exe+0x700 100%,\n"
              "        inclusive: game.exe+0x700 100%,\n"
              "      busiest other threads:\n");
}

}  // namespace
}  // namespace hw
