// The frame-time report tool: figures against hand-checked runs, reading the CSV and the log, the
// page's escaping, and the command line's answers to bad input.
#include <gtest/gtest.h>

#include "core/log_texts.h"
#include "frame/frame_lines.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "figures.h"
#include "frame_csv.h"
#include "hitch_log.h"
#include "hitch_summary.h"
#include "page.h"
#include "report_tool.h"
#include "test_support.h"

#include "../fuzz/report_page_check.h"

namespace hw::report {
namespace {

std::vector<double> Repeat(std::vector<std::pair<double, int>> parts) {
    std::vector<double> out;
    for (auto [ms, count] : parts) out.insert(out.end(), static_cast<std::size_t>(count), ms);
    return out;
}

std::vector<double> Ramp(int from, int to) {
    std::vector<double> out;
    for (int v = from; v <= to; ++v) out.push_back(v);
    return out;
}

struct FigureCase {
    const char* name;
    std::vector<double> frames;
    double avgFps, medianMs, p99Ms, p999Ms, maxMs, low1Fps, low01Fps, low1PctFps, low01PctFps;
    uint64_t over25, over33, over50, over100;
};

TEST(ReportFigures, HandCheckedRuns) {
    const FigureCase cases[] = {
        // Median at index 1 (lower median), p99 and p99.9 at index floor(3 * 0.99) = 2.
        {"four frames", {40, 10, 30, 20}, 40.0, 20, 30, 30, 40, 25.0, 25.0, 1000.0 / 30, 1000.0 / 30, 2, 1, 0, 0},
        {"one frame", {16}, 62.5, 16, 16, 16, 16, 62.5, 62.5, 62.5, 62.5, 0, 0, 0, 0},
        // 1..100 ms: p99 is index 98 (99 ms), not the largest; slowest 1% is the one 100 ms frame.
        {"ramp of 100", Ramp(1, 100), 1000.0 / 50.5, 50, 99, 99, 100, 10.0, 10.0, 1000.0 / 99, 1000.0 / 99, 76, 67, 51,
         1},
        // 101 frames: p99 is index 99; the slowest 1% are ceil(1.01) = 2 frames (101 and 100 ms).
        {"ramp of 101", Ramp(1, 101), 1000.0 / 51, 51, 100, 100, 101, 2000.0 / 201, 1000.0 / 101, 10.0, 10.0, 77, 68,
         52, 2},
        // The two forms of "1% low" part ways: 20 slowest frames average 55 ms, while p99 is 10 ms.
        {"rare long frames", Repeat({{10, 1990}, {100, 10}}), 1000.0 / 10.45, 10, 10, 100, 100, 20000.0 / 1100, 10.0,
         100.0, 10.0, 10, 10, 10, 10},
        // The thresholds count frames at least that long: 33.3 counts, 33.29 does not.
        {"thresholds", {24.999, 25.0, 33.29, 33.3, 50.0, 100.0}, 6000.0 / 266.589, 33.29, 50, 50, 100, 10.0, 10.0, 20.0,
         20.0, 5, 3, 2, 1},
    };
    for (const FigureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each run goes through the file format as the game writes it.
        std::string csv = "frame,wall_seconds_of_day,frame_ms\r\n";
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            char row[64];
            std::snprintf(row, sizeof row, "%zu,%.3f,%.3f\r\n", i + 1, 100.0 + static_cast<double>(i), c.frames[i]);
            csv += row;
        }
        CsvResult parsed = ParseFrameCsv(csv, false);
        ASSERT_TRUE(parsed.run) << parsed.error;
        Figures f = ComputeFigures(parsed.run->frameMs);
        EXPECT_EQ(f.frames, c.frames.size());
        EXPECT_NEAR(f.avgFps, c.avgFps, 1e-9);
        EXPECT_NEAR(f.medianMs, c.medianMs, 1e-9);
        EXPECT_NEAR(f.p99Ms, c.p99Ms, 1e-9);
        EXPECT_NEAR(f.p999Ms, c.p999Ms, 1e-9);
        EXPECT_NEAR(f.maxMs, c.maxMs, 1e-9);
        EXPECT_NEAR(f.low1Fps, c.low1Fps, 1e-9);
        EXPECT_NEAR(f.low01Fps, c.low01Fps, 1e-9);
        EXPECT_NEAR(f.low1PctFps, c.low1PctFps, 1e-9);
        EXPECT_NEAR(f.low01PctFps, c.low01PctFps, 1e-9);
        EXPECT_EQ(f.over25, c.over25);
        EXPECT_EQ(f.over33, c.over33);
        EXPECT_EQ(f.over50, c.over50);
        EXPECT_EQ(f.over100, c.over100);
    }
}

TEST(ReportFigures, PrintedRowsAndChanges) {
    std::vector<FigureRow> a = FigureRows(ComputeFigures({10, 20, 30, 40}));
    std::vector<FigureRow> b = FigureRows(ComputeFigures({10, 20, 30, 80}));
    auto row = [](const std::vector<FigureRow>& rows, const std::string& key) {
        for (const FigureRow& r : rows)
            if (r.key == key) return r;
        ADD_FAILURE() << key;
        return rows.front();
    };
    EXPECT_EQ(row(a, "avg_fps").value, "40.0 fps");
    EXPECT_EQ(row(a, "p99_ms").value, "30.00 ms");
    EXPECT_EQ(row(a, "over25").value, "2 (50.00%)");
    EXPECT_EQ(FormatChange(row(a, "max_ms"), row(b, "max_ms")), "+40.00 ms (+100.0%)");
    EXPECT_EQ(ChangeSign(row(a, "max_ms"), row(b, "max_ms")), -1);       // longer frames: worse
    EXPECT_EQ(ChangeSign(row(b, "avg_fps"), row(a, "avg_fps")), 1);      // more fps: better
    EXPECT_EQ(FormatChange(row(a, "median_ms"), row(b, "median_ms")), "no change");
    EXPECT_EQ(ChangeSign(row(a, "frames"), row(b, "frames")), 0);
}

constexpr const char* kHeader = "frame,wall_seconds_of_day,frame_ms\r\n";

TEST(ReportCsv, ReadsRowsWithEitherLineEnd) {
    for (std::string text : {std::string(kHeader) + "1,62.500,16.667\r\n2,62.517,17.001\r\n",
                             std::string("\xEF\xBB\xBF") + "frame,wall_seconds_of_day,frame_ms\n1,62.5,16.667\n2,62.517,17.001\n"}) {
        CsvResult r = ParseFrameCsv(text, false);
        ASSERT_TRUE(r.run) << r.error;
        EXPECT_EQ(r.run->frameNumbers, (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(r.run->frameMs, (std::vector<double>{16.667, 17.001}));
        EXPECT_DOUBLE_EQ(r.run->firstWallSeconds, 62.5);
    }
}

// As an editor or a spreadsheet saves the file back: CRLF, a byte-order mark, no line end after the
// last row, empty lines at the end, a lone CR, a doubled CR.
TEST(ReportCsv, ReadsAFileSavedBackByAnEditor) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string head = "frame,wall_seconds_of_day,frame_ms";
    for (std::string text : {bom + head + "\r\n1,62.5,16.667\r\n2,62.517,17.001",
                             head + "\r\n1,62.5,16.667\r\n2,62.517,17.001\r\n\r\n\r\n",
                             bom + head + "\n1,62.5,16.667\n2,62.517,17.001\n\n",
                             head + "\r1,62.5,16.667\r2,62.517,17.001\r",
                             head + "\r\r\n1,62.5,16.667\r\r\n2,62.517,17.001\r\r\n"}) {
        CsvResult r = ParseFrameCsv(text, false);
        ASSERT_TRUE(r.run) << r.error << " in " << Printable(text, 200);
        EXPECT_EQ(r.run->frameMs, (std::vector<double>{16.667, 17.001}));
        EXPECT_FALSE(r.run->droppedPartialRow);
    }
    // The game's own file (bare line feeds) without a line end after the last row is still being written.
    EXPECT_FALSE(ParseFrameCsv(head + "\n1,62.5,16.667\n2,62.517,17.0", false).run);
}

TEST(ReportCsv, RejectsWhatIsNotOursWithTheLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "the file is empty"},
        {"time,fps\n1,2\n", "not a Hitchwarden frame-time CSV: the first line is \"time,fps\""},
        {"[21:07:55.310] first engine tick (game thread 12)\r\n", "this is a Hitchwarden log"},
        {kHeader, "header but no frame rows"},
        {std::string(kHeader) + "1,62.500,16.667\r\n2,62.5", "line 3: the last row is cut off (\"2,62.5\")"},
        {std::string(kHeader) + "1,62.500,abc\r\n", "line 2: expected a row"},
        {std::string(kHeader) + "1,62.500,16.6,9\r\n", "line 2: expected a row"},
        {std::string(kHeader) + "1,62.500,-16.6\r\n", "line 2: expected a row"},
        {std::string(kHeader) + "1,62.500,nan\r\n2,62.6,inf\r\n", "line 2: expected a row"},
        {std::string(kHeader) + "1,62.500," + std::string(40, '9') + "\r\n", "line 2: expected a row"},  // beyond a float
        {std::string(kHeader) + "1,62.500,16.6\r\n\r\n2,62.6,16.6\r\n", "line 3: expected a row"},
        {std::string(kHeader) + "5,62.500,16.6\r\n4,62.6,16.6\r\n", "line 3: frame 4 follows frame 5"},
        {std::string(kHeader) + "1,62.5,1\x1b[2J\r\n", "\"1,62.5,1\\x1b[2J\""},  // no terminal escapes echoed
    };
    for (const auto& [text, message] : cases) {
        CsvResult r = ParseFrameCsv(text, false);
        EXPECT_FALSE(r.run) << message;
        EXPECT_NE(r.error.find(message), std::string::npos) << r.error;
    }
}

TEST(ReportCsv, DropsACutOffRowOnlyWhenAsked) {
    CsvResult r = ParseFrameCsv(std::string(kHeader) + "1,62.500,16.667\r\n2,62.5", true);
    ASSERT_TRUE(r.run) << r.error;
    EXPECT_EQ(r.run->frameMs.size(), 1u);
    EXPECT_TRUE(r.run->droppedPartialRow);
    EXPECT_FALSE(ParseFrameCsv(std::string(kHeader) + "2,62.5", true).run);  // nothing left
}

TEST(ReportLog, HitchLinesAndTheirReports) {
    const std::string log =
        "[10:00:00.000] Hitchwarden started\r\n"
        // A report may come before its hitch line: the sampler thread writes it.
        "    where the time went in the 52.3 ms frame (sampled after 20 ms):\r\n"
        "      game thread, 3 samples\r\n"
        "        self: Game.exe+0x10 100%,\r\n"
        "[10:00:01.250] HITCH 52.3 ms (frame 60) | display queries 12.0 ms\r\n"
        "[10:00:02.000] settings: put back r.Foo\r\n"
        "[10:00:02.000] HITCH 45.0 ms (frame 120)\r\n"
        "    where the time went in the 45.0 ms frame (sampled after 20 ms):\r\n"
        "      busiest other threads:\r\n"
        "[10:00:03.000] HITCH 45.0 ms (frame 180)\r\n"
        // The sampler's own timing of a frame may differ: it goes to the hitch line next to it.
        "    where the time went in the 61.7 ms frame (sampled after 20 ms):\r\n"
        "      game thread, 1 samples\r\n"
        // A frame the sampler found long but the game thread did not: no hitch line of its own.
        "    where the time went in the 42.2 ms frame (sampled after 20 ms):\r\n"
        "      game thread, 1 samples\r\n"
        "[10:00:04.000] HITCH 4x.0 ms (frame 9)\r\n";
    LogResult r = ParseHitchLog(log);
    ASSERT_TRUE(r.log) << r.error;
    const auto& h = r.log->hitches;
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].line, 5u);
    EXPECT_EQ(h[0].stamp, "10:00:01.250");
    EXPECT_EQ(h[0].frame, 60u);
    EXPECT_DOUBLE_EQ(h[0].ms, 52.3);
    EXPECT_DOUBLE_EQ(h[0].displayMs, 12.0);
    EXPECT_EQ(h[0].reportLine, 2u);
    EXPECT_EQ(h[0].report, "    where the time went in the 52.3 ms frame (sampled after 20 ms):\n"
                           "      game thread, 3 samples\n        self: Game.exe+0x10 100%,");
    // Two 45.0 ms hitches: the report goes to the nearer one (line 7, just above it).
    EXPECT_EQ(h[1].line, 7u);
    EXPECT_EQ(h[1].displayMs, -1.0);
    EXPECT_EQ(h[1].reportLine, 8u);
    EXPECT_EQ(h[2].reportLine, 11u);
    EXPECT_EQ(h[2].reportMsText, "61.7");
    ASSERT_EQ(r.log->orphanReports.size(), 1u);
    EXPECT_EQ(r.log->orphanReports[0].line, 13u);
    EXPECT_EQ(r.log->orphanReports[0].text.rfind("    where the time went in the 42.2 ms frame", 0), 0u);
    EXPECT_EQ(r.log->lineCount, 15u);
}

// Reports read back: list entries whose names hold commas, the line in words, the run's summary.
TEST(ReportSummary, ListsWordsAndWhatHitchesShare) {
    const std::vector<ListEntry> list = ParseReportList(
        " ntdll.dll+0xebe4 (NtWaitForSingleObject+0x14, waiting) 66%, 0x7ff01234 (no module) 33%, m+0x1 (A+0x2) 1,");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].function, "ntdll.dll+0xebe4 (NtWaitForSingleObject+0x14, waiting)");
    EXPECT_EQ(list[0].figure, 66);
    EXPECT_EQ(list[1].function, "0x7ff01234 (no module)");
    EXPECT_EQ(list[2].figure, 1);

    const std::string busy = "    where the time went in the 52.3 ms frame (sampled after 20 ms):\n"
                             "      game thread, 7 samples\n"
                             "        self: game.exe+0x10 (Tick+0x4) 57%, ntdll.dll+0xd664 (NtDelayExecution+0x14, waiting) 42%,\n"
                             "        inclusive: game.exe+0x10 (Tick+0x4) 100%,\n"
                             "      render thread, 7 samples\n"
                             "        self: ntdll.dll+0xebe4 (NtWaitForMultipleObjects+0x14, waiting) 100%,\n"
                             "        inclusive: ntdll.dll+0xebe4 (NtWaitForMultipleObjects+0x14, waiting) 100%,\n"
                             "      RHI thread, 7 samples\n"
                             "        self: ntdll.dll+0xebe4 (NtWaitForMultipleObjects+0x14, waiting) 100%,\n"
                             "        inclusive: ntdll.dll+0xebe4 (NtWaitForMultipleObjects+0x14, waiting) 100%,\n"
                             "      busiest other threads:\n"
                             "        Pool: 2: busy in 3 of 4 samples: game.exe+0x500 3,\n"
                             "          typical stack (3 of 3 busy samples): game.exe+0x510\n";
    EXPECT_EQ(HitchInWords(busy), "game thread busy in Tick (57%); render and RHI threads waiting; busiest other thread: "
                                  "Pool: 2 (3 busy samples, in game.exe+0x500)");
    EXPECT_EQ(HitchInWords("      game thread, 2 samples\n        self: 0x7ff0 (no module) 100%,\n"),
              "game thread busy in code outside any module (0x7ff0) (100%)");
    EXPECT_EQ(HitchInWords(""), "");

    HitchLog log;
    log.hitches.resize(3);
    log.hitches[0].report = busy;
    log.hitches[2].report = busy;
    std::vector<ThreadSummary> summary = SummarizeReports(log);
    ASSERT_EQ(summary.size(), 4u);
    EXPECT_EQ(summary[0].thread, "game thread");
    EXPECT_EQ(summary[0].samples, 14);
    ASSERT_EQ(summary[0].entries.size(), 2u);
    EXPECT_EQ(summary[0].entries[0].function, "game.exe+0x10 (Tick+0x4)");
    EXPECT_EQ(summary[0].entries[0].samples, 8);  // 57% of 7 is 4 samples, in each of two reports
    EXPECT_EQ(summary[0].entries[0].hitches, (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(summary[0].entries[1].waiting);
    EXPECT_EQ(summary[0].entries[1].samples, 6);
    EXPECT_EQ(summary[3].thread, "Pool: 2");
    EXPECT_FALSE(summary[3].engine);
    EXPECT_EQ(summary[3].samples, 6);
}

// The report texts the sampler writes now: a report names its frame and goes to that frame's hitch
// line wherever it landed; its verdict is the hitch's line in words; a hitch without a report says why.
TEST(ReportLog, ReportsPairWithTheirFrameByNumber) {
    const std::string log =
        "[10:00:00.000] Hitchwarden started\n"
        // Written before both hitch lines; the nearer one has the same frame time but another frame.
        "    where the time went in the 81.9 ms frame (sampled after 20 ms), frame 30:\n"
        "    verdict: game thread busy in game.exe+0x1a20 (SpinClock) (82% of 61 samples over 250 ms)\n"
        "      game thread, 61 samples\n"
        "        self: game.exe+0x1a20 (SpinClock) 82%, unix:libc.so.6+0x8f2a0 17%,\n"
        "        inclusive: game.exe+0x1a20 (SpinClock) 100%,\n"
        "[10:00:01.000] HITCH 81.9 ms (frame 29)\n"
        "[10:00:01.100] HITCH 81.9 ms (frame 30)\n"
        "    no report for frame 29: the sampler looked late (3 frames ended between two looks)\n"
        "[10:00:02.000] HITCH 45.0 ms (frame 40)\n"
        // A frame without a hitch line: its report goes to no other frame, however near.
        "    where the time went in the 45.0 ms frame (sampled after 20 ms), frame 41:\n"
        "      game thread, 1 samples\n"
        // The reason may come before its hitch line.
        "    no report for frame 50: the frame ended before sampling began (sampled after 20 ms)\n"
        "[10:00:03.000] HITCH 22.0 ms (frame 50)\n"
        // An older log's report, without a frame or a verdict: paired by its frame time as before.
        "[10:00:04.000] HITCH 60.0 ms (frame 60)\n"
        "    where the time went in the 60.0 ms frame (sampled after 20 ms):\n"
        "      game thread, 2 samples\n"
        "        self: game.exe+0x10 (Tick+0x4) 100%,\n";
    LogResult r = ParseHitchLog(log);
    ASSERT_TRUE(r.log) << r.error;
    struct Expected {
        uint64_t frame;
        std::size_t reportLine;
        const char* words;
        const char* noReport;
    };
    const Expected expected[] = {
        {29, 0, "", "the sampler looked late (3 frames ended between two looks)"},
        {30, 2, "game thread busy in game.exe+0x1a20 (SpinClock) (82% of 61 samples over 250 ms)", ""},
        {40, 0, "", ""},
        {50, 0, "", "the frame ended before sampling began (sampled after 20 ms)"},
        {60, 16, "game thread busy in Tick (100%)", ""},
    };
    ASSERT_EQ(r.log->hitches.size(), std::size(expected));
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        const LoggedHitch& h = r.log->hitches[k];
        SCOPED_TRACE(h.lineText);
        EXPECT_EQ(h.frame, expected[k].frame);
        EXPECT_EQ(h.reportLine, expected[k].reportLine);
        EXPECT_EQ(HitchWords(h), expected[k].words);
        EXPECT_EQ(h.noReport, expected[k].noReport);
    }
    // The verdict line stays in the report as logged.
    EXPECT_NE(r.log->hitches[1].report.find("\n    verdict: game thread busy"), std::string::npos);
    ASSERT_EQ(r.log->orphanReports.size(), 1u);
    EXPECT_EQ(r.log->orphanReports[0].line, 11u);
    EXPECT_EQ(r.log->lastFrame, 60u);
}

// "STILL RUNNING" reports with their verdicts and wait marks, and the frame a log without "game
// exiting" ended in: the frame after the last one the log or the CSV records.
TEST(ReportLog, FreezesAndWhereTheLogEnds) {
    const std::string freeze =
        "[10:00:05.000] STILL RUNNING 5.0 s (frame 70)\n"
        "    verdict: every engine thread waiting, nothing busy: RHI thread waits in NtWaitForSingleObject (90 samples over 120 ms)\n"
        "      game thread, 90 samples\n"
        "        self: ntdll.dll+0xebe4 (NtWaitForSingleObject+0x14, waiting) 100%,\n"
        "        inclusive: ntdll.dll+0xebe4 (NtWaitForSingleObject+0x14, waiting) 100%,\n"
        "      RHI thread, 90 samples\n"
        "        self: gpu_driver.dll+0x1040 (waiting) 100%,\n"
        "        inclusive: gpu_driver.dll+0x1040 (waiting) 100%,\n"
        "      busiest other threads:\n";
    const std::string start = "[10:00:00.000] Hitchwarden started\n[10:00:01.000] HITCH 52.3 ms (frame 20)\n";
    struct Case {
        const char* name;
        std::string log;
        uint64_t csvFrames;  // rows 1..csvFrames
        std::size_t freezes;
        uint64_t ended;      // 0: the log ends with "game exiting"
    };
    const Case cases[] = {
        {"quit", start + "[10:00:09.000] game exiting\n      session: 64 frames\n", 64, 0, 0},
        {"killed after the last row", start, 64, 0, 65},
        {"killed after a hitch the CSV lacks", start + "[10:00:02.000] HITCH 45.0 ms (frame 80)\n", 64, 0, 81},
        {"killed while frozen", start + freeze + freeze, 69, 2, 70},
        {"frozen, then the frame ended and the game quit",
         start + freeze + "[10:00:06.000] HITCH 5200.0 ms (frame 70)\n[10:00:09.000] game exiting\n", 70, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogResult r = ParseHitchLog(c.log);
        ASSERT_TRUE(r.log) << r.error;
        ASSERT_EQ(r.log->freezes.size(), c.freezes);
        std::string csv = kHeader;
        for (uint64_t f = 1; f <= c.csvFrames; ++f) csv += std::to_string(f) + ",1.0,16.0\n";
        ReportRun run = MakeRun("run.csv", *ParseFrameCsv(csv, false).run, "x.log", std::move(r.log), 40.0);
        EXPECT_EQ(run.endedDuringFrame, c.ended);
        EXPECT_EQ(EndedText(run), c.ended ? "the game was ended or crashed during frame " + std::to_string(c.ended) : "");
        for (const LoggedFreeze& f : run.log->freezes) {
            EXPECT_EQ(f.frame, 70u);
            EXPECT_EQ(f.secondsText, "5.0");
            EXPECT_EQ(f.stamp, "10:00:05.000");
            EXPECT_EQ(f.verdict, "every engine thread waiting, nothing busy: RHI thread waits in NtWaitForSingleObject "
                                 "(90 samples over 120 ms)");
            EXPECT_EQ(f.report, freeze.substr(0, freeze.size() - 1));  // the wait marks kept, as logged
        }
    }
}

// A shared log is untrusted: numbers that are not finite make their line unread (never "nan" in the
// page's data), a byte-order mark is skipped, and a message never quotes invisible bytes raw.
TEST(ReportLog, UntrustedNumbersAndInvisibleBytes) {
    struct Case {
        std::string log;
        std::size_t hitches;
        double hitchMs;
        std::size_t freezes;
    };
    const std::string stamp = "[10:00:00.000] ";
    const Case cases[] = {
        {stamp + "HITCH nan ms (frame 2)\n", 0, 0, 0},
        {stamp + "HITCH inf ms (frame 2)\n" + stamp + "HITCH -5.0 ms (frame 3)\n", 0, 0, 0},
        {stamp + "HITCH 1e999 ms (frame 2)\n", 0, 0, 0},
        {stamp + "---- 30 s | 1800 frames | hitches >= inf ms: 1\n" + stamp + "HITCH 45.0 ms (frame 2) | display queries nan ms\n", 1, 0, 0},
        {stamp + "---- 30 s | 1800 frames | hitches >= nan ms: 1\n" + stamp + "---- 30 s | hitches >= 40 ms: 1\n", 0, 40, 0},
        {stamp + "STILL RUNNING nan s (frame 2)\n" + stamp + "STILL RUNNING 5.0 s (frame 3)\n", 0, 0, 1},
        {"\xEF\xBB\xBF" + stamp + "HITCH 45.0 ms (frame 2)\r\n", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.log, 200));
        LogResult r = ParseHitchLog(c.log);
        ASSERT_TRUE(r.log) << r.error;
        EXPECT_EQ(r.log->hitches.size(), c.hitches);
        EXPECT_EQ(r.log->hitchMs, c.hitchMs);
        EXPECT_EQ(r.log->freezes.size(), c.freezes);
        for (const LoggedHitch& h : r.log->hitches) EXPECT_EQ(h.displayMs, -1.0);
        FrameRun frames = *ParseFrameCsv(std::string(kHeader) + "1,1.0,16.0\n2,1.1,45.0\n", false).run;
        std::string page = BuildReportPage(MakeRun("run.csv", std::move(frames), "x.log", std::move(r.log), 40.0), nullptr,
                                           PageAssets{});
        std::string_view data;
        ASSERT_TRUE(fuzz::PageData(page, data));
        EXPECT_TRUE(fuzz::StrictJson::Valid(data)) << data.substr(0, 400);
    }
    // Invisible bytes are escaped in messages: a zero-width space, a second BOM, a bare control byte.
    LogResult bad = ParseHitchLog("\xEF\xBB\xBF\xEF\xBB\xBF\xE2\x80\x8Bx\x07y\xC3\xA9\xFF\n");
    ASSERT_FALSE(bad.log);
    EXPECT_NE(bad.error.find("the first line is \"\\xef\\xbb\\xbf\\xe2\\x80\\x8bx\\x07y\xC3\xA9\\xff\""), std::string::npos)
        << bad.error;
}

TEST(ReportLog, RejectsWhatIsNotALog) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "the file is empty"},
        {"\r\n\r\n", "only empty lines"},
        {"frame,wall_seconds_of_day,frame_ms\r\n1,2,3\r\n", "this is a frame-time CSV"},
        {"MZ\x90\x00binary", "not a Hitchwarden log"},
    };
    for (const auto& [text, message] : cases) {
        LogResult r = ParseHitchLog(text);
        EXPECT_FALSE(r.log) << message;
        EXPECT_NE(r.error.find(message), std::string::npos) << r.error;
    }
}

TEST(ReportPage, OutsideTextIsEscaped) {
    std::string log = "[10:00:01.250] HITCH 52.3 ms (frame 2)\n"
                      "    where the time went in the 52.3 ms frame (sampled after 20 ms):\n"
                      "      <script>alert(1)</script>, samples & \"more\"\n";
    FrameRun frames = *ParseFrameCsv(std::string(kHeader) + "1,1.0,16.0\n2,1.1,52.3\n", false).run;
    ReportRun run = MakeRun("run</script><b>.csv", std::move(frames), "x.log", *ParseHitchLog(log).log, 40.0);
    std::string page = BuildReportPage(run, nullptr, PageAssets{"/*js*/", "/*css*/", "/*page*/", "/*pagecss*/"});
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("run</script>"), std::string::npos);
    // The report reaches the page script as JSON whose markup characters are escapes.
    EXPECT_NE(page.find("\\u003cscript\\u003ealert(1)\\u003c/script\\u003e, samples \\u0026 \\\"more\\\""), std::string::npos);
    EXPECT_NE(page.find("run&lt;/script&gt;&lt;b&gt;.csv"), std::string::npos);
    EXPECT_NE(page.find("\"name\":\"run\\u003c/script\\u003e\\u003cb\\u003e.csv\""), std::string::npos);
    EXPECT_NE(page.find("<tr data-fig=\"max_ms\"><th>max frame time</th><td class=\"num\" data-run=\"0\">52.30 ms</td>"),
              std::string::npos);
    // A stranger's time of day may be any number: the heading still says a time of day.
    FrameRun late = *ParseFrameCsv(std::string(kHeader) + "1,33333333331.0,16.0\n", false).run;
    std::string latePage = BuildReportPage(MakeRun("late.csv", std::move(late), "", std::nullopt, 40.0), nullptr, PageAssets{});
    EXPECT_NE(latePage.find("first frame at 11:15:31 local time"), std::string::npos);
    EXPECT_EQ(Base64("ab", 2), "YWI=");
    EXPECT_EQ(Base64("abc", 3), "YWJj");
}

// One long hitch must not outweigh the others: each report counts once, by the shares of its own
// samples. Three short hitches busy in Tick and one long one waiting read as 75% Tick, in 3 of 4.
TEST(ReportSummary, EachHitchWeighsTheSame) {
    auto report = [](int samples, const std::string& top) {
        return "    where the time went in the 50.0 ms frame (sampled after 20 ms):\n      game thread, " +
               std::to_string(samples) + " samples\n        self: " + top + " 100%,\n        inclusive: " + top +
               " 100%,\n      busiest other threads:\n        Pool 1: busy in " + std::to_string(samples) + " of " +
               std::to_string(samples) + " samples: game.exe+0x500 " + std::to_string(samples) + ", game.exe+0x600 " +
               std::to_string(samples / 2) + ",\n";
    };
    HitchLog log;
    log.hitches.resize(4);
    log.hitches[0].report = report(1000, "ntdll.dll+0xebe4 (NtWaitForMultipleObjects+0x14, waiting)");
    for (int k = 1; k < 4; ++k) log.hitches[k].report = report(10, "game.exe+0x10 (Tick+0x4)");
    std::vector<ThreadSummary> summary = SummarizeReports(log);
    ASSERT_EQ(summary.size(), 2u);
    ASSERT_EQ(summary[0].entries.size(), 2u);
    EXPECT_EQ(summary[0].entries[0].function, "game.exe+0x10 (Tick+0x4)");
    EXPECT_DOUBLE_EQ(summary[0].entries[0].share, 0.75);
    EXPECT_EQ(summary[0].entries[0].hitches, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_DOUBLE_EQ(summary[0].entries[1].share, 0.25);
    EXPECT_EQ(summary[0].entries[1].samples, 1000);  // the samples are still told as they were
    // Other threads: shares of their busy samples, per report.
    EXPECT_DOUBLE_EQ(summary[1].entries[0].share, 1.0);
    EXPECT_DOUBLE_EQ(summary[1].entries[1].share, 0.5);

    FrameRun frames = *ParseFrameCsv(std::string(kHeader) + "1,1.0,50.0\n", false).run;
    HitchLog withLines = log;
    for (std::size_t k = 0; k < 4; ++k) withLines.hitches[k].frame = 1;
    std::string page = BuildReportPage(MakeRun("run.csv", std::move(frames), "x.log", withLines, 40.0), nullptr, PageAssets{});
    EXPECT_NE(page.find("<td class=\"num\">75%</td><td><code>game.exe+0x10 (Tick+0x4)</code><div class=\"in\">in 3 of 4 "
                        "hitches: <a href=\"#h0-1\">#2</a>"),
              std::string::npos);
}

// The wait marks of every form the reports print: a sample found waiting is not a busy one, in the
// summary and in the words.
TEST(ReportSummary, EveryFormOfTheWaitMark) {
    const std::pair<const char*, bool> cases[] = {
        {"ntdll.dll+0xebe4 (NtWaitForSingleObject+0x14, waiting)", true},
        {"game.exe+0x1a20 (waiting)", true},  // no export name
        {"unix:libc.so.6+0x8f2a0 (waiting)", true},
        {"0x7f0012 (no module, waiting)", true},
        {"game.exe+0x1a20 (WaitingRoom+0x4)", false},
        {"game.exe+0x1a20 (waiting_room)", false},
        {"unix:libc.so.6+0x8f2a0", false},
        {"game.exe+0x1a20", false},
    };
    for (const auto& [function, waiting] : cases) {
        SCOPED_TRACE(function);
        HitchLog log;
        log.hitches.resize(1);
        log.hitches[0].report = std::string("      game thread, 4 samples\n        self: ") + function + " 100%,\n";
        std::vector<ThreadSummary> summary = SummarizeReports(log);
        ASSERT_EQ(summary.size(), 1u);
        ASSERT_EQ(summary[0].entries.size(), 1u);
        EXPECT_EQ(summary[0].entries[0].waiting, waiting);
        EXPECT_EQ(HitchInWords(log.hitches[0].report).starts_with("game thread waiting"), waiting)
            << HitchInWords(log.hitches[0].report);
    }
}

// A thread the game thread waited for has a section like an engine thread's, and is summed as one.
TEST(ReportSummary, AThreadTheGameThreadWaitedFor) {
    HitchLog log;
    log.hitches.resize(2);
    for (LoggedHitch& h : log.hitches)
        h.report = "      game thread, 52 samples\n"
                   "        self: ntdll.dll+0xebe4 (NtWaitForSingleObject+0x14, waiting) 100%,\n"
                   "        inclusive: ntdll.dll+0xebe4 (NtWaitForSingleObject+0x14, waiting) 100%,\n"
                   "      LoaderThread 1 (waited for by the game thread), 52 samples\n"
                   "        self: ntdll.dll+0x9d00 (NtReadFile+0x14) 84%, game.exe+0x2000 15%,\n"
                   "        inclusive: game.exe+0x2000 100%,\n"
                   "      busiest other threads:\n";
    std::vector<ThreadSummary> summary = SummarizeReports(log);
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[1].thread, "LoaderThread 1 (waited for by the game thread)");
    EXPECT_TRUE(summary[1].engine);
    EXPECT_EQ(summary[1].hitchCount, 2u);
    EXPECT_DOUBLE_EQ(summary[1].entries[0].share, 0.84);
}

// Thread names, verdicts and freeze reports from a shared log reach the page as text only; the
// page's data stays strict JSON.
TEST(ReportPage, NamesAndVerdictsFromTheLogStayText) {
    const std::string img = "<img src=x onerror=\"document.title='pwned'\">";
    const std::string log =
        "[10:00:00.000] Hitchwarden started\n"
        "[10:00:01.250] HITCH 52.3 ms (frame 2)\n"
        "    where the time went in the 52.3 ms frame (sampled after 20 ms), frame 2:\n"
        "    verdict: game thread waiting for \"" + img + "\" (joined)\n"
        "      game thread, 3 samples\n"
        "        self: game.exe+0x10 (waiting) 100%,\n"
        "      " + img + " (waited for by the game thread), 3 samples\n"
        "        self: game.exe+0x20 100%,\n"
        "      busiest other threads:\n"
        "        " + img + ": busy in 2 of 3 samples: m+0x1 2,\n"
        "[10:00:05.000] STILL RUNNING 5.0 s (frame 3)\n"
        "    verdict: " + img + "\n"
        "      " + img + ", 9 samples\n";
    FrameRun frames = *ParseFrameCsv(std::string(kHeader) + "1,1.0,16.0\n2,1.1,52.3\n", false).run;
    ReportRun run = MakeRun("run.csv", std::move(frames), "x.log", *ParseHitchLog(log).log, 40.0);
    std::string page = BuildReportPage(run, nullptr, PageAssets{});
    std::string_view data;
    ASSERT_TRUE(fuzz::PageData(page, data));
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("'pwned'"), static_cast<std::size_t>(data.data() - page.data()) + data.find("'pwned'"))
        << "a quote outside the data";
    const std::string escaped = "&lt;img src=x onerror=&quot;document.title=&#39;pwned&#39;&quot;&gt;";
    EXPECT_NE(page.find("<h3>" + escaped + " (waited for by the game thread) <span"), std::string::npos);
    EXPECT_NE(page.find("<h3>" + escaped + " <span class=\"muted\">2 busy samples"), std::string::npos);
    EXPECT_NE(page.find("<p class=\"words\">" + escaped + "</p>"), std::string::npos);  // the freeze's verdict
    EXPECT_NE(page.find("<b>frame 3</b> still running after 5.0 s"), std::string::npos);
    EXPECT_NE(page.find("&#9888; the game was ended or crashed during frame 3"), std::string::npos);
    EXPECT_TRUE(fuzz::StrictJson::Valid(data));
    EXPECT_NE(data.find("\"words\":\"game thread waiting for \\\"\\u003cimg src=x"), std::string_view::npos);
}

// The page draws the histogram and the percentile curve from the tool's percentiles (one rule, in
// the tool), not from its own.
TEST(ReportPage, PercentilesComeFromTheTool) {
    std::string csv = kHeader;
    for (int f = 1; f <= 100; ++f) csv += std::to_string(f) + ",1.0," + std::to_string(101 - f) + ".0\n";
    std::string page = BuildReportPage(MakeRun("run.csv", *ParseFrameCsv(csv, false).run, "", std::nullopt, 40.0), nullptr,
                                       PageAssets{});
    // Index floor(99 * p) of 1..100 ms: the median is 50 ms, p99 99 ms; the curve from the median
    // (50% slower) down to the last share, at 5% steps, every point by the same rule.
    EXPECT_NE(page.find("\"median\":50.000,\"p99\":99.000,\"curve\":[[50,50.000],[47.619,52.000],"), std::string::npos);
    EXPECT_NE(page.find(",[1.05929,98.000],[1.00885,99.000],"), std::string::npos);
    EXPECT_NE(page.find(",[0.00103785,99.000]],"), std::string::npos);
    std::string_view data;
    ASSERT_TRUE(fuzz::PageData(page, data));
    EXPECT_TRUE(fuzz::StrictJson::Valid(data));
}

// The command line, run in a scratch folder: what it says and what it leaves behind.
TEST(ReportTool, BadInputGetsAMessageAndNoPage) {
    test::ScratchDir dir;
    auto at = [&](const std::string& name) { return (dir.path() / name).string(); };
    dir.Write("good.csv", std::string(kHeader) + "1,1.000,16.000\r\n2,1.020,20.000\r\n");
    dir.Write("empty.csv", "");
    dir.Write("cut.csv", std::string(kHeader) + "1,1.000,16.000\r\n2,1.0");
    dir.Write("Hitchwarden.log", "[10:00:00.000] Hitchwarden started\r\n");
    dir.Write("other.log", "hello\n");
    std::filesystem::create_directory(dir.path() / "folder.csv");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{at("missing.csv")}, 1, "missing.csv: no such file"},
        {{at("folder.csv")}, 1, "folder.csv: not a file"},
        {{at("empty.csv")}, 1, "empty.csv: the file is empty"},
        {{at("cut.csv")}, 1, "cut.csv: line 3: the last row is cut off"},
        {{at("Hitchwarden.log")}, 1, "this is a Hitchwarden log, not a frame-time CSV"},
        {{"--log", at("Hitchwarden.log")}, 2, "a log alone is not enough"},
        {{at("good.csv"), "--log", at("other.log")}, 1, "other.log: not a Hitchwarden log"},
        {{at("good.csv"), "--log", at("missing.log")}, 1, "missing.log: no such file"},
        {{at("good.csv"), "--baseline", at("empty.csv")}, 1, "empty.csv: the file is empty"},
        {{at("good.csv"), "--baseline-log", at("Hitchwarden.log")}, 2, "--baseline-log needs --baseline"},
        {{at("good.csv"), "--compare", at("good.csv")}, 2, "--compare is now --baseline"},
        {{at("good.csv"), "--baseline"}, 2, "--baseline needs the earlier run's frametimes.csv"},
        {{at("good.csv"), "--frobnicate"}, 2, "unknown option --frobnicate"},
        {{at("good.csv"), at("good.csv")}, 2, "one frame-time CSV at a time"},
        {{at("good.csv"), "--hitch-ms", "-3"}, 2, "--hitch-ms needs a positive number"},
        {{at("good.csv"), "--hitch-ms", "inf"}, 2, "--hitch-ms needs a positive number of milliseconds, not inf"},
        {{at("good.csv"), "--hitch-ms", "nan"}, 2, "--hitch-ms needs a positive number of milliseconds, not nan"},
        {{at("good.csv"), "-o"}, 2, "-o needs a file"},
        {{at("good.csv"), "-o", at("no/such/folder/r.html")}, 1, "cannot write it"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        if (c.message != "-o needs a file" && c.message != "cannot write it") args.insert(args.end(), {"-o", at("r.html")});
        std::ostringstream out, err;
        int status = RunReportTool(args, PageAssets{}, out, err);
        EXPECT_EQ(status, c.status) << c.message;
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "r.html")) << c.message;
    }
    std::ostringstream out, err;
    ASSERT_EQ(RunReportTool({at("cut.csv"), "--drop-partial-row", "--log", at("Hitchwarden.log"), "-o", at("r.html")},
                            PageAssets{}, out, err),
              0)
        << err.str();
    EXPECT_NE(out.str().find("average fps            62.5 fps\n"), std::string::npos) << out.str();
    EXPECT_NE(err.str().find("warning: the cut-off last row"), std::string::npos) << err.str();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "r.html"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "r.html.partial"));
}

// The baseline is the earlier run: a run that got faster shows its gain as a gain, in the terminal
// and on the page.
TEST(ReportTool, AFasterRunThanItsBaselineIsAnImprovement) {
    test::ScratchDir dir;
    auto at = [&](const std::string& name) { return (dir.path() / name).string(); };
    std::string before = std::string(kHeader), after = std::string(kHeader);
    for (int i = 1; i <= 100; ++i) {
        before += std::to_string(i) + ",1.0," + (i == 50 ? "80.000" : "20.000") + "\n";
        after += std::to_string(i) + ",1.0,10.000\n";
    }
    dir.Write("before.csv", before);
    dir.Write("after.csv", after);
    std::ostringstream out, err;
    ASSERT_EQ(RunReportTool({at("after.csv"), "--baseline", at("before.csv"), "-o", at("r.html")}, PageAssets{}, out, err), 0)
        << err.str();
    const std::string text = out.str();
    EXPECT_NE(text.find("change (baseline -> this run)"), std::string::npos) << text;
    EXPECT_NE(text.find("average fps            48.5 fps   100.0 fps  +51.5 fps (+106.2%)  better\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("max frame time         80.00 ms   10.00 ms   -70.00 ms (-87.5%)  better\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("worse"), std::string::npos) << text;
    const std::string page = dir.Read("r.html");
    EXPECT_NE(page.find("change baseline &rarr; this run"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"num\" data-run=\"1\">48.5 fps</td><td class=\"num\" data-run=\"0\">100.0 fps</td>"
                        "<td class=\"num change better\" data-change>+51.5 fps (+106.2%)"),
              std::string::npos);
    EXPECT_EQ(page.find("change worse"), std::string::npos);
}

// Given only the CSV, the tool takes the Hitchwarden.log beside it and writes the page beside it.
TEST(ReportTool, TheLogAndThePageBesideTheCsv) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "run");
    dir.Write("run/frametimes.csv", std::string(kHeader) + "1,1.000,16.000\n2,1.020,52.300\n");
    dir.Write("run/Hitchwarden.log", "[10:00:00.000] Hitchwarden started\n[10:00:01.250] HITCH 52.3 ms (frame 2)\n");
    const std::string csv = (dir.path() / "run" / "frametimes.csv").string();
    std::ostringstream out, err;
    ASSERT_EQ(RunReportTool({csv}, PageAssets{}, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("1 hitch line(s) in " + (dir.path() / "run" / "Hitchwarden.log").string() +
                             " (found next to the CSV), 0 with a report"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("wrote " + (dir.path() / "run" / "report.html").string()), std::string::npos) << out.str();
    EXPECT_NE(dir.Read("run/report.html").find("(the log found next to the CSV)"), std::string::npos);

    std::ostringstream out2, err2;
    ASSERT_EQ(RunReportTool({csv, "--no-log", "-o", (dir.path() / "plain.html").string()}, PageAssets{}, out2, err2), 0);
    EXPECT_EQ(out2.str().find("hitch line"), std::string::npos) << out2.str();

    // A log beside the CSV that is not one only costs a warning: the user did not name it.
    dir.Write("run/Hitchwarden.log", "not a log\n");
    std::ostringstream out3, err3;
    ASSERT_EQ(RunReportTool({csv}, PageAssets{}, out3, err3), 0) << err3.str();
    EXPECT_NE(err3.str().find("warning: the log next to the CSV was left out"), std::string::npos) << err3.str();
}

// The terminal tells the freezes with their verdicts, and a log that ends without "game exiting";
// log text reaches the terminal with its control bytes escaped.
TEST(ReportTool, FreezesAndTheEndInTheTerminal) {
    test::ScratchDir dir;
    dir.Write("frametimes.csv", std::string(kHeader) + "1,1.000,16.000\n2,1.020,52.300\n");
    dir.Write("Hitchwarden.log", "[10:00:00.000] Hitchwarden started\n"
                                 "[10:00:01.250] HITCH 52.3 ms (frame 2)\n"
                                 "[10:00:05.000] STILL RUNNING 5.0 s (frame 3)\n"
                                 "    verdict: game thread busy in game.exe+0x1a20 \x1b[2J(82% of 61 samples over 250 ms)\n"
                                 "      game thread, 61 samples\n"
                                 "[10:00:35.000] STILL RUNNING 35.0 s (frame 3)\n");
    std::ostringstream out, err;
    ASSERT_EQ(RunReportTool({(dir.path() / "frametimes.csv").string()}, PageAssets{}, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("  2 freeze report(s) (STILL RUNNING):\n"
                             "    frame 3 still running after 5.0 s (log line 3): game thread busy in game.exe+0x1a20 "
                             "\\x1b[2J(82% of 61 samples over 250 ms)\n"
                             "    frame 3 still running after 35.0 s (log line 6)\n"
                             "  the game was ended or crashed during frame 3 (the log does not end with \"game exiting\")\n"),
              std::string::npos)
        << out.str();
    dir.Write("Hitchwarden.log", "[10:00:01.250] HITCH 52.3 ms (frame 2)\n[10:00:09.000] game exiting\n");
    std::ostringstream out2, err2;
    ASSERT_EQ(RunReportTool({(dir.path() / "frametimes.csv").string()}, PageAssets{}, out2, err2), 0) << err2.str();
    EXPECT_EQ(out2.str().find("crashed"), std::string::npos) << out2.str();
    EXPECT_EQ(out2.str().find("freeze"), std::string::npos) << out2.str();
}

// Double-clicked: no arguments. The run's files are looked for next to the tool, then in the
// current folder; with none, the reader is told what to do.
TEST(ReportTool, WithoutArgumentsItFindsTheRunOrSaysWhatToDo) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "tool");
    std::filesystem::create_directory(dir.path() / "game");
    const ToolPlaces places{(dir.path() / "tool").string(), (dir.path() / "game").string()};
    std::ostringstream out, err;
    EXPECT_EQ(RunReportTool({}, PageAssets{}, out, err, places), 1);
    EXPECT_NE(err.str().find("no frametimes.csv found in"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find(places.toolDir), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("Set FrameTimeCsv=1 in Hitchwarden.ini"), std::string::npos) << err.str();

    dir.Write("game/frametimes.csv", std::string(kHeader) + "1,1.000,16.000\n2,1.020,52.300\n");
    dir.Write("game/Hitchwarden.log", "[10:00:01.250] HITCH 52.3 ms (frame 2)\n");
    std::ostringstream out2, err2;
    ASSERT_EQ(RunReportTool({}, PageAssets{}, out2, err2, places), 0) << err2.str();
    EXPECT_NE(out2.str().find("found " + (dir.path() / "game" / "frametimes.csv").string()), std::string::npos);
    EXPECT_NE(out2.str().find("(found next to the CSV)"), std::string::npos) << out2.str();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "game" / "report.html"));

    // Next to the tool comes first.
    dir.Write("tool/frametimes.csv", std::string(kHeader) + "1,1.000,16.000\n");
    std::ostringstream out3, err3;
    ASSERT_EQ(RunReportTool({}, PageAssets{}, out3, err3, places), 0) << err3.str();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "tool" / "report.html"));

    std::ostringstream out4, err4;
    EXPECT_EQ(RunReportTool({"--version"}, PageAssets{}, out4, err4, places), 0);
    EXPECT_EQ(out4.str(), std::string("hitchwarden-report ") + kReportToolVersion + "\n");
}

// With frametimes.csv held open by a spreadsheet, the mod writes the run's frame times under a
// stamped name and says so in its log (or, with the log held too, writes a log of the same stamp).
// The tool takes the newest run's CSV and only the log of that run.
TEST(ReportTool, AStampedCsvOfAHeldRunIsFoundWithItsOwnLog) {
    namespace fs = std::filesystem;
    test::ScratchDir dir;
    fs::create_directory(dir.path() / "game");
    const ToolPlaces places{(dir.path() / "game").string(), ""};
    const std::string stamped = "frametimes.2026-03-01_14-05-09.csv";
    dir.Write("game/frametimes.csv", std::string(kHeader) + "1,1.000,16.000\n2,1.020,16.000\n");
    fs::last_write_time(dir.path() / "game/frametimes.csv",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    dir.Write("game/" + stamped, std::string(kHeader) + "1,2.000,16.000\n2,2.020,52.300\n");
    dir.Write("game/Hitchwarden.log",
              "[14:05:09.100] frametimes.csv could not be opened (error 32, held open by another program): "
              "this run's "
              "frame times are in " +
                  stamped +
                  "; frametimes.csv is left as it was\n"
                  "[14:05:10.250] HITCH 52.3 ms (frame 2)\n");
    const std::string log = (dir.path() / "game" / "Hitchwarden.log").string();

    std::ostringstream out, err;
    ASSERT_EQ(RunReportTool({}, PageAssets{}, out, err, places), 0) << err.str();
    EXPECT_NE(out.str().find("found " + (dir.path() / "game" / stamped).string()), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("1 hitch line(s) in " + log + " (found next to the CSV)"), std::string::npos)
        << out.str();
    EXPECT_EQ(err.str().find("warning"), std::string::npos) << err.str();

    // The held CSV is an earlier run's: the log that names another CSV is not its log.
    std::ostringstream out2, err2;
    ASSERT_EQ(RunReportTool({(dir.path() / "game" / "frametimes.csv").string()}, PageAssets{}, out2, err2),
              0);
    EXPECT_EQ(out2.str().find("hitch line"), std::string::npos) << out2.str();

    // A later run rotated that log: the stamped CSV finds it under its previous name.
    fs::rename(dir.path() / "game/Hitchwarden.log", dir.path() / "game/Hitchwarden.previous.log");
    dir.Write("game/Hitchwarden.log", "[15:00:00.000] HITCH 99.9 ms (frame 1)\n");
    std::ostringstream out3, err3;
    ASSERT_EQ(RunReportTool({(dir.path() / "game" / stamped).string()}, PageAssets{}, out3, err3), 0);
    EXPECT_NE(out3.str().find("in " + (dir.path() / "game" / "Hitchwarden.previous.log").string()),
              std::string::npos)
        << out3.str();

    // The log held as well: the log of the same stamp goes with the CSV.
    dir.Write("game/Hitchwarden.2026-03-01_14-05-09.log", "[14:05:10.250] HITCH 52.3 ms (frame 2)\n");
    std::ostringstream out4, err4;
    ASSERT_EQ(RunReportTool({(dir.path() / "game" / stamped).string()}, PageAssets{}, out4, err4), 0);
    EXPECT_NE(out4.str().find("in " + (dir.path() / "game" / "Hitchwarden.2026-03-01_14-05-09.log").string()),
              std::string::npos)
        << out4.str();

    // A stamped CSV that no log names stands alone; names that only look stamped are not runs.
    fs::remove(dir.path() / "game/Hitchwarden.2026-03-01_14-05-09.log");
    fs::remove(dir.path() / "game/Hitchwarden.previous.log");
    std::ostringstream out5, err5;
    ASSERT_EQ(RunReportTool({(dir.path() / "game" / stamped).string()}, PageAssets{}, out5, err5), 0);
    EXPECT_EQ(out5.str().find("hitch line"), std::string::npos) << out5.str();
    dir.Write("game/frametimes.backup.csv", std::string(kHeader) + "1,3.000,16.000\n");
    dir.Write("game/frametimes.2026-03-01_14-05-0x.csv", std::string(kHeader) + "1,3.000,16.000\n");
    std::ostringstream out6, err6;
    ASSERT_EQ(RunReportTool({}, PageAssets{}, out6, err6, places), 0) << err6.str();
    EXPECT_NE(out6.str().find("found " + (dir.path() / "game" / stamped).string()), std::string::npos)
        << out6.str();
}

}  // namespace
}  // namespace hw::report

namespace hw::report {
namespace {

// The mod writes hitch lines and CSV rows, the report tool reads them: one definition of their text,
// shown by a round trip through both.
TEST(ReportReadsWhatTheModWrites, HitchLinesAndCsvRowsRoundTrip) {
    std::string log = FormatHitchLine("12:34:56.789", 123.45, 4567, -1.0) +
                      FormatHitchLine("12:34:57.000", 40.0, 4600, 3.26);
    LogResult parsed = ParseHitchLog(log);
    ASSERT_TRUE(parsed.log) << parsed.error;
    ASSERT_EQ(parsed.log->hitches.size(), 2u) << log;
    EXPECT_EQ(parsed.log->hitches[0].stamp, "12:34:56.789");
    EXPECT_DOUBLE_EQ(parsed.log->hitches[0].ms, 123.5);  // as printed, one decimal
    EXPECT_EQ(parsed.log->hitches[0].frame, 4567u);
    EXPECT_LT(parsed.log->hitches[0].displayMs, 0.0);
    EXPECT_DOUBLE_EQ(parsed.log->hitches[1].displayMs, 3.3);  // printed with one decimal, as logged

    std::string csv = texts::kCsvHeaderLine;  // the header line as the mod writes it
    char row[128];
    for (uint64_t frame = 1; frame <= 3; ++frame) {
        ASSERT_GT(FormatCsvRow(row, sizeof row, frame, 45296.789 + static_cast<double>(frame), 16.6667), 0);
        csv += row;
    }
    CsvResult rows = ParseFrameCsv(csv, false);
    ASSERT_TRUE(rows.run) << rows.error;
    EXPECT_EQ(rows.run->frameNumbers, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_DOUBLE_EQ(rows.run->frameMs[2], 16.667);
}

}  // namespace
}  // namespace hw::report
