// The freeze report over a fake platform: fresh samples just before each report, the report while
// the frame lasts and every 30 s after, nothing once the frame has ended.
#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "core/perf_clock.h"
#include "core/tick_channel.h"
#include "sampler/freeze_report.h"
#include "sampler/sampler_loop.h"
#include "test_support.h"

namespace hw {
namespace {

constexpr uint64_t kFrequency = 1'000'000'000;  // FakeClock's ticks per second

// Which poll a capture happened in: the game thread's top address carries it, so the report shows
// whether its samples are fresh.
int pollNumber = 0;
int gameCaptures = 0;

void* Open(uint32_t) {
    return reinterpret_cast<void*>(0x1000);
}
void Find(const char16_t* const*, void**, int) {}
int Capture(void* handle, ThreadStackInfo&, uint64_t* addresses, int, CaptureInfo*) {
    if (handle == reinterpret_cast<void*>(0x1000)) ++gameCaptures;
    addresses[0] = 0x100000 + static_cast<uint64_t>(pollNumber / 1000) * 0x1000;  // one "function" per second
    addresses[1] = 0x7000;
    return 2;
}
void Enumerate(SamplerState& state) {
    state.otherThreads.clear();
}

class FreezeReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::FlushToStrings();  // whatever an earlier test left queued
        clock.Set(1'000'000 * kFrequency / 1000);
        PerfClock::Init();
        InitSamplerState(state, 40.0, 20.0, kFrequency);
        InitFreezeCapture(capture);
        pollNumber = 0;
        gameCaptures = 0;
        test::FlushToStrings();
    }
    void TearDown() override {
        test::FlushToStrings();
    }
    void Publish() {
        tick.Publish(clock.Now());
        tick.gameThreadId.store(77);
    }
    // One poll per millisecond, as the sampler polls while a frame is long.
    void PollFor(int ms) {
        for (int i = 0; i < ms; ++i) {
            clock.AdvanceMs(1.0);
            ++pollNumber;
            SamplerPoll(state, platform, tick);
            FreezePoll(capture, state, platform, tick, 5.0, clock.Now());
        }
        log += test::FlushToStrings().log;
    }
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at) ++n;
        return n;
    }

    test::FakeClock clock;
    test::FakeLocalTime localTime{{12, 0, 0, 0}};
    TickChannel tick;  // fresh for each test: nothing published yet
    SamplerState state;
    FreezeCapture capture;
    SamplerPlatform platform{&Open, &Find, &Capture, &Enumerate, SymbolSource{}};
    std::string log;
};

TEST_F(FreezeReportTest, AFrozenFrameIsReportedWithFreshSamplesWhileItLasts) {
    state.waitRanges = {WaitRange{0x104000, 0x104000 + 32}};  // the fifth second's "function" is a wait
    Publish();
    PollFor(1);
    Publish();  // frame 2 starts now
    PollFor(4400);
    EXPECT_EQ(Count("STILL RUNNING"), 0u);
    const int beforeWindow = gameCaptures;
    PollFor(600);
    ASSERT_EQ(Count("[12:00:00.000] STILL RUNNING 5.0 s (frame 2)\n"), 1u) << log;
    EXPECT_GE(gameCaptures - beforeWindow, 200);  // the window's own captures
    // The game thread's section counts only the window's samples, all taken in the fifth second, and
    // marks its wait as the hitch report does.
    EXPECT_NE(log.find("STILL RUNNING 5.0 s (frame 2)\n"
                       "    verdict: every engine thread waiting, nothing busy: game thread waits in 0x104000 (no module) "
                       "(200 samples over 500 ms)\n"
                       "      game thread, 200 samples\n"
                       "        self: 0x104000 (no module, waiting) 100%,\n"
                       "        inclusive: 0x104000 (no module, waiting) 100%, 0x7000 (no module) 100%,\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("      busiest other threads:\n"), std::string::npos);

    PollFor(29'000);
    EXPECT_EQ(Count("STILL RUNNING"), 1u);
    PollFor(1'000);
    ASSERT_EQ(Count("STILL RUNNING 35.0 s (frame 2)\n"
                    "    verdict: game thread busy in 0x122000 (no module), with no caller in a module "
                    "(100% of 200 samples over 500 ms)\n"
                    "      game thread, 200 samples\n"
                    "        self: 0x122000 (no module) 100%,"),
              1u)
        << log;

    Publish();  // the frame ends: its hitch report follows, and no more freeze reports
    for (int i = 0; i < 600; ++i) {
        PollFor(16);
        Publish();
    }
    EXPECT_EQ(Count("where the time went in the 35"), 1u) << log;
    EXPECT_EQ(Count("STILL RUNNING"), 2u);
}

TEST_F(FreezeReportTest, ShortFramesNeverOpenAWindow) {
    Publish();
    for (int i = 0; i < 300; ++i) {
        PollFor(16);
        Publish();
    }
    EXPECT_EQ(Count("STILL RUNNING"), 0u);
    for (const TrackedThread& t : capture.tracked) EXPECT_EQ(t.sampleCount, 0);
}

// Frame timing turned off after an error publishes no more ticks: its last frame is not frozen,
// whether the sampler or the worker (without stacks) watches.
TEST_F(FreezeReportTest, NoReportOnceFrameTimingIsOff) {
    Publish();
    PollFor(1);
    Publish();
    tick.Close();
    FreezeWatch worker;
    for (int second = 0; second < 40; ++second) {
        PollFor(1000);
        WatchFreezeWithoutSampler(worker, tick, 5.0, 1000);
    }
    log += test::FlushToStrings().log;
    EXPECT_EQ(Count("STILL RUNNING"), 0u) << log;
}

}  // namespace
}  // namespace hw
