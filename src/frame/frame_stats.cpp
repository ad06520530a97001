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
    if (frameMs >= metrics::kOver25Ms) stats.sessionOver25 += 1;
    if (frameMs >= metrics::kOver33Ms) stats.sessionOver33 += 1;
    if (frameMs >= metrics::kOver50Ms) stats.sessionOver50 += 1;
    if (frameMs >= metrics::kOver100Ms) stats.sessionOver100 += 1;
    stats.frameWindow.push_back(static_cast<float>(frameMs));
    bool isHitch = frameMs >= hitchMs;
    if (isHitch) stats.windowHitches += 1;
    return {stats.sessionFrames, isHitch};
}

bool SummaryDue(const FrameStats& stats, uint64_t nowTicks, uint64_t frequency, double summarySeconds) {
    return static_cast<double>(nowTicks - stats.windowStartTicks) >= static_cast<double>(frequency) * summarySeconds;
}

double Percentile(std::vector<float>& window, double fraction) {
    if (window.empty()) return 0.0;
    const std::size_t k = metrics::PercentileIndex(window.size(), fraction);
    std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(k), window.end());
    return static_cast<double>(window[k]);
}

std::string FormatSummary(FrameStats& stats, uint64_t nowTicks, uint64_t frequency, double hitchMs,
                          const std::string& stamp, const std::string& displayLines) {
    double elapsed = static_cast<double>(nowTicks - stats.windowStartTicks) / static_cast<double>(frequency);
    double sum = 0.0;
    double max = 0.0;
    for (float v : stats.frameWindow) {
        sum += v;
        max = std::max(max, static_cast<double>(v));
    }
    std::size_t count = stats.frameWindow.size();
    double avg = count ? sum / static_cast<double>(count) : 0.0;
    double median = Percentile(stats.frameWindow, metrics::kMedian);
    double p99 = Percentile(stats.frameWindow, metrics::kP99);
    double fps = avg > 0.0 ? 1000.0 / avg : 0.0;

    char line[kMessageBufferSize];
    FormatBounded(line, sizeof line,
                  texts::kSummaryLineFormat,
                  stamp.c_str(), elapsed, count, avg, fps, median, p99, max, hitchMs,
                  static_cast<unsigned long long>(stats.windowHitches));
    std::string block = line;
    block += displayLines;
    FormatSessionLine(stats, line, sizeof line);
    block += line;
    return block;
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
    std::string block = FormatSummary(stats, nowTicks, PerfClock::Frequency(), hitchMs, ClockStamp(), displayLines);
    LogRaw(block);
    stats.frameWindow.clear();
    stats.windowHitches = 0;
    stats.windowStartTicks = nowTicks;
}

}  // namespace hw
