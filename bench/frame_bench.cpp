// The game thread's cost per engine tick and per log call, against their floors measured in the
// same run: one performance-counter read and one local-time read.
#include <benchmark/benchmark.h>

#include "core/config.h"
#include "core/log.h"
#include "core/perf_clock.h"
#include "frame/frame_stats.h"
#include "frame/tick.h"
#include "platform/clock.h"
#include "platform/localtime.h"

namespace hw {
namespace {

void BM_CounterRead(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PerfClock::Now());
}
BENCHMARK(BM_CounterRead);

void BM_LocalTimeRead(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::ReadLocalTime());
}
BENCHMARK(BM_LocalTimeRead);

void TickLoop(benchmark::State& state, bool csv) {
    PerfClock::Init();
    Config = ConfigValues{};
    Config.frameTimeCsv = csv;
    Config.summarySeconds = 1e9;  // no summary inside the measurement
    tickState = TickState{};
    frameStats = FrameStats{};
    OnEngineTick(nullptr, 0);
    size_t n = 0;
    for (auto _ : state) {
        OnEngineTick(nullptr, 0);
        // Keep the window within its reserved room, as a summary would.
        if (++n % 8000 == 0) {
            state.PauseTiming();
            frameStats.frameWindow.clear();
            FlushOutput();
            state.ResumeTiming();
        }
    }
    FlushOutput();
}
void BM_OnEngineTickCsvOff(benchmark::State& state) { TickLoop(state, false); }
void BM_OnEngineTickCsvOn(benchmark::State& state) { TickLoop(state, true); }
BENCHMARK(BM_OnEngineTickCsvOff);
BENCHMARK(BM_OnEngineTickCsvOn);

void BM_LogLineFromGameThread(benchmark::State& state) {
    size_t n = 0;
    for (auto _ : state) {
        LogLineF("settings: %s already %g (target %g), left as is", "r.Streaming.PoolSize", 3072.0, 3072.0);
        if (++n % 10000 == 0) {
            state.PauseTiming();
            FlushOutput();
            state.ResumeTiming();
        }
    }
    FlushOutput();
}
BENCHMARK(BM_LogLineFromGameThread);

}  // namespace
}  // namespace hw
