#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/perf_clock.h"
#include "frame/engine_tick_callable.h"
#include "frame/frame_stats.h"
#include "app/tick.h"
#include "frame/frame_lines.h"
#include "platform/test_hooks_posix.h"
#include "platform/thread.h"
#include "test_support.h"

namespace hw {
namespace {

TEST(Percentile, SelectsTheLowerMedianAndTheP99Index) {
    struct Case {
        std::vector<float> window;
        double fraction;
        double expected;
    };
    std::vector<float> hundred, hundredOne;
    for (int i = 100; i >= 1; --i) hundred.push_back(float(i));   // 1..100, reversed
    for (int i = 101; i >= 1; --i) hundredOne.push_back(float(i));
    const Case cases[] = {
        {{}, 0.5, 0.0},
        {{16}, 0.5, 16.0},
        {{16}, 0.99, 16.0},
        {{40, 10, 30, 20}, 0.5, 20.0},  // index 1: the lower median
        {{40, 10, 30, 20}, 0.99, 30.0},  // index 2, not the largest
        {hundred, 0.99, 99.0},           // index 98
        {hundredOne, 0.99, 100.0},       // index 99
    };
    for (const Case& c : cases) {
        std::vector<float> w = c.window;
        EXPECT_EQ(Percentile(w, c.fraction), c.expected) << "size " << c.window.size() << " f " << c.fraction;
    }
}

TEST(FrameStats, ThresholdsAndHitchesCountAtTheirBoundaries) {
    FrameStats s;
    BeginWindow(s, 0);
    const double frames[] = {24.99, 25.0, 33.29, 33.3, 49.9, 50.0, 99.9, 100.0, 120.0, 40.0, 39.99};
    int hitches = 0;
    for (double f : frames) hitches += RecordFrame(s, f, 40.0).isHitch;
    EXPECT_EQ(s.sessionOver25, 10u);
    EXPECT_EQ(s.sessionOver33, 8u);  // 33.29 counts only as >= 25
    EXPECT_EQ(s.sessionOver50, 4u);
    EXPECT_EQ(s.sessionOver100, 2u);
    EXPECT_EQ(hitches, 6);  // exactly the hitch threshold is a hitch, 39.99 is not
    EXPECT_EQ(s.windowHitches, 6u);
    EXPECT_EQ(s.sessionFrames, 11u);
}

TEST(FrameStats, SummaryLinesAndWindowResetAgainstSessionTotals) {
    FrameStats s;
    BeginWindow(s, 0);
    for (double f : {10.0, 20.0, 30.0, 40.0}) RecordFrame(s, f, 40.0);
    const uint64_t freq = 1000000000;
    EXPECT_FALSE(SummaryDue(s, 30 * freq - 1, freq, 30.0));
    EXPECT_TRUE(SummaryDue(s, 30 * freq, freq, 30.0));
    std::string block = FormatSummary(MeasureWindow(s, 30 * freq, freq), s, 40.0, "13:45:37.251", "    display: x\n");
    EXPECT_EQ(s.frameWindow.size(), 4u);  // measured, not emptied: the caller starts the next window
    EXPECT_EQ(block,
              "[13:45:37.251] ---- 30 s | 4 frames | avg 25.00 ms (40 fps) | median 20.00 | p99 30.00 | max 40.0 | "
              "hitches >= 40 ms: 1\n"
              "    display: x\n"
              "    session: 4 frames, avg 25.00 ms, frames >= 25 ms: 2, >= 33 ms: 1, >= 50 ms: 0, >= 100 ms: 0\n");

    // The next window starts empty; the session goes on.
    test::FakeLocalTime t({13, 46, 7, 251});
    test::FlushToStrings();
    WriteSummary(s, 30 * freq, 40.0, "");
    EXPECT_TRUE(s.frameWindow.empty());
    EXPECT_GE(s.frameWindow.capacity(), kWindowReserve);
    EXPECT_EQ(s.windowHitches, 0u);
    RecordFrame(s, 16.0, 40.0);
    block = FormatSummary(MeasureWindow(s, 36 * freq, freq), s, 40.0, "13:46:13.000", "");
    EXPECT_NE(block.find("---- 6 s | 1 frames | avg 16.00 ms (62 fps) | median 16.00 | p99 16.00 | max 16.0 | "
                         "hitches >= 40 ms: 0\n"),
              std::string::npos);
    EXPECT_NE(block.find("session: 5 frames, avg 23.20 ms, frames >= 25 ms: 2"), std::string::npos);
}

TEST(FrameStats, EmptyWindowGivesZeros) {
    FrameStats s;
    std::string block = FormatSummary(MeasureWindow(s, 5, 1), s, 40.0, "00:00:00.000", "");
    EXPECT_NE(block.find("| 0 frames | avg 0.00 ms (0 fps) | median 0.00 | p99 0.00 | max 0.0 |"), std::string::npos);
    EXPECT_NE(block.find("session: 0 frames, avg 0.00 ms"), std::string::npos);
}

TEST(TickTexts, HitchLineAndCsvRow) {
    EXPECT_EQ(FormatHitchLine("13:45:07.250", 52.3, 1234, 12.0),
              "[13:45:07.250] HITCH 52.3 ms (frame 1234) | display queries 12.0 ms\n");
    EXPECT_EQ(FormatHitchLine("13:45:07.250", 52.3, 1234, 0.5),
              "[13:45:07.250] HITCH 52.3 ms (frame 1234) | display queries 0.5 ms\n");
    EXPECT_EQ(FormatHitchLine("13:45:07.250", 52.3, 1234, 0.49), "[13:45:07.250] HITCH 52.3 ms (frame 1234)\n");
    char row[128];
    FormatCsvRow(row, sizeof row, 12, SecondsOfDay(0, 1, 2, 500), 16.667);
    EXPECT_STREQ(row, "12,62.500,16.667\n");
    EXPECT_DOUBLE_EQ(SecondsOfDay(23, 59, 59, 999), 86399.999);
}

// Drives OnEngineTick with a fake counter (1e9 ticks per second) and reads the real log queue.
class TickTest : public ::testing::Test {
protected:
    void SetUp() override {
        PerfClock::Init();
        clock.Set(1000000000);
        test::FlushToStrings();
    }
    void Tick(double afterMs) {
        clock.AdvanceMs(afterMs);
        EngineTick(app);
    }
    AppState app;  // fresh for each test: defaults, nothing published, the tick on
    test::FakeClock clock;
    test::FakeLocalTime localTime{{0, 1, 2, 500}};
};

TEST_F(TickTest, FirstCallOnlyStartsTheWindowSecondMeasuresFrameOne) {
    app.config.general.frameTimeCsv = true;
    Tick(0);
    test::Flushed out = test::FlushToStrings();
    EXPECT_EQ(out.log,
              "[00:01:02.500] first engine tick (game thread " + std::to_string(platform::CurrentThreadId()) + ")\n");
    EXPECT_EQ(out.csv, "");
    EXPECT_EQ(app.frameStats.sessionFrames, 0u);
    Tick(16.667);
    out = test::FlushToStrings();
    EXPECT_EQ(out.csv, "1,62.500,16.667\n");
    EXPECT_EQ(out.log, "");
    Tick(40.0);  // exactly the threshold
    out = test::FlushToStrings();
    EXPECT_EQ(out.log, "[00:01:02.500] HITCH 40.0 ms (frame 2)\n");
    EXPECT_EQ(out.csv, "2,62.500,40.000\n");
}

TEST_F(TickTest, LongPauseIsOneFrameAHitchAndTriggersTheSummary) {
    app.config.general.summarySeconds = 30;
    Tick(0);
    Tick(16);
    test::FlushToStrings();
    Tick(60000);
    std::string log = test::FlushToStrings().log;
    EXPECT_NE(log.find("HITCH 60000.0 ms (frame 2)"), std::string::npos) << log;
    EXPECT_NE(log.find("---- 60 s | 2 frames |"), std::string::npos) << log;
    EXPECT_NE(log.find("session: 2 frames"), std::string::npos) << log;
}

// The published tick serves the sampler and the freeze reports; with both off nothing is written.
TEST_F(TickTest, SamplerValuesAreWrittenOnlyWithTheSamplerOrFreezeReportsOn) {
    app.config.general.freezeReportSeconds = 0;
    Tick(0);
    Tick(16);
    EXPECT_EQ(app.tick.serial.load(), 0u);
    EXPECT_EQ(app.tick.gameThreadId.load(), 0u);
    app.config.general.hitchSampler = true;
    Tick(16);
    EXPECT_EQ(app.tick.serial.load(), 1u);
    EXPECT_EQ(app.tick.start.load(), clock.Now());
    EXPECT_NE(app.tick.gameThreadId.load(), 0u);
    app.config.general.hitchSampler = false;
    app.config.general.freezeReportSeconds = 5;
    Tick(16);
    EXPECT_EQ(app.tick.serial.load(), 2u);
}

// A hitch line is the evidence a crash a moment later must not take: it wakes the writer at once,
// where the other lines of a frame wait for the once-a-second flush.
TEST_F(TickTest, OnlyAHitchLineWakesTheWriter) {
    app.config.general.frameTimeCsv = true;
    app.config.general.summarySeconds = 5;
    while (WaitForUrgentOutput(0)) {
    }
    Tick(0);
    for (int i = 0; i < 400; ++i) Tick(16);  // a summary on the way
    EXPECT_NE(test::FlushToStrings().log.find("---- "), std::string::npos);
    EXPECT_FALSE(WaitForUrgentOutput(0));
    Tick(100);
    EXPECT_TRUE(WaitForUrgentOutput(0));
    EXPECT_NE(test::FlushToStrings().log.find("HITCH 100.0 ms (frame 401)"), std::string::npos);
}

// The sampler writes its report as soon as it sees a new tick: by then the hitch line the report
// explains must already be queued, or the report can land above it in the log. The hitch line's
// stamp is the only local-time read of this tick; it records how far the publication had got.
const TickChannel* stampedChannel = nullptr;
uint64_t serialAtStamp = 0;
platform::WallTime StampReadingSerial() {
    serialAtStamp = stampedChannel->serial.load();
    return {0, 1, 2, 500};
}

TEST_F(TickTest, HitchLineIsQueuedBeforeTheTickIsPublished) {
    app.config.general.hitchSampler = true;
    Tick(0);
    Tick(16);
    const uint64_t before = app.tick.serial.load();
    stampedChannel = &app.tick;
    platform::SetLocalTimeForTests(&StampReadingSerial);  // the fixture's fake puts it back
    Tick(100);
    EXPECT_NE(test::FlushToStrings().log.find("HITCH 100.0 ms (frame 2)"), std::string::npos);
    EXPECT_EQ(serialAtStamp, before);
    EXPECT_EQ(app.tick.serial.load(), before + 1);
}

// The host calls the tick from the game's own frames: an exception must never reach them.
TEST_F(TickTest, AnAllocationFailureTurnsTheTickOffWithOneLineAndTheGameRunsOn) {
    Tick(0);
    Tick(16);
    test::FlushToStrings();
    {
        test::FailingAllocations heapExhausted(0);  // the hitch line's text
        EXPECT_NO_THROW(Tick(100));
    }
    EXPECT_FALSE(app.frameTiming.on.load());
    EXPECT_TRUE(app.tick.Closed());  // the freeze watch no longer takes the last tick for a frozen frame
    EXPECT_EQ(test::FlushToStrings().log,
              "[00:01:02.500] frame timing (and everything done on the game thread's tick) turned off after an "
              "unexpected error (std::bad_alloc)\n");
    const uint64_t frames = app.frameStats.sessionFrames;
    for (int i = 0; i < 10; ++i) Tick(100);
    EXPECT_EQ(app.frameStats.sessionFrames, frames);  // off for good
    EXPECT_EQ(test::FlushToStrings().log, "");
}

TEST_F(TickTest, NormalFrameWithCsvOffAllocatesNothing) {
    Tick(0);
    for (int i = 0; i < 100; ++i) Tick(16);  // warm: nothing left to grow
    long before = test::AllocationsOnThisThread();
    for (int i = 0; i < 1000; ++i) Tick(16.6);
    EXPECT_EQ(test::AllocationsOnThisThread() - before, 0);
}

// The host side of the hand-built MSVC callable, as the host's standard library drives it.
struct Table {
    void* (*copyInto)(void*, void*);
    void* (*moveInto)(void*, void*);
    void (*invoke)(void*, void**, float*);
    const void* (*targetType)(const void*);
    void (*deleteThis)(void*, bool);
    const void* (*getTarget)(const void*);
};
void* lastEngine = nullptr;
float lastDelta = 0;
void Target(void* engine, float delta) {
    lastEngine = engine;
    lastDelta = delta;
}

TEST(EngineTickCallable, HostCanCopyMoveInvokeAndDestroyIt) {
    EngineTickCallable param;
    BuildEngineTickCallable(param, &Target);
    ASSERT_EQ(param.impl, static_cast<void*>(&param));  // stored locally
    const Table* table = *static_cast<const Table* const*>(param.impl);

    alignas(8) unsigned char hostCopy[64], hostMoved[64];
    void* copied = table->copyInto(param.impl, hostCopy);
    EXPECT_EQ(copied, static_cast<void*>(hostCopy));
    table->deleteThis(param.impl, false);  // the callee destroys the by-value parameter
    std::memset(&param, 0xCD, sizeof param);  // and its bytes are gone

    void* moved = table->moveInto(copied, hostMoved);
    table->deleteThis(copied, false);
    std::memset(hostCopy, 0xCD, sizeof hostCopy);

    int engine = 0;
    void* e = &engine;
    float dt = 0.25f;
    table->invoke(moved, &e, &dt);
    EXPECT_EQ(lastEngine, &engine);
    EXPECT_EQ(lastDelta, 0.25f);
    EXPECT_EQ(*static_cast<const EngineTickTarget*>(table->getTarget(moved)), &Target);
    EXPECT_NE(table->targetType(moved), nullptr);
}

}  // namespace
}  // namespace hw
