/*
 * Collects frame times into session totals and a window of samples, and turns both into the
 * summary block for the log. BeginWindow sets the start that SummaryDue measures from, and
 * RecordFrame then feeds window and session together. WriteSummary measures, formats and logs
 * before it starts the next window, because that last step discards the samples and the hitch
 * count. The session totals carry on across windows.
 */
#include "frame/frame_stats.h"
#include "frame/frame_metrics.h"

#include <algorithm>

#include "core/log.h"
#include "core/log_texts.h"
#include "core/perf_clock.h"

namespace hw {

void BeginWindow(FrameStats& stats, uint64_t nowTicks) {
    stats.windowStartTicks = nowTicks;
    stats.frameWindow.reserve(kWindowReserve);
}

RecordedFrame RecordFrame(FrameStats& stats, double frameMs, double hitchMs) {
    stats.sessionFrames += 1;
    stats.sessionTotalMs += frameMs;
    // The counters are cumulative, not separate bands: a 60 ms frame raises the 25, 33 and 50 ms
    // counts but not the 100 ms one.
    if (frameMs >= metrics::kOver25Ms) stats.sessionOver25 += 1;
    if (frameMs >= metrics::kOver33Ms) stats.sessionOver33 += 1;
    if (frameMs >= metrics::kOver50Ms) stats.sessionOver50 += 1;
    if (frameMs >= metrics::kOver100Ms) stats.sessionOver100 += 1;
    stats.frameWindow.push_back(static_cast<float>(frameMs));
    bool isHitch = frameMs >= hitchMs;
    if (isHitch) stats.windowHitches += 1;
    // The count was raised above, so the first recorded frame is number 1.
    return {stats.sessionFrames, isHitch};
}

bool SummaryDue(const FrameStats& stats, uint64_t nowTicks, uint64_t frequency, double summarySeconds) {
    // The subtraction is unsigned: a nowTicks before the window's start would wrap to a huge value
    // and make the summary due at once.
    return static_cast<double>(nowTicks - stats.windowStartTicks) >= static_cast<double>(frequency) * summarySeconds;
}

double Percentile(std::vector<float>& window, double fraction) {
    if (window.empty()) return 0.0;
    const std::size_t k = metrics::PercentileIndex(window.size(), fraction);
    // Puts the k-th smallest value at index k. For 40, 10, 30, 20 and the median, k is 1 (1.5
    // truncated) and the result is 20, the lower middle value.
    std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(k), window.end());
    return static_cast<double>(window[k]);
}

WindowFigures MeasureWindow(FrameStats& stats, uint64_t nowTicks, uint64_t frequency) {
    WindowFigures w;
    w.seconds = static_cast<double>(nowTicks - stats.windowStartTicks) / static_cast<double>(frequency);
    double sum = 0.0;
    for (float v : stats.frameWindow) {
        sum += v;
        w.maxMs = std::max(w.maxMs, static_cast<double>(v));
    }
    w.frames = stats.frameWindow.size();
    w.avgMs = w.frames ? sum / static_cast<double>(w.frames) : 0.0;
    // Each selection accepts the samples in whatever order the previous one left them.
    w.medianMs = Percentile(stats.frameWindow, metrics::kMedian);
    w.p99Ms = Percentile(stats.frameWindow, metrics::kP99);
    w.fps = w.avgMs > 0.0 ? 1000.0 / w.avgMs : 0.0;
    w.hitches = stats.windowHitches;
    return w;
}

std::string FormatSummary(const WindowFigures& window, const FrameStats& stats, double hitchMs,
                          const std::string& stamp, const std::string& displayLines) {
    char line[kMessageBufferSize];
    FormatBounded(line, sizeof line, texts::kSummaryLineFormat, stamp.c_str(), window.seconds, window.frames,
                  window.avgMs, window.fps, window.medianMs, window.p99Ms, window.maxMs, hitchMs,
                  static_cast<unsigned long long>(window.hitches));
    std::string block = line;
    block += displayLines;
    // The buffer can be reused because block already holds its own copy of the window line.
    FormatSessionLine(stats, line, sizeof line);
    block += line;
    return block;
}

void StartNextWindow(FrameStats& stats, uint64_t nowTicks) {
    stats.frameWindow.clear();
    stats.windowHitches = 0;
    stats.windowStartTicks = nowTicks;
}

int FormatSessionLine(const FrameStats& stats, char* out, std::size_t size) {
    double sessionAvg = stats.sessionFrames ? stats.sessionTotalMs / static_cast<double>(stats.sessionFrames) : 0.0;
    return FormatBounded(out, size,
                         texts::kSessionLineFormat,
                         static_cast<unsigned long long>(stats.sessionFrames), sessionAvg,
                         static_cast<unsigned long long>(stats.sessionOver25),
                         static_cast<unsigned long long>(stats.sessionOver33),
                         static_cast<unsigned long long>(stats.sessionOver50),
                         static_cast<unsigned long long>(stats.sessionOver100));
}

void WriteSummary(FrameStats& stats, uint64_t nowTicks, double hitchMs, const std::string& displayLines) {
    const WindowFigures window = MeasureWindow(stats, nowTicks, PerfClock::Frequency());
    LogRaw(FormatSummary(window, stats, hitchMs, ClockStamp(), displayLines));
    // Starts at the same tick the measurement ended on, so windows adjoin without a gap and the
    // time spent logging counts towards the next one.
    StartNextWindow(stats, nowTicks);
}

}  // namespace hw
