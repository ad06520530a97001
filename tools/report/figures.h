#pragma once
// The figures of one run, computed from its frame times, and their printed form.
#include <cstdint>
#include <string>
#include <vector>

namespace hw::report {

struct Figures {
    uint64_t frames = 0;
    double totalMs = 0.0;
    double avgMs = 0.0;
    double avgFps = 0.0;  // frames per second over the whole run: 1000 * frames / totalMs
    double medianMs = 0.0;
    double p99Ms = 0.0;
    double p999Ms = 0.0;
    double maxMs = 0.0;
    double low1Fps = 0.0;    // average fps of the slowest 1% of frames (at least one frame)
    double low01Fps = 0.0;   // the same over the slowest 0.1%
    double low1PctFps = 0.0;   // percentile form: 1000 / p99
    double low01PctFps = 0.0;  // 1000 / p99.9
    uint64_t over25 = 0;  // frames of at least 25 ms
    uint64_t over33 = 0;  // at least 33.3 ms
    uint64_t over50 = 0;
    uint64_t over100 = 0;
};

// Percentiles take the value at index floor((n - 1) * fraction) of the ascending order, the rule of
// the log's summary lines. "Slowest 1%" is the ceil(n / 100) longest frames.
Figures ComputeFigures(const std::vector<double>& frameMs);

// Which way is better when a figure changes.
enum class Better { Lower, Higher };

// One printed figure: the same strings go to the terminal and into the page.
struct FigureRow {
    std::string key;    // stable id, used in the page
    std::string label;  // "p99 frame time"
    std::string value;  // "18.20 ms"
    double number;      // the value the change column compares
    std::string unit;   // "ms", "fps", "frames" or "s"
    Better better;
};
std::vector<FigureRow> FigureRows(const Figures& f);

// "+1.23 ms (+7.4%)": the change from a to b in the row's unit; "0" changes print as "no change".
std::string FormatChange(const FigureRow& a, const FigureRow& b);
// -1 worse, 0 same, +1 better (for colouring).
int ChangeSign(const FigureRow& a, const FigureRow& b);

}  // namespace hw::report
