/*
 * Joins one run's frame times with its optional log and renders the result as aligned text.
 * MakeRun computes the figures, ties logged hitches to CSV rows by frame number and collects
 * warnings; EndedText and FiguresText then only read the finished ReportRun. Frame times and frame
 * numbers are parallel arrays, so an index found in one is used in the other.
 */
#include "report_run.h"

#include <algorithm>
#include <cmath>

namespace hw::report {

ReportRun MakeRun(std::string csvName, FrameRun frames, std::string logName, std::optional<HitchLog> log,
                  double hitchMs) {
    ReportRun run;
    run.csvName = std::move(csvName);
    run.logName = std::move(logName);
    run.frames = std::move(frames);
    run.figures = ComputeFigures(run.frames.frameMs);
    run.log = std::move(log);
    run.hitchMs = hitchMs;
    // A positive threshold from the log replaces the caller's; zero or less keeps the caller's
    // value.
    if (run.log && run.log->hitchMs > 0.0) {
        run.hitchMs = run.log->hitchMs;
        run.hitchMsFromLog = true;
    }
    // The binary search below needs these numbers in ascending order, and numbers.back() further
    // down needs at least one row.
    const auto& numbers = run.frames.frameNumbers;
    if (run.log) {
        std::size_t inCsv = 0, agreeing = 0;
        for (const LoggedHitch& h : run.log->hitches) {
            auto it = std::lower_bound(numbers.begin(), numbers.end(), h.frame);
            int64_t index = (it != numbers.end() && *it == h.frame) ? it - numbers.begin() : -1;
            // Pushed even when it is -1, so that entry i keeps belonging to logged hitch i.
            run.hitchFrameIndex.push_back(index);
            if (index < 0) continue;
            ++inCsv;
            // The log prints one decimal, the CSV three.
            agreeing += std::fabs(run.frames.frameMs[static_cast<std::size_t>(index)] - h.ms) <= 0.051;
        }
        // Warns when fewer than half of the matched hitches agree: 2 of 5 warns (4 < 5), 2 of 4
        // does not (4 < 4 is false).
        if (inCsv > 0 && agreeing * 2 < inCsv) {
            run.warnings.push_back("the log's hitch lines do not match " + run.csvName + " (" +
                                   std::to_string(inCsv - agreeing) + " of " + std::to_string(inCsv) +
                                   " disagree on the frame time): are they from the same run?");
        } else if (inCsv < run.log->hitches.size()) {
            run.warnings.push_back(std::to_string(run.log->hitches.size() - inCsv) +
                                   " hitch line(s) of the log name frames that " + run.csvName + " does not hold");
        }
    } else {
        for (std::size_t i = 0; i < run.frames.frameMs.size(); ++i)
            if (run.frames.frameMs[i] >= hitchMs) run.longFrames.push_back(i);
    }
    if (run.log && !run.log->gameExiting) {
        // A frame still running when a freeze report was written is the frame the game stopped in.
        uint64_t next = std::max(numbers.back(), run.log->lastFrame) + 1;
        // A frozen frame counts as itself, without the + 1: a last recorded frame of 1200 gives
        // 1201, and a freeze in frame 1205 raises that to 1205.
        for (const LoggedFreeze& f : run.log->freezes) next = std::max(next, f.frame);
        run.endedDuringFrame = next;
    }
    if (run.frames.droppedPartialRow) run.warnings.push_back("the cut-off last row of " + run.csvName + " was left out");
    return run;
}

std::string EndedText(const ReportRun& run) {
    if (run.endedDuringFrame == 0) return "";
    return "the game was ended or crashed during frame " + std::to_string(run.endedDuringFrame);
}

std::string FiguresText(const ReportRun& run, const ReportRun* baseline) {
    std::vector<FigureRow> now = FigureRows(run.figures);
    std::vector<FigureRow> before;
    if (baseline) before = FigureRows(baseline->figures);
    const std::string beforeHead = "baseline", nowHead = "this run";
    std::size_t labelWidth = 0, nowWidth = baseline ? nowHead.size() : 0, beforeWidth = beforeHead.size();
    for (std::size_t i = 0; i < now.size(); ++i) {
        labelWidth = std::max(labelWidth, now[i].label.size());
        nowWidth = std::max(nowWidth, now[i].value.size());
        if (baseline) beforeWidth = std::max(beforeWidth, before[i].value.size());
    }
    // width must be at least s.size(), or the unsigned subtraction wraps; the loop above ensures
    // it. A label of 3 characters in width 6 gets 5 spaces, 8 columns in all.
    auto pad = [](const std::string& s, std::size_t width) { return s + std::string(width - s.size() + 2, ' '); };
    std::string out;
    if (baseline)
        out += "  " + pad("", labelWidth) + pad(beforeHead, beforeWidth) + pad(nowHead, nowWidth) +
               "change (baseline -> this run)\n";
    for (std::size_t i = 0; i < now.size(); ++i) {
        out += "  " + pad(now[i].label, labelWidth);
        if (baseline) {
            int sign = ChangeSign(before[i], now[i]);
            out += pad(before[i].value, beforeWidth) + pad(now[i].value, nowWidth) + FormatChange(before[i], now[i]) +
                   (sign > 0 ? "  better" : sign < 0 ? "  worse" : "");
        } else {
            out += now[i].value;
        }
        out += '\n';
    }
    return out;
}

}  // namespace hw::report
