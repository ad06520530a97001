// The game thread's costs under Wine, where the mod runs: one engine tick with the CSV off, on, and
// with the sampler publication on, against one performance-counter read; one log call (stamp,
// format, append) against one local-time read. Best of 100 short rounds, measured side by side.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bench_line.h"
#include "heap_count.h"
#include "app/app_state.h"
#include "app/tick.h"
#include "core/log.h"
#include "core/perf_clock.h"
#include "frame/frame_stats.h"
#include "platform/localtime.h"

namespace {

volatile uint64_t sinkTicks = 0;
volatile unsigned sinkTime = 0;

double NowNs() {
    static const double perNs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1e9;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / perNs;
}

// Best of the rounds, in nanoseconds per operation; between rounds (untimed) runs `between`.
template <typename Op, typename Between>
double BestNs(int rounds, int perRound, Op&& op, Between&& between) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        double start = NowNs();
        for (int i = 0; i < perRound; ++i) op();
        double ns = (NowNs() - start) / perRound;
        if (ns < best) best = ns;
        between();
    }
    return best;
}

void NoOp() {}

struct TickFigures {
    double ns;
    double allocationsPer1000;
};

TickFigures TickCost(bool csv, bool sampler) {
    // The process's own state, as the host's callback uses it.
    hw::AppState& app = *hw::appState;
    app.config.general = hw::ConfigValues{};
    app.config.general.frameTimeCsv = csv;
    app.config.general.hitchSampler = sampler;
    app.config.general.hitchMs = 1e9;         // no hitch lines: a normal frame
    app.config.general.summarySeconds = 1e9;  // no summary inside the measurement
    app.tickState = hw::TickState{};
    app.frameStats = hw::FrameStats{};
    hw::OnEngineTick(nullptr, 0);
    hw::FlushOutput();
    constexpr int kPerRound = 1000;  // well within the window's reserved room
    long before = hwbench::HeapAllocations();
    long ticks = 0;
    double ns = BestNs(
        100, kPerRound, [&] { hw::OnEngineTick(nullptr, 0); ++ticks; },
        [&] {
            // As a summary would: the window starts again, the queues are written out.
            app.frameStats.frameWindow.clear();
            hw::FlushOutput();
        });
    long during = hwbench::HeapAllocations() - before;
    return {ns, 1000.0 * static_cast<double>(during) / static_cast<double>(ticks)};
}

}  // namespace

int main() {
    hw::PerfClock::Init();
    hw::SetLogFile(nullptr);  // queued text is dropped at each flush: only the game thread's side is timed
    hw::SetCsvFile(nullptr);

    double counterNs = BestNs(100, 5000, [] { sinkTicks = hw::PerfClock::Now(); }, NoOp);
    double localTimeNs = BestNs(100, 2000, [] { sinkTime = hw::platform::ReadLocalTime().milliseconds; }, NoOp);

    TickFigures off = TickCost(false, false);
    TickFigures on = TickCost(true, false);
    TickFigures sampler = TickCost(false, true);

    // Flushed between rounds, as the worker does once a second, so the queue stays within its grown room.
    double logNs = BestNs(
        100, 1000,
        [] { hw::LogLineF("settings: %s already %g (target %g), left as is", "r.Streaming.PoolSize", 3072.0, 3072.0); },
        [] { hw::FlushOutput(); });
    double plainLogNs = BestNs(
        100, 1000, [] { hw::LogLine("display mode cache: on"); }, [] { hw::FlushOutput(); });

    std::printf("frame bench under Wine (best of 100 rounds, ns per call)\n");
    hwbench::BenchLine("win: tick, CSV off", off.ns, "ns", "counter read", counterNs, "x<=3");
    hwbench::BenchLine("win: tick, CSV off: heap allocations per 1000 frames", off.allocationsPer1000, "count", "-", 0,
                       "abs<=0");
    hwbench::BenchLine("win: tick, CSV on", on.ns, "ns", "counter read", counterNs, "-");
    hwbench::BenchLine("win: tick, sampler publication on", sampler.ns, "ns", "counter read", counterNs, "-");
    hwbench::BenchLine("win: log call with fields (stamp, format, append)", logNs, "ns", "local-time read", localTimeNs,
                       "x<=3");
    hwbench::BenchLine("win: log call, plain text", plainLogNs, "ns", "local-time read", localTimeNs, "-");
    return 0;
}
