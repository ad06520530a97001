// The evidence a player sends: hitches on disk at once (a crash or a kill does not take them),
// everything written at a normal exit, the previous run's files kept, settings mistakes told.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scenario.h"

namespace hw::e2e {
namespace {

constexpr const char* kStamp = R"(\[(\d\d:\d\d:\d\d\.\d\d\d)\] )";

bool GameSaid(const RunResult& r, const std::string& text) {
    return r.gameOut.find(text) != std::string::npos;
}

unsigned long long GameCalls(const RunResult& r) {
    unsigned long long calls = 0;
    const size_t at = r.gameOut.find(" engine tick calls");
    if (at == std::string::npos) return 0;
    const size_t begin = r.gameOut.rfind("game: ", at);
    std::sscanf(r.gameOut.c_str() + begin, "game: %llu engine tick calls", &calls);
    return calls;
}

std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string GameOffset(const RunResult& r, const char* what) {
    std::smatch m;
    const std::regex re(std::string(what) + R"( at (game\.exe\+0x[0-9a-f]+))");
    return std::regex_search(r.gameOut, m, re) ? m[1].str() : std::string("(not printed)");
}

// The lines of the freeze report that starts at line index at: the stamped line and the indented
// lines under it.
std::vector<std::string> ReportAt(const RunResult& r, int at) {
    std::vector<std::string> lines{r.logLines[static_cast<size_t>(at)]};
    for (size_t i = static_cast<size_t>(at) + 1; i < r.logLines.size() && r.logLines[i].rfind("    ", 0) == 0;
         ++i)
        lines.push_back(r.logLines[i]);
    return lines;
}

// A frame of 8 s, the game ended 6 s into it as a player ends a frozen game: the freeze report is
// on disk, and its game-thread section is led by the function the game spins in.
TEST(EvidenceScenario, AFreezeIsReportedWhileItLasts) {
    Scenario s("evidence_freeze");
    s.WriteIni("[General]\nHitchSampler=1\n");
    RunResult r = s.Run(
        "--seconds 30 --engine-threads --watchdog-seconds 20 --hitch-spin 120:60,200:8000 "
        "--terminate-during 200:6000");
    ASSERT_TRUE(GameSaid(r, "game: terminated")) << r.gameOut;
    const std::string hitchSpin = GameOffset(r, "hitch spin");
    const auto hitches = HitchLines(r);
    EXPECT_TRUE(hitches.count(120)) << r.logBytes;
    EXPECT_FALSE(hitches.count(200)) << r.logBytes;
    const auto freezes = r.Matches(std::string(kStamp) + R"(STILL RUNNING (\d+\.\d) s \(frame 200\))");
    ASSERT_EQ(freezes.size(), 1u) << r.logBytes;
    const double seconds = std::stod(freezes[0][2]);
    EXPECT_GE(seconds, 5.0);
    EXPECT_LT(seconds, 6.0);
    const std::vector<std::string> report =
        ReportAt(r, r.IndexOf(std::string(kStamp) + R"(STILL RUNNING .*)"));
    ASSERT_GE(report.size(), 5u) << r.logBytes;
    // The verdict names the function the game thread spins in, from the window's samples.
    const std::string lead = "    verdict: game thread busy in " + hitchSpin + " (";
    EXPECT_EQ(report[1].rfind(lead, 0), 0u) << report[1];
    EXPECT_TRUE(std::regex_match(report[1].substr(std::min(lead.size(), report[1].size())),
                                 std::regex(R"(\d+% of \d+ samples over \d+ ms\))")))
        << report[1];
    EXPECT_TRUE(std::regex_match(report[2], std::regex(R"(      game thread, \d+ samples)"))) << report[2];
    EXPECT_EQ(report[3].rfind("        self: " + hitchSpin + " ", 0), 0u) << report[3];
    EXPECT_EQ(report.back().rfind("      busiest other threads:", 0) == 0 ||
                  report.back().rfind("          typical stack", 0) == 0 ||
                  report.back().rfind("        ", 0) == 0,
              true)
        << report.back();
    bool renderSection = false;
    for (const std::string& line : report)
        renderSection = renderSection || line.rfind("      render thread, ", 0) == 0;
    EXPECT_TRUE(renderSection) << r.logBytes;
}

// Without the sampler the freeze line stands alone; when the frame ends, its hitch line follows.
TEST(EvidenceScenario, WithoutTheSamplerTheFreezeLineStandsAlone) {
    Scenario s("evidence_freeze_alone");
    s.WriteIni("[General]\nFreezeReportSeconds=2\n");
    RunResult r = s.Run("--seconds 5 --long 60:3000");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    const int freeze = r.IndexOf(std::string(kStamp) + R"(STILL RUNNING 2\.\d s \(frame 60\))");
    ASSERT_GE(freeze, 0) << r.logBytes;
    EXPECT_EQ(r.Matches(std::string(kStamp) + "STILL RUNNING.*").size(), 1u) << r.logBytes;
    EXPECT_NE(r.logLines[static_cast<size_t>(freeze) + 1].rfind("    ", 0), 0u) << r.logBytes;
    const auto hitches = HitchLines(r);
    ASSERT_TRUE(hitches.count(60)) << r.logBytes;
    EXPECT_GT(hitches.at(60).at, freeze);
}

// A crash a second after a hitch: Windows ends the process without a detach, yet the hitch line and
// its report are on disk.
TEST(EvidenceScenario, HitchAndReportSurviveACrash) {
    Scenario s("evidence_crash");
    s.WriteIni("[General]\nHitchSampler=1\n");
    RunResult r = s.Run("--seconds 10 --long 60:200 --crash-at 120");
    ASSERT_TRUE(GameSaid(r, "game: crashed with exception 0xc0000005")) << r.gameOut;
    EXPECT_FALSE(r.GameFinished());
    const auto hitches = HitchLines(r);
    ASSERT_TRUE(hitches.count(60)) << r.logBytes;
    bool reported = false;
    for (const HitchReport& rep : HitchReports(r))
        reported = reported || (rep.at > hitches.at(60).at && rep.ms >= 150.0);
    EXPECT_TRUE(reported) << r.logBytes;
    EXPECT_EQ(r.IndexOf(std::string(kStamp) + "game exiting"), -1) << r.logBytes;
}

// A normal exit with no pause after the loop: every measured frame's CSV row, then the exit line and
// the session line, whose frame count is the game's.
TEST(EvidenceScenario, NormalExitWritesEverythingQueued) {
    Scenario s("evidence_exit");
    s.WriteIni("[General]\nFrameTimeCsv=1\n");
    RunResult r = s.Run("--seconds 3 --long 60:90 --no-exit-wait");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    const unsigned long long calls = GameCalls(r);
    ASSERT_GT(calls, 60u) << r.gameOut;
    // Frame F runs from the F-th call to the next: the last call's frame never ends.
    ASSERT_EQ(r.csvLines.size(), calls)
        << r.csvBytes.substr(r.csvBytes.size() > 300 ? r.csvBytes.size() - 300 : 0);
    EXPECT_EQ(r.csvLines.back().rfind(std::to_string(calls - 1) + ",", 0), 0u) << r.csvLines.back();
    ASSERT_GE(r.logLines.size(), 2u);
    EXPECT_TRUE(
        std::regex_match(r.logLines[r.logLines.size() - 2], std::regex(std::string(kStamp) + "game exiting")))
        << r.logBytes;
    EXPECT_EQ(r.logLines.back().rfind("    session: " + std::to_string(calls - 1) + " frames, avg ", 0), 0u)
        << r.logLines.back();
    EXPECT_TRUE(HitchLines(r).count(60)) << r.logBytes;
}

// Right after the start-up line: the executable, the system, the CPU and the display adapter.
TEST(EvidenceScenario, ContextLinesFollowTheStartUpLine) {
    Scenario s("evidence_context");
    RunResult r = s.Run("--seconds 1");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ASSERT_GE(r.logLines.size(), 5u) << r.logBytes;
    const char* expected[] = {
        R"(context: game game\.exe, (version [\d.]+|no file version), built \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC, )"
        R"(\d+ bytes, loaded at 0x[0-9a-f]+)",
        R"(context: Windows \d+\.\d+ build \d+, under Wine \S+ on .+)",
        R"(context: CPU .+, [1-9]\d* logical processors)",
        R"(context: primary display adapter .+)",
    };
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_TRUE(std::regex_match(r.logLines[i + 1], std::regex(std::string(kStamp) + expected[i])))
            << r.logLines[i + 1];
    // The executable's real size, so that a modder can tell builds apart.
    const auto bytes = std::filesystem::file_size(s.dir() / "game.exe");
    EXPECT_NE(r.logLines[1].find(", " + std::to_string(bytes) + " bytes,"), std::string::npos)
        << r.logLines[1];
}

// Two runs in a row: the first run's log and CSV are kept as the previous ones.
TEST(EvidenceScenario, TheLastRunIsKept) {
    Scenario s("evidence_previous");
    s.WriteIni("[General]\nFrameTimeCsv=1\n");
    s.WriteFile("Hitchwarden.previous.log", "OLDER RUN\r\n");
    RunResult first = s.Run("--seconds 1.5 --long 30:80");
    ASSERT_TRUE(first.GameFinished()) << first.gameOut;
    ASSERT_FALSE(first.logBytes.empty());
    RunResult second = s.Run("--seconds 1.5");
    ASSERT_TRUE(second.GameFinished()) << second.gameOut;
    EXPECT_EQ(ReadWhole(s.dir() / "Hitchwarden.previous.log"), first.logBytes);
    EXPECT_EQ(ReadWhole(s.dir() / "frametimes.previous.csv"), first.csvBytes);
    EXPECT_TRUE(HitchLines(first).count(30));
    EXPECT_FALSE(HitchLines(second).count(30)) << second.logBytes;
    EXPECT_EQ(second.IndexOf(".*could not be renamed.*"), -1) << second.logBytes;
}

// A log held open by a viewer that does not allow renaming: one line says so, the run goes on.
TEST(EvidenceScenario, AFailedRenameIsOneLine) {
    Scenario s("evidence_rename_fails");
    s.WriteFile("Hitchwarden.log", "OLD RUN\r\n");
    RunResult r = s.Run("--seconds 1.5 --long 30:80 --hold-log rw");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_EQ(
        r.Matches(std::string(kStamp) +
                  R"(Hitchwarden\.log could not be renamed to Hitchwarden\.previous\.log \(error \d+\): )"
                  "the previous run's file is replaced")
            .size(),
        1u)
        << r.logBytes;
    EXPECT_TRUE(HitchLines(r).count(30)) << r.logBytes;
}

TEST(EvidenceScenario, SettingsMistakesAreTold) {
    Scenario s("evidence_settings");
    s.WriteIni(
        "[General]\nFrameTimeCsv=true\nHitchSampler=yes\nSummarySeconds=thirty\nHitchMs=45abc\n"
        "SampleAfterMs=1.5\nFreezeReportSeconds=1\nHitchSamplr=1\nEnabled=1\n"
        "[Fixes]\nDisplayModeCache=0\nStreamingPool=1\n[Genral]\nHitchMs=50\n[CVars]\nr.Something=1\n");
    RunResult r = s.Run("--seconds 2 --long 30:60");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    const std::string p = std::string(kStamp) + "settings file: ";
    const char* expected[] = {
        R"(\[General\] FrameTimeCsv = "true" is not a whole number and reads as 0: using 0 \(off\))",
        R"(\[General\] HitchSampler = "yes" is not a whole number and reads as 0: using 0 \(off\))",
        R"(\[General\] SummarySeconds = "thirty" is not a whole number and reads as 0, below the minimum of 5: using 5)",
        R"(\[General\] HitchMs = "45abc" is not a whole number and reads as 45: using 45)",
        R"(\[General\] SampleAfterMs = "1\.5" is not a whole number and reads as 1, below the minimum of 5: using 5)",
        R"(\[General\] FreezeReportSeconds = "1" is below the minimum of 2: using 2)",
        R"(\[General\] HitchSamplr is not a key of \[General\]: ignored)",
        R"(\[Fixes\] StreamingPool is not a key of \[Fixes\]: ignored)",
        R"(\[Genral\] is not a section of Hitchwarden\.ini: ignored)",
    };
    for (const char* e : expected) EXPECT_EQ(r.Matches(p + e).size(), 1u) << e << "\n" << r.logBytes;
    EXPECT_EQ(r.Matches(p + ".*").size(), std::size(expected)) << r.logBytes;
    // Only told: what is read stays as it was (no CSV, no sampler, 45 ms hitches).
    EXPECT_TRUE(r.csvBytes.empty());
    EXPECT_GT(r.IndexOf(std::string(kStamp) + "frame statistics on"), 0) << r.logBytes;
    EXPECT_EQ(r.IndexOf(".*hitch sampler on.*"), -1) << r.logBytes;
    EXPECT_TRUE(HitchLines(r).count(30)) << r.logBytes;
}

}  // namespace
}  // namespace hw::e2e
