#pragma once
// Reading Hitchwarden.log for its hitch lines and the hitch reports that explain them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hw::report {

struct LoggedHitch {
    std::size_t line = 0;   // 1-based line number in the log
    std::string lineText;   // the whole hitch line, as logged
    std::string stamp;      // "HH:MM:SS.mmm"
    double ms = 0.0;
    std::string msText;     // as printed, one decimal
    uint64_t frame = 0;
    double displayMs = -1.0;  // the " | display queries" part, -1 without it
    std::size_t reportLine = 0;  // first line of its report, 0 without one
    std::string report;          // the report's lines, as logged
    std::string reportMsText;    // the frame time the report itself names (the sampler's own timing)
};

struct LoggedReport {
    std::size_t line = 0;
    std::string text;
};

struct HitchLog {
    std::vector<LoggedHitch> hitches;  // in log order
    std::size_t lineCount = 0;
    std::vector<LoggedReport> orphanReports;  // reports with no hitch line of their own
    double hitchMs = 0.0;  // the HitchMs setting as the summary lines print it, 0 without one
};

struct LogResult {
    std::optional<HitchLog> log;
    std::string error;
};

// A report goes to the hitch line of the same printed frame time nearest to it in the log (the two
// are written by different threads, so either may come first); failing that, to a hitch line right
// next to it, since the sampler times a frame on its own thread and may print another duration.
LogResult ParseHitchLog(std::string_view text);

}  // namespace hw::report
