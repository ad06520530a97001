#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hw {

// Frame figures of the current summary window and of the whole session. Game thread only.
struct FrameStats {
    std::vector<float> frameWindow;  // ms, arrival order until a summary reorders it
    uint64_t windowStartTicks = 0;
    uint64_t windowHitches = 0;
    uint64_t sessionFrames = 0;  // also the frame number of hitch lines and CSV rows
    double sessionTotalMs = 0.0;
    uint64_t sessionOver25 = 0;
    uint64_t sessionOver33 = 0;  // >= 33.3 ms, labelled ">= 33 ms"
    uint64_t sessionOver50 = 0;
    uint64_t sessionOver100 = 0;
};

struct RecordedFrame {
    uint64_t frameNumber;
    bool isHitch;
};

inline constexpr std::size_t kWindowReserve = 8192;

// Starts the first window at nowTicks, with room for 8192 frames so normal frames never allocate.
void BeginWindow(FrameStats& stats, uint64_t nowTicks);
// Counts one measured frame; a hitch is frameMs >= hitchMs.
RecordedFrame RecordFrame(FrameStats& stats, double frameMs, double hitchMs);
// At least summarySeconds since the window began.
bool SummaryDue(const FrameStats& stats, uint64_t nowTicks, uint64_t frequency, double summarySeconds);
// The value at the given fraction of the ascending order (index (n - 1) * fraction, truncated),
// found by selection: the window is reordered in place, not copied or sorted.
double Percentile(std::vector<float>& window, double fraction);
// The session line (four blanks, "session: ...", newline) into out, as FormatBounded; no allocation.
int FormatSessionLine(const FrameStats& stats, char* out, std::size_t size);

// The figures of a summary window, as its line prints them.
struct WindowFigures {
    double seconds = 0.0;  // since the window began
    std::size_t frames = 0;
    double avgMs = 0.0;
    double fps = 0.0;  // 1000 / avgMs, 0 without frames
    double medianMs = 0.0;
    double p99Ms = 0.0;
    double maxMs = 0.0;
    uint64_t hitches = 0;
};
// The current window's figures. The percentiles are found by selection, so the window is
// reordered in place (never copied or sorted); its frames and the session stay as they were.
WindowFigures MeasureWindow(FrameStats& stats, uint64_t nowTicks, uint64_t frequency);
// The block: window line, display lines (as given), session line.
std::string FormatSummary(const WindowFigures& window, const FrameStats& stats, double hitchMs,
                          const std::string& stamp, const std::string& displayLines);
// Empties the window (keeping its room) and starts the next one at nowTicks.
void StartNextWindow(FrameStats& stats, uint64_t nowTicks);
// Measures the window, logs the block (with the display lines as given) in one piece and starts
// the next window at nowTicks.
void WriteSummary(FrameStats& stats, uint64_t nowTicks, double hitchMs, const std::string& displayLines);

}  // namespace hw
