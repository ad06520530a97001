#include "app/tick.h"

#include "core/log.h"
#include "core/perf_clock.h"
#include "display/display_stats.h"
#include "frame/frame_lines.h"
#include "frame/frame_stats.h"
#include "platform/localtime.h"
#include "platform/thread.h"
#include "settings/enforce.h"
#include "settings/watch.h"

namespace hw {

namespace {

void TickWork(AppState& app) {
    const ConfigValues& config = app.config.general;
    FrameStats& frameStats = app.frameStats;
    TickState& t = app.tickState;
    t.tickCounter += 1;
    if (t.tickCounter % 10 == 0) EnforceSettingsPlan(app.settings);
    if (t.tickCounter % 5 == 0) PollWatchedVariables(app.settings);
    uint64_t now = PerfClock::Now();  // after the per-tick passes, so their cost lands in this frame
    double displayMs = TakeThreadDisplayMs();  // every tick, so it covers exactly one frame

    if (!t.firstTickSeen) {
        t.firstTickSeen = true;
        BeginWindow(frameStats, now);
        LogLineF("first engine tick (game thread %lu)", static_cast<unsigned long>(platform::CurrentThreadId()));
        if (config.hitchSampler || config.freezeReportSeconds > 0) app.tick.Publish(now);
    } else {
        double frameMs = static_cast<double>(now - t.lastTickTicks) / PerfClock::TicksPerMs();
        RecordedFrame frame = RecordFrame(frameStats, frameMs, config.hitchMs);
        if (frame.isHitch) LogRawNow(FormatHitchLine(ClockStamp(), frameMs, frame.frameNumber, displayMs));
        // Published only now: the sampler writes its report of the finished frame as soon as it sees
        // this tick, and the report belongs under the hitch line, not above it.
        if (config.hitchSampler || config.freezeReportSeconds > 0) app.tick.Publish(now);
        if (config.frameTimeCsv) {
            platform::WallTime w = platform::ReadLocalTime();
            char row[128];
            int n = FormatCsvRow(row, sizeof row, frame.frameNumber,
                                 SecondsOfDay(w.hour, w.minute, w.second, w.milliseconds), frameMs);
            if (n > 0) CsvAppend(row);
        }
        if (SummaryDue(frameStats, now, PerfClock::Frequency(), config.summarySeconds))
            WriteSummary(frameStats, now, config.hitchMs, FormatDisplayStats(TakeDisplayTotals(app.display)));
    }
    t.lastTickTicks = now;
}

}  // namespace

void EngineTick(AppState& app) {
    if (!GuardedCall(app.frameTiming, [&] { TickWork(app); }) && !app.tick.Closed()) app.tick.Close();
}

void OnEngineTick(void*, float) {
    // Called by the host on the game thread: nothing may leave this function but a return.
    EngineTick(*appState);
}

}  // namespace hw
