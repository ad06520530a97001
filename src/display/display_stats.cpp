/*
 * Counts and times display calls in relaxed atomics, so threads never wait for one another. Each
 * timer adds its duration to a shared row and to a total of the calling thread; the two are taken
 * and reset independently. A depth counter per thread tells the outermost display call from those
 * nested in it.
 */
#include "display/display_stats.h"

#include "core/log.h"
#include "core/perf_clock.h"
#include "display/display_state.h"
#include "platform/thread.h"

namespace hw {

namespace {
// Per thread, in system slots: the detours run on the game's threads, where a thread_local's first use
// allocates and a failed allocation there would end the game.
constinit platform::ThreadWord threadDisplayTicks;
constinit platform::ThreadWord threadDisplayCallDepth;

// With the maximum at 50, threads bringing 70 and 90 leave 90 in either order; a plain store could
// let 70 replace it.
void RaiseMax(std::atomic<uint64_t>& max, uint64_t d) {
    uint64_t seen = max.load(std::memory_order_relaxed);
    // A failed swap reloads the newer value; stop once it is no longer smaller than d.
    while (d > seen && !max.compare_exchange_weak(seen, d, std::memory_order_relaxed)) {
    }
}
}  // namespace

DisplayCallTimer::DisplayCallTimer(DisplayCallStats& row) : row_(row), start_(PerfClock::Now()) {
    // Counted at the start, so a call still running when the totals are taken has its count in
    // that take and its ticks in the next.
    row_.calls.fetch_add(1, std::memory_order_relaxed);
}

DisplayCallTimer::~DisplayCallTimer() {
    uint64_t d = PerfClock::Now() - start_;
    row_.totalTicks.fetch_add(d, std::memory_order_relaxed);
    RaiseMax(row_.maxTicks, d);
    threadDisplayTicks.Set(threadDisplayTicks.Get() + d);
}

DisplayCallScope::DisplayCallScope() {
    uint64_t depth = threadDisplayCallDepth.Get();
    threadDisplayCallDepth.Set(depth + 1);
    // Uses the depth from before the increment: the first scope sees 0 and is outermost, one
    // nested in it sees 1 and is not.
    outermost_ = depth == 0;
}

// Must run on the thread that opened the scope, since the depth belongs to the calling thread.
DisplayCallScope::~DisplayCallScope() { threadDisplayCallDepth.Set(threadDisplayCallDepth.Get() - 1); }

void CountDisplayCacheHit(DisplayState& state) {
    DisplayCallStats& row = state.rows[kRowEnumDisplaySettings];
    row.calls.fetch_add(1, std::memory_order_relaxed);
    row.fromCache.fetch_add(1, std::memory_order_relaxed);
}

double TakeThreadDisplayMs() {
    uint64_t ticks = threadDisplayTicks.Get();
    threadDisplayTicks.Set(0);
    return PerfClock::TicksToMs(ticks);
}

DisplayTotals TakeDisplayTotals(DisplayState& state) {
    DisplayTotals totals;
    for (int i = 0; i < kDisplayRowCount; ++i) {
        DisplayCallStats& row = state.rows[i];
        // Each exchange reads and zeroes in one step, so an addition from a running detour lands
        // in this take or the next and is never lost. The four counters are taken one after
        // another, so a row may split a call between takes.
        totals[static_cast<std::size_t>(i)] = {row.name, row.calls.exchange(0, std::memory_order_relaxed),
                                               row.fromCache.exchange(0, std::memory_order_relaxed),
                                               row.totalTicks.exchange(0, std::memory_order_relaxed),
                                               row.maxTicks.exchange(0, std::memory_order_relaxed)};
    }
    return totals;
}

std::string FormatDisplayStats(const DisplayTotals& totals) {
    std::string out;
    for (const DisplayRowTotals& row : totals) {
        if (row.calls == 0) continue;
        char line[kMessageBufferSize];
        // With 10 calls and 8 from cache, the times cover only the other 2, because hits add no
        // ticks.
        FormatBounded(line, sizeof line,
                      "    display: %-28s %6llu calls (%llu from cache)  %8.2f ms in Windows  max %.2f ms\n", row.name,
                      static_cast<unsigned long long>(row.calls), static_cast<unsigned long long>(row.fromCache),
                      PerfClock::TicksToMs(row.totalTicks), PerfClock::TicksToMs(row.maxTicks));
        out += line;
    }
    return out;
}

}  // namespace hw
