#pragma once
// One run as the report shows it: its frames, figures and, when given, its log's hitches.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "figures.h"
#include "frame_csv.h"
#include "hitch_log.h"

namespace hw::report {

struct ReportRun {
    std::string csvName;  // file names as the user gave them, for headings
    std::string logName;  // empty without a log
    FrameRun frames;
    Figures figures;
    std::optional<HitchLog> log;
    std::vector<int64_t> hitchFrameIndex;  // per logged hitch: its row in frames, -1 if the CSV lacks it
    std::vector<std::size_t> longFrames;   // without a log: rows of at least hitchMs, marked instead
    double hitchMs = 40.0;                 // the log's HitchMs where its summary lines give it
    bool hitchMsFromLog = false;
    std::vector<std::string> warnings;     // for the terminal and the page
    bool logBesideCsv = false;             // the log was not named but found next to the CSV
    bool isBaseline = false;               // the earlier run that this run is compared with
    uint64_t endedDuringFrame = 0;         // a log without "game exiting": the frame after the last one
                                           // the log or the CSV records; 0 otherwise
};

// "the game was ended or crashed during frame N", or empty.
std::string EndedText(const ReportRun& run);

// Ties the log's hitches to the CSV's rows and notes what does not fit (a log of another run).
ReportRun MakeRun(std::string csvName, FrameRun frames, std::string logName, std::optional<HitchLog> log,
                  double hitchMs);

// The figures as aligned text: one run, or the baseline and this run with the change from the
// baseline to this run, as the tool prints them.
std::string FiguresText(const ReportRun& run, const ReportRun* baseline);

}  // namespace hw::report
