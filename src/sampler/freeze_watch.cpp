/*
 * Works out when a long frame is due for a report, and formats the line that announces it.
 * NextFreezeDueSeconds derives the time from the watch's report count, and TakeFreezeReport
 * advances that count, so a true result must be followed by a written report.
 */
#include "sampler/freeze_watch.h"

#include <cmath>

#include "core/log.h"
#include "core/log_texts.h"
#include "core/perf_clock.h"

namespace hw {
namespace {
// Larger than any real running time, so callers can compare with it without a special case.
constexpr double kNever = 1e300;
}

double NextFreezeDueSeconds(FreezeWatch& watch, uint64_t serial, double freezeSeconds) {
    if (freezeSeconds <= 0.0 || serial == 0) return kNever;
    // Another frame starts again with no reports.
    if (watch.serial != serial) watch = {serial, 0};
    return freezeSeconds + kFreezeRepeatSeconds * static_cast<double>(watch.reports);
}

// With freezeSeconds at 10, a first call at 75 s sets reports to floor(65 / 30) + 1 = 3. The next
// is due at 100 s, and the missed ones are not made up.
bool TakeFreezeReport(FreezeWatch& watch, uint64_t serial, double runningSeconds, double freezeSeconds) {
    const double due = NextFreezeDueSeconds(watch, serial, freezeSeconds);
    if (runningSeconds < due) return false;
    // Late (a slow machine, a suspended process): the next report still falls on the 30 s grid.
    watch.reports =
        static_cast<uint64_t>(std::floor((runningSeconds - freezeSeconds) / kFreezeRepeatSeconds)) + 1;
    return true;
}

std::string FormatFreezeLine(const std::string& stamp, double runningSeconds, uint64_t frameNumber) {
    char line[kMessageBufferSize];
    FormatBounded(line, sizeof line, texts::kFreezeLineFormat, stamp.c_str(),
                  runningSeconds, static_cast<unsigned long long>(frameNumber));
    return line;
}

// On false, both outputs are left untouched.
bool RunningFrame(const TickChannel& channel, uint64_t nowTicks, uint64_t* serial, double* runningSeconds) {
    if (channel.Closed()) return false;
    const TickView tick = channel.Read();
    if (!tick.whole || tick.serial == 0) return false;
    *serial = tick.serial;
    // A start after the clock reading belongs to a tick published after it.
    *runningSeconds = tick.start > nowTicks ? 0.0 : PerfClock::TicksToMs(nowTicks - tick.start) / 1000.0;
    return true;
}

uint32_t WatchFreezeWithoutSampler(FreezeWatch& watch, const TickChannel& tick, double freezeSeconds,
                                   uint32_t maxWaitMs) {
    uint64_t serial = 0;
    double running = 0.0;
    if (freezeSeconds <= 0.0 || !RunningFrame(tick, PerfClock::Now(), &serial, &running)) return maxWaitMs;
    if (TakeFreezeReport(watch, serial, running, freezeSeconds))
        LogRawNow(FormatFreezeLine(ClockStamp(), running, serial));
    // Read after the report was taken, so this is the time to the next one.
    const double untilMs = (NextFreezeDueSeconds(watch, serial, freezeSeconds) - running) * 1000.0;
    if (untilMs >= maxWaitMs) return maxWaitMs;
    // Rounded up so that the caller does not wake just before the due time: 12.3 ms becomes 13.
    return untilMs < 1.0 ? 1u : static_cast<uint32_t>(std::ceil(untilMs));
}

}  // namespace hw
