// Every line hitchwarden-report reads, written by the mod's own code and read back by the tool's: a
// wording changed in a writer without its reader (or the other way round) fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/log.h"
#include "core/log_texts.h"
#include "core/output_files.h"
#include "frame/frame_lines.h"
#include "frame/frame_stats.h"
#include "hitch_log.h"
#include "hitch_summary.h"
#include "report_tool.h"
#include "sampler/freeze_watch.h"
#include "sampler/hitch_report.h"
#include "sampler/hitch_verdict.h"
#include "sampler/sampler_loop.h"
#include "sampler/sampler_state.h"
#include "test_support.h"

namespace hw {
namespace {

using report::HitchLog;
using report::ParseHitchLog;

// The stamp given to the mod's formatters and expected back from the parser. It equals what the
// faked clock in StartupLine prints, so a whole test log carries one time.
constexpr char kStamp[] = "10:00:00.000";

// Parses a log that must be readable. A failure is recorded with the parser's message and the log
// text, and an empty HitchLog is returned, so the caller's own checks fail instead of an empty
// optional being dereferenced.
HitchLog Read(const std::string& log) {
    report::LogResult r = ParseHitchLog(log);
    EXPECT_TRUE(r.log) << r.error << "\n" << log;
    return r.log ? *r.log : HitchLog{};
}

// Rounds a number the way a log line does, so that a value which lost decimals on its way through
// the text can still be compared: 52.34 with "%.1f" gives "52.3".
std::string Printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The run's first line, as the start-up sequence logs it, through the real log queue.
std::string StartupLine() {
    test::FlushToStrings();  // whatever an earlier test left queued
    // The clock is faked before the line is logged, which gives it the fixed stamp 10:00:00.000
    // that the tests expect.
    test::FakeLocalTime time{{10, 0, 0, 0}};
    LogStartupLine(true);
    return test::FlushToStrings().log;
}

// Functions are 0x100 bytes long in game.exe (0x10000000..0x20000000); elsewhere no module.
bool FunctionStart(void*, uint64_t address, uint64_t* start) {
    // The upper bound is exclusive, and ModuleOf uses the same range, so an address has both a
    // function and a module or neither.
    if (address < 0x10000000 || address >= 0x20000000) return false;
    *start = address & ~uint64_t{0xFF};
    return true;
}
bool ModuleOf(void*, uint64_t address, uint64_t* base, std::u16string* path) {
    if (address < 0x10000000 || address >= 0x20000000) return false;
    *base = 0x10000000;
    *path = u"C:\\Games\\QVL\\Binaries\\Win64\\game.exe";
    return true;
}
const SymbolSource kSymbols{nullptr, &FunctionStart, &ModuleOf};
// Start address of the nth made-up function: F(1) is 0x10000100 and F(50) is 0x10003200.
// FunctionStart maps an address inside it back to this value, so F(1) + 4 becomes F(1).
constexpr uint64_t F(uint64_t n) {
    return 0x10000000 + n * 0x100;
}
constexpr uint64_t kWait = F(50);  // a wait function of the system
// Above the range both callbacks accept, so it has neither function nor module and is printed as
// the bare address.
constexpr uint64_t kNoModule = 0x7ff612345678;

// Builds one sample with the innermost address first and its callers after it. The depth doubles
// as the write index, so it ends as the number of addresses given.
StackSample Stack(std::initializer_list<uint64_t> addresses) {
    StackSample s;
    for (uint64_t a : addresses) s.addresses[static_cast<size_t>(s.depth++)] = a;
    return s;
}

// A frame's sampler state: the game thread busy in F(1) (called from F(3)), the render thread
// waiting, one other thread busy outside any module.
void FillState(SamplerState& state) {
    InitSamplerState(state, 40.0, 20.0, 1'000'000'000);
    // The render thread's innermost address, kWait + 2, falls inside this range and makes its
    // samples waiting ones. F(1) + 4 and kNoModule fall outside, so the other two threads count as
    // busy.
    state.waitRanges = {{kWait, kWait + 0x20}};
    TrackedThread& game = state.tracked[kGameThread];
    for (int i = 0; i < 6; ++i) game.samples[static_cast<size_t>(i)] = Stack({F(1) + 4, F(3) + 8});
    game.sampleCount = 6;
    // The samples below are stored by index, so the room for them has to exist first.
    GiveSampleRoom(state.tracked[kRenderThread], kTrackedSampleCap);
    TrackedThread& render = state.tracked[kRenderThread];
    for (int i = 0; i < 4; ++i) render.samples[static_cast<size_t>(i)] = Stack({kWait + 2, F(7)});
    render.sampleCount = 4;
    OtherThread worker = MakeOtherThread(nullptr, 7, "Worker 3");
    // One address per sample is enough here: with no module and no caller, the list entry can only
    // be the raw address.
    for (int i = 0; i < 3; ++i) worker.samples[static_cast<size_t>(i)].addresses[0] = kNoModule;
    for (int i = 0; i < 3; ++i) worker.samples[static_cast<size_t>(i)].depth = 1;
    worker.sampleCount = 3;
    state.otherThreads.push_back(std::move(worker));
}

TEST(LogTextsRoundTrip, StartupLineOpensALogOfThisBuildsVersion) {
    const std::string line = StartupLine();
    // The whole line is compared, with the tool's own version constant in it, so the mod and the
    // tool cannot drift to different version numbers unnoticed.
    EXPECT_EQ(line, std::string("[10:00:00.000] Hitchwarden ") + report::kReportToolVersion +
                        " native part starting (fixes ON)\n");
    const HitchLog log = Read(line);
    // The line end after the only line does not count as a second, empty line.
    EXPECT_EQ(log.lineCount, 1u);
    EXPECT_TRUE(log.hitches.empty());
}

TEST(LogTextsRoundTrip, HitchLinesGiveTheirFieldsBack) {
    // Whether the display suffix is written depends on the unrounded value: 0.49 would print as
    // 0.5 but gets no suffix. The last frame number is the largest a uint64_t holds, so reading it
    // must not overflow or pass through a double.
    const struct {
        double ms;
        uint64_t frame;
        double displayMs;
        double readDisplayMs;  // -1: no suffix written
    } cases[] = {
        {52.34, 1234, 12.0, 12.0},
        {40.0, 1, 0.5, 0.5},  // the suffix from 0.5 ms on
        {40.0, 2, 0.49, -1.0},
        {123456.7, 18446744073709551615ull, 0.0, -1.0},
    };
    for (const auto& c : cases) {
        const std::string line = FormatHitchLine(kStamp, c.ms, c.frame, c.displayMs);
        const HitchLog log = Read(StartupLine() + line);
        ASSERT_EQ(log.hitches.size(), 1u) << line;
        const report::LoggedHitch& h = log.hitches[0];
        EXPECT_EQ(h.stamp, kStamp);
        // Compared as text because the line keeps one decimal; 52.34 itself cannot be read back.
        EXPECT_EQ(h.msText, Printed("%.1f", c.ms)) << line;
        EXPECT_EQ(h.frame, c.frame) << line;
        EXPECT_DOUBLE_EQ(h.displayMs, c.readDisplayMs) << line;
        EXPECT_EQ(h.lineText + "\n", line);
        EXPECT_EQ(h.line, 2u);
        EXPECT_EQ(log.lastFrame, c.frame);
    }
}

TEST(LogTextsRoundTrip, SummaryBlockGivesTheHitchMsSetting) {
    for (double hitchMs : {40.0, 16.7, 250.0}) {
        FrameStats stats;
        BeginWindow(stats, 0);
        // 10 ms is below and 300 ms above each threshold tried, so every window holds exactly one
        // hitch.
        for (double ms : {10.0, 300.0}) RecordFrame(stats, ms, hitchMs);
        const std::string block = FormatSummary(MeasureWindow(stats, 30'000'000'000ull, 1'000'000'000), stats,
                                                hitchMs, kStamp, "    display: x\n");
        const HitchLog log = Read(StartupLine() + block);
        // Compared in whole milliseconds: 16.7 gives "17" whether the block printed the setting
        // with its decimal or without.
        EXPECT_EQ(Printed("%.0f", log.hitchMs), Printed("%.0f", hitchMs)) << block;
        // The block mentions hitches, yet none of its lines may be taken for a hitch line.
        EXPECT_TRUE(log.hitches.empty());
    }
}

// The exit lines end a log normally; a log without them was ended during a frame.
TEST(LogTextsRoundTrip, ExitLinesEndTheLogNormally) {
    FrameStats stats;
    RecordFrame(stats, 52.0, 40.0);
    char lines[2 * kMessageBufferSize];
    const std::string hitch = FormatHitchLine(kStamp, 52.0, 1, 0.0);
    // With a null session there is no session line, but the log must still count as ended
    // normally.
    for (const FrameStats* session : std::vector<const FrameStats*>{&stats, nullptr}) {
        const std::size_t n = FormatExitLines(lines, sizeof lines, kStamp, session);
        const std::string exit(lines, n);
        EXPECT_EQ(exit.find("    session: 1 frames") != std::string::npos, session != nullptr) << exit;
        EXPECT_TRUE(Read(StartupLine() + hitch + exit).gameExiting) << exit;
    }
    EXPECT_FALSE(Read(StartupLine() + hitch).gameExiting);
}

TEST(LogTextsRoundTrip, NoReportReasonsGoToTheirHitchLines) {
    const SamplerThresholds t{40.0, 20.0, 1'000'000'000, 1'000'000.0, 20.0};
    // One millisecond is 1,000,000 ticks. Starting at 1000 ms rather than 0 keeps the frame's
    // start apart from the 0 that some cases pass as the third argument.
    const uint64_t ms = 1'000'000, s0 = 1000 * ms;
    const std::string reasons[] = {
        NoReportReason(t, true, s0 + 20 * ms, s0, s0 + 16 * ms, 1),
        NoReportReason(t, false, 0, s0, s0 + 60 * ms, 3),
        NoReportReason(t, false, 0, s0, s0 + 60 * ms, 0),
        NoReportReason(t, true, 0, s0, s0 + 60 * ms, 1),
        NoReportReason(t, true, s0 + 20 * ms, s0, s0 + 60 * ms, 1),
    };
    for (const std::string& reason : reasons) {
        std::string lines;
        AppendNoReport(lines, 9, reason);
        // Both hitches last 60.0 ms, so the frame time cannot tell them apart; the reason must go
        // to frame 9 alone.
        const HitchLog log = Read(StartupLine() + FormatHitchLine(kStamp, 60.0, 8, 0.0) +
                                  FormatHitchLine(kStamp, 60.0, 9, 0.0) + lines);
        ASSERT_EQ(log.hitches.size(), 2u);
        EXPECT_EQ(log.hitches[1].noReport, reason);
        EXPECT_EQ(log.hitches[0].noReport, "");
    }
}

// The heading (with its frame), the verdict, the engine threads' sections and the other threads'
// lists: the tool places the report at its hitch line and reads every figure and name back.
TEST(LogTextsRoundTrip, HitchReportIsPlacedAndItsSectionsRead) {
    SamplerState state;
    FillState(state);
    // The samples hold F(1) + 4 and kWait + 2, but the names expected are those of the function
    // starts, because samples are counted per function.
    const std::string busy = SymbolizeAddress(kSymbols, F(1));
    const std::string waiting = SymbolizeAddress(kSymbols, kWait, true);
    const std::string outside = SymbolizeAddress(kSymbols, kNoModule);
    const std::string report = FormatHitchReport(state, 52.34, 20, kSymbols);
    // The report comes first: the sampler's thread may log it before the game thread's hitch line.
    const HitchLog log = Read(StartupLine() + report + FormatHitchLine(kStamp, 52.34, 20, 0.0) +
                              FormatHitchLine(kStamp, 52.34, 21, 0.0));
    ASSERT_EQ(log.hitches.size(), 2u);
    ASSERT_TRUE(log.orphanReports.empty());
    const report::LoggedHitch& h = log.hitches[0];
    // The parser keeps the report as logged, less its last line end.
    EXPECT_EQ(h.report + "\n", report);
    EXPECT_EQ(h.reportLine, 2u);
    EXPECT_EQ(h.reportMsText, "52.3");
    const std::size_t verdictAt = report.find(texts::kVerdict) + texts::kVerdict.size();
    // The expected verdict is cut from the written report: everything after the marker up to the
    // end of that line.
    EXPECT_EQ(h.verdict, report.substr(verdictAt, report.find('\n', verdictAt) - verdictAt));
    // Without this check, two empty verdicts would pass the comparison above.
    EXPECT_FALSE(h.verdict.empty());
    EXPECT_TRUE(log.hitches[1].report.empty());

    const std::vector<report::ThreadSummary> threads = report::SummarizeReports(log);
    // One summary for each thread that FillState gave samples, engine threads before the others.
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[0].thread, "game thread");
    EXPECT_TRUE(threads[0].engine);
    EXPECT_EQ(threads[0].samples, 6);
    ASSERT_FALSE(threads[0].entries.empty());
    EXPECT_EQ(threads[0].entries[0].function, busy);
    EXPECT_FALSE(threads[0].entries[0].waiting);
    EXPECT_EQ(threads[1].thread, "render thread");
    EXPECT_EQ(threads[1].samples, 4);
    ASSERT_FALSE(threads[1].entries.empty());
    EXPECT_EQ(threads[1].entries[0].function, waiting);
    EXPECT_TRUE(threads[1].entries[0].waiting);
    EXPECT_EQ(threads[2].thread, "Worker 3");
    EXPECT_FALSE(threads[2].engine);
    EXPECT_EQ(threads[2].samples, 3);  // busy samples
    ASSERT_EQ(threads[2].entries.size(), 1u);
    EXPECT_EQ(threads[2].entries[0].function, outside);
    EXPECT_EQ(threads[2].entries[0].samples, 3);
    // The words from the report's own figures read the marks: busy, waiting, outside any module.
    EXPECT_EQ(report::HitchInWords(h.report),
              "game thread busy in " + busy +
                  " (100%); render thread waiting; busiest other thread: Worker 3 "
                  "(3 busy samples, in code outside any module (0x7ff612345678))");
}

TEST(LogTextsRoundTrip, FreezeLineTakesItsVerdictAndSections) {
    SamplerState state;
    FillState(state);
    const std::string verdict = FormatVerdictLine(SamplerVerdictSources(state, 5000.0), kSymbols);
    // A freeze report is put together here from the formatters' separate pieces: heading line,
    // verdict, one engine thread's section and the other threads' list. 5.04 s is printed as
    // "5.0".
    const std::string freeze = FormatFreezeLine(kStamp, 5.04, 70) + verdict +
                               FormatThreadSection(state.tracked[kGameThread], kSymbols, &state.waitRanges) +
                               FormatOtherThreadsSection(state.otherThreads, state.waitRanges, kSymbols);
    const HitchLog log = Read(StartupLine() + freeze + FormatHitchLine(kStamp, 5200.0, 70, 0.0));
    ASSERT_EQ(log.freezes.size(), 1u);
    const report::LoggedFreeze& f = log.freezes[0];
    EXPECT_EQ(f.frame, 70u);
    EXPECT_EQ(f.secondsText, "5.0");
    EXPECT_EQ(f.stamp, kStamp);
    EXPECT_EQ(f.report + "\n", freeze);
    // The written line begins with the marker and ends with a line feed; the parser keeps neither.
    EXPECT_EQ(f.verdict + "\n", verdict.substr(texts::kVerdict.size()));
    ASSERT_EQ(log.hitches.size(), 1u);
    EXPECT_TRUE(log.hitches[0].report.empty());  // a freeze report is not the frame's hitch report
}

// The line that names a run's CSV under a stamped name (frametimes.csv held open by another program)
// leads the tool from that CSV to its log.
TEST(LogTextsRoundTrip, TheLogThatNamesAStampedCsvIsItsRunsLog) {
    test::ScratchDir dir;
    const OutputFileCalls heldCsv{[](const std::u16string&, const std::u16string&) {
                                      return platform::MoveResult{false, true, 0};
                                  },
                                  [](const std::u16string& path, unsigned long* error) -> std::FILE* {
                                      *error = 32;
                                      // A stamped name such as frametimes.2026-03-01_14-05-09.csv
                                      // does not end with "frametimes.csv", so the second attempt
                                      // gets a real stream.
                                      return path.ends_with(u"frametimes.csv") ? nullptr : std::tmpfile();
                                  },
                                  [](unsigned long error) { return error == 32; }};
    const RunFile csv = OpenRunFile(dir.u16(), kCsvFileNames, FileStamp({2026, 3, 1, 14, 5, 9}), true, nullptr, heldCsv);
    ASSERT_TRUE(csv.stream);
    // The stream is only a temporary file. The CSV the tool reads is written into the scratch
    // folder below, under the name OpenRunFile chose.
    std::fclose(csv.stream);
    EXPECT_EQ(csv.name, "frametimes.2026-03-01_14-05-09.csv");
    dir.Write(csv.name, std::string(texts::kCsvHeaderLine) + "1,36000.000,16.000\n2,36000.060,60.000\n");
    // The line OpenRunFile returned goes into the log unchanged, with only a stamp and a line end
    // added, so the tool reads the mod's real wording.
    dir.Write(texts::kLogName,
              StartupLine() + "[10:00:00.000] " + csv.line + "\n" + FormatHitchLine(kStamp, 60.0, 2, 0.0));
    std::ostringstream out, err;
    const std::string csvPath = (dir.path() / csv.name).string();
    // No --log is given: the tool has to find the log beside the CSV and accept it because it
    // names this CSV.
    EXPECT_EQ(report::RunReportTool({csvPath, "-o", (dir.path() / "report.html").string()},
                                    report::PageAssets{}, out, err),
              0)
        << err.str();
    // This count shows that the log was really used; success alone would not, since the tool also
    // builds a page without a log.
    EXPECT_NE(out.str().find("1 hitch line(s) in "), std::string::npos) << out.str();
}

}  // namespace
}  // namespace hw
