// The hitch sampler under Wine: its Windows side in a test program (capture, thread search and
// list, wait ranges, thread start), the report of long frames in the real log, and a stress run in
// which sampled threads keep taking the loader's, the unwind tables', the heap's and the C runtime's
// locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "scenario.h"

namespace hw::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStamp = R"(\[(\d\d:\d\d:\d\d\.\d\d\d)\] )";

std::string RunSamplerTests(int& exitCode) { return RunWindowsTestProgram("sampler_tests_win.exe", exitCode); }

TEST(SamplerWindows, CaptureSearchListAndWaitRangesUnderWine) {
    int exitCode = -1;
    const std::string out = RunSamplerTests(exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_EQ(out.find("FAIL "), std::string::npos) << out;
    for (const char* line : {
             "PASS parked chain: return addresses in order",
             "PASS copy walk equals the in-place walk",
             "PASS capacity keeps the innermost frames",
             "PASS a thread parked in WaitForSingleObject is waiting",
             "PASS an ended thread yields nothing",
             "PASS leaf: stop address then its return address",
             "PASS frame register outside the stack copy ends the walk",
             "PASS search: render thread by prefix",
             "PASS search: no submission thread",
             "PASS list: named by description in UTF-8",
             "PASS list: without the caller and the tracked threads",
             "PASS list: unnamed thread gets its id",
             "PASS list: a thread listed unnamed is asked once more",
             "PASS list: a listed thread keeps its handle and its name",
             "PASS list: then its name is kept",
             "PASS wait ranges from ntdll and win32u",
             "PASS one sampler thread at the highest priority",
             "PASS the loader lock guards lookups under Wine",
             "PASS lookups while DLLs come and go",
             "PASS join: the handle waited on is read from the stopped wait",
             "PASS join: the joined thread is opened as our own handle and named",
             "PASS join: an event, a stale value and the caller itself are no thread to sample",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

std::string GameOffset(const RunResult& r, const char* what) {
    std::smatch m;
    const std::regex re(std::string(what) + R"( at (game\.exe\+0x[0-9a-f]+))");
    return std::regex_search(r.gameOut, m, re) ? m[1].str() : std::string("(not printed)");
}

TEST(SamplerScenario, LongFramesAreExplainedInTheLog) {
    Scenario s("sampler_report");
    s.WriteIni("[General]\nHitchSampler=1\nHitchMs=40\nSampleAfterMs=20\n");
    RunResult r = s.Run("--seconds 7 --engine-threads --hitch-spin 200:150,300:110");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    const std::string hitchSpin = GameOffset(r, "hitch spin");
    const std::string busyWorker = GameOffset(r, "busy worker");

    EXPECT_EQ(r.Matches(std::string(kStamp) +
                        "sampler: render thread found, RHI thread found, submission thread not found")
                  .size(),
              1u)
        << r.logBytes;
    EXPECT_GT(r.IndexOf(std::string(kStamp) + "frame statistics on, hitch sampler on"), 0);

    const std::vector<HitchReport> reports = HitchReports(r);
    const auto hitches = HitchLines(r);
    // No short frame is reported. (A report's frame runs from the watched frame's start to the newest
    // start the sampler saw, so on a busy machine it may span a hitch and the frames after it.)
    EXPECT_FALSE(reports.empty());
    for (const HitchReport& rep : reports) EXPECT_GE(rep.ms, 40.0) << r.logBytes;
    EXPECT_FALSE(hitches.empty());
    // Both spinning frames are reported: the game thread's self list leads with the spin function,
    // and the busy worker is among the busiest other threads with a typical stack.
    int spinReports = 0;
    for (const HitchReport& rep : reports) {
        ASSERT_GE(rep.lines.size(), 3u) << r.logBytes;
        if (rep.lines[1].rfind("        self: " + hitchSpin + " ", 0) != 0) continue;
        ++spinReports;
        EXPECT_TRUE(std::regex_match(rep.lines[0], std::regex(R"(      game thread, \d+ samples)")))
            << rep.lines[0];
        // The verdict, right under the heading, names the function the game thread spun in.
        EXPECT_EQ(rep.verdict.rfind("game thread busy in " + hitchSpin + " (", 0), 0u) << rep.verdict;
        EXPECT_GE(rep.ms, 100.0);
        EXPECT_EQ(rep.lines[2].rfind("        inclusive:", 0), 0u) << rep.lines[2];
        EXPECT_NE(rep.lines[2].find(" " + hitchSpin + " "), std::string::npos) << rep.lines[2];
        // Every walk went all the way: through the game's frames to the thread's start.
        EXPECT_TRUE(std::regex_search(rep.lines[2], std::regex(R"( kernel32\.dll\+0x[0-9a-f]+ \(BaseThreadInitThunk\) 100%,)")))
            << rep.lines[2];
        EXPECT_TRUE(std::regex_search(rep.lines[2], std::regex(R"( ntdll\.dll\+0x[0-9a-f]+ \(RtlUserThreadStart\) 100%,)")))
            << rep.lines[2];
        int busyAt = -1;
        for (size_t i = 0; i < rep.lines.size(); ++i)
            if (rep.lines[i].rfind("        BusyWorker: busy in ", 0) == 0) busyAt = static_cast<int>(i);
        ASSERT_GE(busyAt, 0) << r.logBytes;
        EXPECT_NE(rep.lines[static_cast<size_t>(busyAt)].find(" " + busyWorker + " "), std::string::npos)
            << rep.lines[static_cast<size_t>(busyAt)];
        ASSERT_LT(static_cast<size_t>(busyAt) + 1, rep.lines.size());
        EXPECT_TRUE(std::regex_match(
            rep.lines[static_cast<size_t>(busyAt) + 1],
            std::regex(R"(          typical stack \(\d+ of \d+ busy samples\):( \S+\+0x[0-9a-f]+( \([^)]+\))?)+)")))
            << rep.lines[static_cast<size_t>(busyAt) + 1];
        EXPECT_NE(std::find(rep.lines.begin(), rep.lines.end(), "      busiest other threads:"),
                  rep.lines.end());
    }
    // Only the two spinning frames have the game thread in the spin function.
    EXPECT_EQ(spinReports, 2) << r.logBytes;
    // The idle render thread waits in ntdll: its wait is named from ntdll's exports and marked, and
    // the thread start below it is named too, while the module+offset form stays first.
    const std::regex waitingSelf(
        R"(        self: ntdll\.dll\+0x[0-9a-f]+ \(N[tz]Wait\w+\+0x[0-9a-f]+, waiting\) \d+%,.*)");
    const std::regex threadStart(R"(.* ntdll\.dll\+0x[0-9a-f]+ \(RtlUserThreadStart\) 100%,.*)");
    int namedWaits = 0;
    for (const HitchReport& rep : reports)
        for (size_t i = 0; i + 2 < rep.lines.size(); ++i)
            if (rep.lines[i].rfind("      render thread, ", 0) == 0 && std::regex_match(rep.lines[i + 1], waitingSelf) &&
                std::regex_match(rep.lines[i + 2], threadStart))
                ++namedWaits;
    EXPECT_GE(namedWaits, 2) << r.logBytes;
}

// A frame spent reading the clock in a loop: most samples stand in the system's clock code, yet the
// verdict names the game's function. Under Wine part of that code is on the Unix side: it is labelled
// by its library and offset, never as a bare address, and the labels are the same in a second run.
TEST(SamplerScenario, AClockReadingLoopIsNamedAndUnixCodeKeepsItsLabelAcrossRuns) {
    std::set<std::string> unixLabels[2];
    for (int run = 0; run < 2; ++run) {
        Scenario s(run == 0 ? "sampler_clock_first" : "sampler_clock_second");
        s.WriteIni("[General]\nHitchSampler=1\nHitchMs=40\nSampleAfterMs=20\n");
        RunResult r = s.Run("--seconds 5 --engine-threads --clock-spin 120:600");
        ASSERT_TRUE(r.GameFinished()) << r.gameOut;
        const std::string clockSpin = GameOffset(r, "clock spin");
        const std::vector<HitchReport> reports = HitchReports(r);
        const HitchReport* clock = nullptr;
        for (const HitchReport& rep : reports)
            if (rep.verdict.rfind("game thread busy in " + clockSpin + " (", 0) == 0) clock = &rep;
        ASSERT_NE(clock, nullptr) << r.logBytes;
        EXPECT_TRUE(std::regex_match(clock->verdict, std::regex(R"(.* \(\d+% of \d+ samples over \d+ ms\))")))
            << clock->verdict;
        ASSERT_GE(clock->lines.size(), 3u);
        const std::string& self = clock->lines[1];
        EXPECT_EQ(self.find("(no module"), std::string::npos) << self;
        const std::regex unixEntry(R"( (unix:[^ ]+\+0x[0-9a-f]+) \d+%,)");
        for (auto it = std::sregex_iterator(self.begin(), self.end(), unixEntry);
             it != std::sregex_iterator(); ++it)
            unixLabels[run].insert((*it)[1].str());
        std::printf("run %d: %s\n  %s\n", run + 1, clock->verdict.c_str(), self.c_str());
    }
    ASSERT_FALSE(unixLabels[0].empty());
    std::vector<std::string> shared;
    std::set_intersection(unixLabels[0].begin(), unixLabels[0].end(), unixLabels[1].begin(),
                          unixLabels[1].end(), std::back_inserter(shared));
    EXPECT_FALSE(shared.empty());
}

// A game held at 30 fps runs every frame past the 20 ms SampleAfterMs. Sampling starts just past its
// own frame time instead, so the spun frame is still reported, and its heading says from when.
TEST(SamplerScenario, AGameHeldAtThirtyFpsIsSampledPastItsOwnFrameTime) {
    Scenario s("sampler_thirty_fps");
    s.WriteIni("[General]\nHitchSampler=1\nHitchMs=40\nSampleAfterMs=20\n");
    RunResult r = s.Run("--seconds 6 --fps 30 --engine-threads --hitch-spin 100:150");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    const std::string hitchSpin = GameOffset(r, "hitch spin");
    int spinReports = 0;
    for (const HitchReport& rep : HitchReports(r)) {
        if (rep.lines.size() < 2 || rep.lines[1].rfind("        self: " + hitchSpin + " ", 0) != 0) continue;
        ++spinReports;
        const std::string& heading = r.logLines[static_cast<size_t>(rep.at)];
        // Past the game's 33.3 ms frame (a busy machine makes it longer), never past HitchMs.
        EXPECT_GE(rep.sampledAfterMs, 35) << heading;
        EXPECT_LE(rep.sampledAfterMs, 40) << heading;
        EXPECT_GE(rep.ms, 150.0) << heading;
    }
    EXPECT_EQ(spinReports, 1) << r.logBytes;
}

int RepeatCount() {
    const char* v = std::getenv("HW_REPEAT");
    const int n = v ? std::atoi(v) : 1;
    return n >= 1 ? n : 1;
}

// Checks that every report names its frame and has that frame's hitch line's duration, and that
// every hitch line has either its report or one line saying why not, never both. Returns the
// number of reports.
int ExpectEveryReportPairedByFrame(const RunResult& r) {
    const auto hitches = HitchLines(r);
    const auto reports = HitchReports(r);
    const auto reasons = NoReportLines(r);
    std::map<unsigned long long, int> reportsByFrame;
    for (const HitchReport& rep : reports) {
        const std::string& heading = r.logLines[static_cast<size_t>(rep.at)];
        EXPECT_NE(rep.frame, 0u) << heading;
        ++reportsByFrame[rep.frame];
        const auto h = hitches.find(rep.frame);
        if (h == hitches.end()) {
            ADD_FAILURE() << "a report without its frame's hitch line: " << heading;
            continue;
        }
        EXPECT_EQ(rep.msText, h->second.msText) << r.logLines[static_cast<size_t>(h->second.at)] << "\n" << heading;
        EXPECT_LE(rep.sampledAfterMs, rep.ms + 0.05) << heading;  // never a frame shorter than its sampling start
    }
    for (const auto& [frame, n] : reportsByFrame) EXPECT_EQ(n, 1) << "frame " << frame;
    for (const auto& [frame, line] : hitches) {
        const bool reported = reportsByFrame.count(frame) > 0;
        const bool told = reasons.count(frame) > 0;
        EXPECT_TRUE(reported != told) << r.logLines[static_cast<size_t>(line.at)] << (reported ? " (reported)" : "")
                                      << (told ? " (no report: " + reasons.at(frame) + ")" : "");
    }
    for (const auto& [frame, reason] : reasons)
        EXPECT_EQ(hitches.count(frame), 1u) << "no report for frame " << frame << " without its hitch line: " << reason;
    return static_cast<int>(reports.size());
}

// Forced hitches one short frame apart, with busy threads beside the game: the sampler often looks
// late, after two ticks. Every report still describes exactly one frame, has its hitch line's
// duration and is paired with it by frame number; every hitch line without a report says why.
// HW_REPEAT=10 runs it ten times.
TEST(SamplerScenario, EveryReportIsPairedWithItsOwnFramesHitchLine) {
    const int runs = RepeatCount();
    int clean = 0;
    for (int run = 0; run < runs; ++run) {
        Scenario s(runs > 1 ? "sampler_pairing_" + std::to_string(run) : std::string("sampler_pairing"));
        s.WriteIni("[General]\nHitchSampler=1\nHitchMs=40\nSampleAfterMs=20\nSummarySeconds=600\n");
        std::string longFrames;
        for (int f = 100; f < 220; f += 2) longFrames += (longFrames.empty() ? "" : ",") + std::to_string(f) + ":60";
        RunResult r = s.Run("--seconds 8 --engine-threads --busy-threads 4 --long " + longFrames, 120);
        ASSERT_TRUE(r.GameFinished()) << r.gameOut;
        const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        const int reports = ExpectEveryReportPairedByFrame(r);
        const auto hitches = HitchLines(r);
        const auto reasons = NoReportLines(r);
        // Each forced 60 ms frame the game reached is a hitch line; however busy the machine, some of
        // them are seen running and reported (the rest say why not, above: ten runs on a machine at
        // load 15 to 20 reported 10 to 53 of 39 to 61).
        std::size_t forced = 0;
        for (std::size_t at = 0; (at = r.gameOut.find("game: long frame ", at)) != std::string::npos; ++at) ++forced;
        EXPECT_GE(forced, 10u) << r.gameOut;
        EXPECT_GE(hitches.size(), forced) << r.logBytes;
        EXPECT_GE(reports, 5) << r.logBytes;
        const bool ok = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() ==
                        failuresBefore;
        clean += ok ? 1 : 0;
        std::printf("pairing run %d: %zu hitch lines, %d reports, %zu without a report (", run + 1, hitches.size(),
                    reports, reasons.size());
        std::map<std::string, int> why;
        for (const auto& [frame, reason] : reasons) ++why[reason.substr(0, reason.find(" ("))];
        for (const auto& [reason, n] : why) std::printf("%d %s; ", n, reason.c_str());
        std::printf(")%s\n", ok ? "" : " FAILED");
    }
    std::printf("pairing: %d of %d runs with every report paired\n", clean, runs);
}

// A long frame in which the game thread starts a thread and joins it: the thread it waits for is
// found from its wait, sampled for the rest of the frame and reported in its own section, with its
// own function on top.
TEST(SamplerScenario, AThreadStartedDuringTheFrameAndJoinedIsSampled) {
    Scenario s("sampler_joined");
    s.WriteIni("[General]\nHitchSampler=1\nHitchMs=40\nSampleAfterMs=20\n");
    RunResult r = s.Run("--seconds 6 --engine-threads --busy-threads 2 --join-spawned 120:300,220:300", 120);
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    const std::string spawned = GameOffset(r, "spawned work");
    ExpectEveryReportPairedByFrame(r);
    const auto hitches = HitchLines(r);
    const auto reports = HitchReports(r);
    int joinedFrames = 0, sections = 0, working = 0;
    for (const auto& [frame, hitch] : hitches) {
        if (hitch.ms < 280.0) continue;
        ++joinedFrames;
        const auto rep = std::find_if(reports.begin(), reports.end(), [&](const HitchReport& x) { return x.frame == frame; });
        ASSERT_NE(rep, reports.end()) << r.logLines[static_cast<size_t>(hitch.at)] << "\n" << r.logBytes;
        // The game thread waits, in a wait the report marks so.
        ASSERT_GE(rep->lines.size(), 2u);
        EXPECT_NE(rep->lines[1].find("waiting"), std::string::npos) << rep->lines[1];
        for (size_t i = 0; i + 1 < rep->lines.size(); ++i) {
            std::smatch m;
            if (!std::regex_match(rep->lines[i], m,
                                  std::regex(R"(      SpawnedWorker \(waited for by the game thread\), (\d+) samples)")))
                continue;
            ++sections;
            EXPECT_GE(std::stoi(m[1]), 1) << rep->lines[i];
            // Its own work, unless a loaded machine let the sampler look only as it ended.
            if (i + 2 < rep->lines.size() && rep->lines[i + 2].find(" " + spawned + " ") != std::string::npos) ++working;
        }
    }
    // Each join the game made (a loaded machine may not reach the second) is a frame with its section.
    int joins = 0;
    for (std::size_t at = 0; (at = r.gameOut.find("game: joined a spawned worker", at)) != std::string::npos; ++at) ++joins;
    EXPECT_GE(joins, 1) << r.gameOut;
    EXPECT_EQ(joinedFrames, joins) << r.logBytes;
    EXPECT_EQ(sections, joins) << r.logBytes;
    EXPECT_GE(working, 1) << r.logBytes;
}

// Wine's unwind lookup walks the loader's module list without a lock; the sampler's walks must hold
// it off while other threads load and free DLLs. Every walk of the game thread and of the churning
// threads looks up run-time code, which lies in no module, so each lookup walks the whole list.
TEST(SamplerScenario, WalksStaySafeWhileThreadsLoadAndFreeDlls) {
    Scenario s("sampler_loader_churn");
    s.WriteIni("[General]\nHitchSampler=1\nHitchMs=10\nSampleAfterMs=5\nSummarySeconds=600\n");
    RunResult r = s.Run("--seconds 20 --loader-churn 3 --all-frames-spin 25 --watchdog-seconds 15", 120);
    EXPECT_EQ(r.gameOut.find("watchdog"), std::string::npos) << r.gameOut;
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.gameOut, m, std::regex(R"(game: frames (\d+), .*churn rounds (\d+))")))
        << r.gameOut;
    EXPECT_GT(std::stoll(m[1]), 100) << r.gameOut;
    EXPECT_GT(std::stoll(m[2]), 100) << r.gameOut;  // the DLLs really came and went all along
    // Each walk waits its turn for the loader lock behind the churning threads, so on a loaded
    // machine a report may span several frames; what counts is that walks happened and were whole.
    const std::vector<HitchReport> reports = HitchReports(r);
    EXPECT_GE(reports.size(), 20u) << r.logBytes;
    // The walks were not given up for the lock: most game-thread sections reach past the spin into
    // the run-time code and the frame loop.
    const std::string hitchSpin = GameOffset(r, "hitch spin");
    int deep = 0, spinning = 0;
    for (const HitchReport& rep : reports) {
        if (rep.lines.size() < 3 || rep.lines[1].rfind("        self: " + hitchSpin + " ", 0) != 0) continue;
        ++spinning;
        std::istringstream inclusive(rep.lines[2]);
        int entries = 0;
        for (std::string word; inclusive >> word;) entries += word.find("+0x") != std::string::npos ? 1 : 0;
        if (entries >= 3) ++deep;
    }
    EXPECT_GT(spinning, static_cast<int>(reports.size()) / 2) << r.logBytes;
    EXPECT_GT(deep, spinning * 9 / 10) << r.logBytes;
}

TEST(SamplerScenario, StressWithThreadsHoldingLocksKeepsTheGameTicking) {
    Scenario s("sampler_stress");
    s.WriteIni("[General]\nHitchSampler=1\nHitchMs=10\nSampleAfterMs=5\nSummarySeconds=600\n");
    RunResult r = s.Run("--seconds 32 --stress-victims --all-frames-spin 25 --watchdog-seconds 8", 120);
    EXPECT_EQ(r.gameOut.find("watchdog"), std::string::npos) << r.gameOut;
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_EQ(r.Matches(std::string(kStamp) +
                        "sampler: render thread found, RHI thread found, submission thread found")
                  .size(),
              1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.gameOut, m, std::regex(R"(game: frames (\d+), busy worker rounds \d+, victim rounds (\d+), churn rounds)")))
        << r.gameOut;
    // About 1200 frames of 25 ms in 32 s on an idle machine; what counts on a loaded one is what the
    // game did: it kept ticking, the victims kept going, and the long frames were reported.
    const long long frames = std::stoll(m[1]);
    EXPECT_GT(frames, 100) << r.gameOut;
    EXPECT_GT(std::stoll(m[2]), 100) << r.gameOut;

    const std::vector<HitchReport> reports = HitchReports(r);
    EXPECT_GT(static_cast<long long>(reports.size()), frames / 10) << r.logBytes;
    // Reports kept coming to the end: the last one is within the last few seconds of hitch lines.
    const auto hitchLines = r.Matches(std::string(kStamp) + R"(HITCH .*)");
    ASSERT_FALSE(hitchLines.empty());
    ASSERT_FALSE(reports.empty());
    EXPECT_GT(reports.back().at, static_cast<int>(r.logLines.size()) - 200);
    // The victims were sampled as tracked threads on every poll.
    int renderSections = 0;
    for (const HitchReport& rep : reports)
        for (const std::string& line : rep.lines)
            if (line.rfind("      render thread, ", 0) == 0) ++renderSections;
    EXPECT_GT(renderSections, static_cast<int>(reports.size()) / 2);
    // The victims and the game thread run through code made at run time, outside any module:
    // labelled so, not a bare number.
    int outsideModules = 0;
    const std::regex noModule(R"(.* 0x[0-9a-f]+ \(no module\) \d+%,.*)");
    for (const HitchReport& rep : reports)
        for (const std::string& line : rep.lines)
            if (line.rfind("        inclusive:", 0) == 0 && std::regex_match(line, noModule)) ++outsideModules;
    EXPECT_GT(outsideModules, static_cast<int>(reports.size()) / 2);
}

}  // namespace
}  // namespace hw::e2e
