/*
 * Turns a list of frame times in milliseconds into summary figures, lays those out as rows for
 * display, and compares two rows. ComputeFigures fills a Figures, FigureRows gives each value a
 * text and a number rounded to the same precision, and FormatChange and ChangeSign take matching
 * rows of two runs. Both work on the rounded numbers, so they agree with the values displayed. The
 * functions share no state.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "frame/frame_metrics.h"

namespace hw::report {
namespace {

// The list must be ascending and not empty; ComputeFigures returns early on an empty one.
double AtFraction(const std::vector<double>& sorted, double fraction) {
    return sorted[metrics::PercentileIndex(sorted.size(), fraction)];
}

// Average fps over the `count` longest frames of an ascending list.
double SlowestAverageFps(const std::vector<double>& sorted, std::size_t count) {
    // Divides frames by their total time instead of averaging each frame's fps: 20 ms and 30 ms
    // give 2000 / 50 = 40 fps. A count above the list's size would wrap the start index.
    double sum = 0.0;
    for (std::size_t i = sorted.size() - count; i < sorted.size(); ++i) sum += sorted[i];
    return sum > 0.0 ? 1000.0 * static_cast<double>(count) / sum : 0.0;
}

double Fps(double ms) { return ms > 0.0 ? 1000.0 / ms : 0.0; }

// The format must take exactly one double; text beyond 63 characters is cut.
std::string Printf(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

std::string CountText(uint64_t count, uint64_t frames) {
    char buf[96];
    double share = frames ? 100.0 * static_cast<double>(count) / static_cast<double>(frames) : 0.0;
    std::snprintf(buf, sizeof buf, "%llu (%.2f%%)", static_cast<unsigned long long>(count), share);
    return buf;
}

}  // namespace

Figures ComputeFigures(const std::vector<double>& frameMs) {
    Figures f;
    if (frameMs.empty()) return f;
    std::vector<double> sorted = frameMs;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    f.frames = n;
    for (double ms : frameMs) {
        f.totalMs += ms;
        // Each comparison adds 0 or 1, and the counts overlap: a frame past a higher limit is also
        // in the lower ones.
        f.over25 += ms >= metrics::kOver25Ms;
        f.over33 += ms >= metrics::kOver33Ms;
        f.over50 += ms >= metrics::kOver50Ms;
        f.over100 += ms >= metrics::kOver100Ms;
    }
    f.avgMs = f.totalMs / static_cast<double>(n);
    f.avgFps = Fps(f.avgMs);
    f.medianMs = AtFraction(sorted, metrics::kMedian);
    f.p99Ms = AtFraction(sorted, metrics::kP99);
    f.p999Ms = AtFraction(sorted, metrics::kP999);
    f.maxMs = sorted.back();
    // Rounds the share up, so 250 frames give 3 and a single frame still gives 1, never zero.
    f.low1Fps = SlowestAverageFps(sorted, (n + 99) / 100);
    f.low01Fps = SlowestAverageFps(sorted, (n + 999) / 1000);
    // Unlike the averages above, these convert the one frame time at the percentile.
    f.low1PctFps = Fps(f.p99Ms);
    f.low01PctFps = Fps(f.p999Ms);
    return f;
}

std::vector<FigureRow> FigureRows(const Figures& f) {
    auto ms = [](const char* key, const char* label, double v) {
        return FigureRow{key, label, Printf("%.2f ms", v), std::round(v * 100.0) / 100.0, "ms", Better::Lower};
    };
    auto fps = [](const char* key, const char* label, double v) {
        return FigureRow{key, label, Printf("%.1f fps", v), std::round(v * 10.0) / 10.0, "fps", Better::Higher};
    };
    auto count = [&f](const char* key, const char* label, uint64_t v) {
        return FigureRow{key, label, CountText(v, f.frames), static_cast<double>(v), "frames", Better::Lower};
    };
    // Duration is rounded to tenths of a second: 12345 ms becomes 123 tenths, then 12.3.
    return {
        {"frames", "frames", std::to_string(f.frames), static_cast<double>(f.frames), "frames", Better::Higher},
        {"duration", "duration", Printf("%.1f s", f.totalMs / 1000.0), std::round(f.totalMs / 100.0) / 10.0, "s",
         Better::Higher},
        fps("avg_fps", "average fps", f.avgFps),
        ms("avg_ms", "average frame time", f.avgMs),
        ms("median_ms", "median frame time", f.medianMs),
        ms("p99_ms", "p99 frame time", f.p99Ms),
        ms("p999_ms", "p99.9 frame time", f.p999Ms),
        ms("max_ms", "max frame time", f.maxMs),
        fps("low1_fps", "1% low (average)", f.low1Fps),
        fps("low01_fps", "0.1% low (average)", f.low01Fps),
        fps("low1_pct_fps", "1% low (percentile)", f.low1PctFps),
        fps("low01_pct_fps", "0.1% low (percentile)", f.low01PctFps),
        count("over25", "frames >= 25 ms", f.over25),
        count("over33", "frames >= 33.3 ms", f.over33),
        count("over50", "frames >= 50 ms", f.over50),
        count("over100", "frames >= 100 ms", f.over100),
    };
}

std::string FormatChange(const FigureRow& a, const FigureRow& b) {
    double diff = b.number - a.number;
    if (std::fabs(diff) < 1e-9) return "no change";
    const char* format = a.unit == "ms" ? "%+.2f ms" : a.unit == "fps" ? "%+.1f fps" : a.unit == "s" ? "%+.1f s" : "%+.0f";
    std::string text = Printf(format, diff);
    // Relative to a, the baseline: 20 ms to 15 ms reads "-5.00 ms (-25.0%)". A zero baseline has
    // no percentage.
    if (a.number != 0.0) text += Printf(" (%+.1f%%)", 100.0 * diff / a.number);
    return text;
}

// Returns 1 when b is better than a, -1 when worse, 0 when equal or not comparable: 60 to 50 fps
// gives -1.
int ChangeSign(const FigureRow& a, const FigureRow& b) {
    if (a.key == "frames" || a.key == "duration") return 0;  // longer runs are neither better nor worse
    double diff = b.number - a.number;
    if (std::fabs(diff) < 1e-9) return 0;
    return (diff < 0) == (a.better == Better::Lower) ? 1 : -1;
}

}  // namespace hw::report
