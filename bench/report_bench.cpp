// The report tool's "what the hitches have in common" on a large shared log: the same work on twice
// the busy lines should take about twice the time (a quadratic summary took five times as long).
#include <benchmark/benchmark.h>

#include <string>

#include "hitch_log.h"
#include "hitch_summary.h"

namespace {

// reports x linesPerReport busy lines of other threads, every thread name distinct.
std::string LogWithDistinctBusyLines(int reports, int linesPerReport) {
    std::string log = "[10:00:00.000] Hitchwarden started\n";
    int thread = 0;
    for (int r = 1; r <= reports; ++r) {
        log += "[10:00:01.000] HITCH 52.3 ms (frame " + std::to_string(r) + ")\n";
        log += "    where the time went in the 52.3 ms frame (sampled after 20 ms), frame " + std::to_string(r) + ":\n";
        log += "      game thread, 20 samples\n        self: game.exe+0x10 (Tick+0x4) 100%,\n"
               "        inclusive: game.exe+0x10 (Tick+0x4) 100%,\n      busiest other threads:\n";
        for (int i = 0; i < linesPerReport; ++i) {
            ++thread;
            log += "        Worker " + std::to_string(thread) + ": busy in 3 of 4 samples: game.exe+0x" +
                   std::to_string(500 + thread) + " 3, kernel32.dll+0x10 3,\n";
        }
    }
    return log;
}

void CommonGround(benchmark::State& state, int linesPerReport) {
    const std::string text = LogWithDistinctBusyLines(1000, linesPerReport);
    for (auto _ : state) {
        hw::report::LogResult parsed = hw::report::ParseHitchLog(text);
        auto summary = hw::report::SummarizeReports(*parsed.log);
        benchmark::DoNotOptimize(summary.data());
    }
}

void BM_CommonGround40kBusyLines(benchmark::State& state) { CommonGround(state, 40); }
void BM_CommonGround80kBusyLines(benchmark::State& state) { CommonGround(state, 80); }
BENCHMARK(BM_CommonGround40kBusyLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonGround80kBusyLines)->Unit(benchmark::kMillisecond);

}  // namespace
