// The game thread's cost per engine tick and per log call, against their floors measured in the
// same run: one performance-counter read and one local-time read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/tick.h"
#include "core/log.h"
#include "core/perf_clock.h"
#include "frame/frame_stats.h"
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

void TickLoop(benchmark::State& state, bool csv, bool sampler = false) {
    PerfClock::Init();
    // The process's own state, as the host's callback uses it.
    AppState& app = *appState;
    app.config.general = ConfigValues{};
    app.config.general.frameTimeCsv = csv;
    app.config.general.hitchSampler = sampler;
    app.config.general.summarySeconds = 1e9;  // no summary inside the measurement
    app.tickState = TickState{};
    app.frameStats = FrameStats{};
    OnEngineTick(nullptr, 0);
    size_t n = 0;
    for (auto _ : state) {
        OnEngineTick(nullptr, 0);
        // Keep the window within its reserved room, as a summary would.
        if (++n % 8000 == 0) {
            state.PauseTiming();
            app.frameStats.frameWindow.clear();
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
void BM_OnEngineTickSamplerOn(benchmark::State& state) { TickLoop(state, false, true); }
BENCHMARK(BM_OnEngineTickSamplerOn);

// The summary over a full window of 8192 frames against a full sort of the same window. Both start
// from the same arrival-order copy, restored before each run (the summary reorders in place).
std::vector<float> ArrivalWindow() {
    std::mt19937 rng(11);
    std::normal_distribution<float> frame(16.7f, 1.5f);
    std::vector<float> w(kWindowReserve);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = i % 97 == 0 ? 45.0f + static_cast<float>(i % 13) : frame(rng);
    return w;
}

void BM_Summary8192Frames(benchmark::State& state) {
    const std::vector<float> arrival = ArrivalWindow();
    FrameStats stats;
    stats.frameWindow.reserve(kWindowReserve);
    const std::string stamp = "12:00:00.000";
    const std::string noDisplay;
    for (auto _ : state) {
        stats.frameWindow.assign(arrival.begin(), arrival.end());
        std::string block = FormatSummary(MeasureWindow(stats, 30'000'000, 1'000'000), stats, 40.0, stamp, noDisplay);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_Summary8192Frames);

void BM_FullSort8192Frames(benchmark::State& state) {
    const std::vector<float> arrival = ArrivalWindow();
    std::vector<float> window;
    window.reserve(kWindowReserve);
    for (auto _ : state) {
        window.assign(arrival.begin(), arrival.end());
        std::sort(window.begin(), window.end());
        benchmark::DoNotOptimize(window.data());
    }
}
BENCHMARK(BM_FullSort8192Frames);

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
