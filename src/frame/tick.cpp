#include "frame/tick.h"

#include "core/config.h"
#include "core/foreign_call.h"
#include "core/log.h"
#include "core/perf_clock.h"
#include "display/display_stats.h"
#include "frame/frame_stats.h"
#include "platform/localtime.h"
#include "platform/thread.h"
#include "settings/enforce.h"
#include "settings/watch.h"

namespace hw {

constinit TickState tickState{};
constinit FeatureSwitch frameTiming{"frame timing (and everything done on the game thread's tick)"};
constinit std::atomic<uint32_t> samplerGameThreadId{0};
constinit std::atomic<uint64_t> samplerTickStart{0};
constinit std::atomic<uint64_t> samplerTickSerial{0};
constinit std::atomic<uint64_t> samplerTickBegun{0};

void SamplerNoteTick(uint64_t nowTicks) {
    // All in one total order (once a frame, so the cost does not matter): a reader that sees the
    // new start then also sees the mark before it.
    samplerTickBegun.fetch_add(1, std::memory_order_seq_cst);
    samplerGameThreadId.store(platform::CurrentThreadId(), std::memory_order_relaxed);
    samplerTickStart.store(nowTicks, std::memory_order_seq_cst);
    samplerTickSerial.fetch_add(1, std::memory_order_seq_cst);
}

SamplerTickView ReadSamplerTick() {
    // Reading the serial and then the start alone could pair a serial with the next tick's start
    // when the game thread publishes in between (say, while the sampler thread is preempted).
    SamplerTickView v;
    for (int attempt = 0; attempt < 64; ++attempt) {
        v.serial = samplerTickSerial.load(std::memory_order_seq_cst);
        v.start = samplerTickStart.load(std::memory_order_seq_cst);
        // Not ahead: no newer tick had begun before the start was read. Bounded, so that a game
        // thread preempted halfway never holds the sampler thread.
        v.whole = samplerTickBegun.load(std::memory_order_seq_cst) <= v.serial;
        if (v.whole) break;
    }
    return v;
}

double SecondsOfDay(unsigned hour, unsigned minute, unsigned second, unsigned milliseconds) {
    double s = static_cast<double>(minute) * 60.0;
    s += static_cast<double>(hour) * 3600.0;
    s += static_cast<double>(second);
    s += static_cast<double>(milliseconds) / 1000.0;
    return s;
}

std::string FormatHitchLine(const std::string& stamp, double frameMs, uint64_t frameNumber, double displayMs) {
    char suffix[64] = "";
    if (displayMs >= metrics::kDisplaySuffixMinMs) FormatBounded(suffix, sizeof suffix, metrics::kDisplaySuffixFormat, displayMs);
    char line[kMessageBufferSize];
    FormatBounded(line, sizeof line, metrics::kHitchLineFormat, stamp.c_str(), frameMs,
                  static_cast<unsigned long long>(frameNumber), suffix);
    return line;
}

int FormatCsvRow(char* out, std::size_t size, uint64_t frameNumber, double secondsOfDay, double frameMs) {
    return FormatBounded(out, size, metrics::kCsvRowFormat, static_cast<unsigned long long>(frameNumber), secondsOfDay,
                         frameMs);
}

namespace {

void TickWork() {
    TickState& t = tickState;
    t.tickCounter += 1;
    if (t.tickCounter % 10 == 0) EnforceSettingsPlan();
    if (t.tickCounter % 5 == 0) PollWatchedVariables();
    uint64_t now = PerfClock::Now();  // after the per-tick passes, so their cost lands in this frame
    double displayMs = TakeThreadDisplayMs();  // every tick, so it covers exactly one frame

    if (!t.firstTickSeen) {
        t.firstTickSeen = true;
        BeginWindow(frameStats, now);
        LogLineF("first engine tick (game thread %lu)", static_cast<unsigned long>(platform::CurrentThreadId()));
        if (Config.hitchSampler || Config.freezeReportSeconds > 0) SamplerNoteTick(now);
    } else {
        double frameMs = static_cast<double>(now - t.lastTickTicks) / PerfClock::TicksPerMs();
        RecordedFrame frame = RecordFrame(frameStats, frameMs, Config.hitchMs);
        if (frame.isHitch) LogRawNow(FormatHitchLine(ClockStamp(), frameMs, frame.frameNumber, displayMs));
        // Published only now: the sampler writes its report of the finished frame as soon as it sees
        // this tick, and the report belongs under the hitch line, not above it.
        if (Config.hitchSampler || Config.freezeReportSeconds > 0) SamplerNoteTick(now);
        if (Config.frameTimeCsv) {
            platform::WallTime w = platform::ReadLocalTime();
            char row[128];
            int n = FormatCsvRow(row, sizeof row, frame.frameNumber,
                                 SecondsOfDay(w.hour, w.minute, w.second, w.milliseconds), frameMs);
            if (n > 0) CsvAppend(row);
        }
        if (SummaryDue(frameStats, now, PerfClock::Frequency(), Config.summarySeconds)) WriteSummary(frameStats, now);
    }
    t.lastTickTicks = now;
}

}  // namespace

void OnEngineTick(void*, float) {
    // Called by the host on the game thread: nothing may leave this function but a return.
    GuardedCall(frameTiming, [] { TickWork(); });
}

}  // namespace hw
