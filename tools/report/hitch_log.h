#pragma once
// Reading Hitchwarden.log for its hitch lines, the hitch reports that explain them, and the freeze
// reports written while a frame still ran.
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
    std::string verdict;         // the report's verdict line, after "verdict: "; empty without one
    std::string noReport;        // why the sampler wrote no report ("no report for frame N: " line)
};

struct LoggedReport {
    std::size_t line = 0;
    std::string text;
};

// "[stamp] STILL RUNNING 5.0 s (frame N)" and the lines under it.
struct LoggedFreeze {
    std::size_t line = 0;
    std::string stamp;
    std::string secondsText;  // as printed
    uint64_t frame = 0;
    std::string report;       // the freeze line and the lines under it, as logged
    std::string verdict;
};

struct HitchLog {
    std::vector<LoggedHitch> hitches;  // in log order
    std::vector<LoggedFreeze> freezes; // in log order
    std::size_t lineCount = 0;
    std::vector<LoggedReport> orphanReports;  // reports with no hitch line of their own
    double hitchMs = 0.0;  // the HitchMs setting as the summary lines print it, 0 without one
    bool gameExiting = false;  // the log's last stamped line is "game exiting"
    uint64_t lastFrame = 0;    // the highest frame a hitch line names as ended, 0 without one
};

struct LogResult {
    std::optional<HitchLog> log;
    std::string error;
};

// A report that names its frame (", frame N:") goes to the hitch line of that frame. One without
// (an older log) goes to the hitch line of the same printed frame time nearest to it in the log (the
// two are written by different threads, so either may come first); failing that, to a hitch line
// right next to it, since the sampler timed a frame on its own thread and could print another duration.
// A byte-order mark before the first line is skipped; numbers that are not finite make a line unread.
LogResult ParseHitchLog(std::string_view text);

}  // namespace hw::report
