// A real allocation failure inside the real DLL (the stand-in game points the DLL's imports of the C
// runtime's allocation functions at wrappers that fail once on an armed thread): the feature it hit
// turns off with one log line, every other feature goes on, and so does the game.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "scenario.h"

namespace hw::e2e {
namespace {

constexpr const char* kStamp = R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )";
const std::string kTurnedOff = std::string(kStamp) + R"((.*) turned off after an unexpected error \((.*)\))";
const std::string kSummary = std::string(kStamp) + "---- .*";

bool GameSaid(const RunResult& r, const std::string& text) { return r.gameOut.find(text) != std::string::npos; }

unsigned long long TickCalls(const RunResult& r) {
    unsigned long long calls = 0;
    size_t at = r.gameOut.find(" engine tick calls");
    if (at != std::string::npos) std::sscanf(r.gameOut.c_str() + r.gameOut.rfind('\n', at) + 1, "game: %llu", &calls);
    return calls;
}

// The frame number of the CSV's last row, 0 if it has none.
unsigned long long LastCsvFrame(const RunResult& r) {
    unsigned long long frame = 0;
    if (r.csvLines.size() > 1) std::sscanf(r.csvLines.back().c_str(), "%llu,", &frame);
    return frame;
}

void ExpectRanToTheEnd(const RunResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.gameOut;
    EXPECT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_TRUE(GameSaid(r, "game: alloc fault: Hitchwarden.dll imports patched: malloc calloc realloc")) << r.gameOut;
}

TEST(Guards, AllocationFailureInTheDisplayDetourTurnsOffOnlyTheDisplayFeatures) {
    Scenario s("guards_display_alloc");
    s.WriteIni("[General]\nSummarySeconds=5\nFrameTimeCsv=1\n");
    RunResult r = s.Run("--seconds 8 --fail-alloc-display 30 --long 150:90");
    ExpectRanToTheEnd(r);
    ASSERT_TRUE(GameSaid(r, "game: alloc fault in display call: injected 1 ")) << r.gameOut;
    // The failed call and every later one got Windows' own answers.
    EXPECT_TRUE(GameSaid(r, "game: alloc fault display answer equal, later answers equal")) << r.gameOut;

    auto off = r.Matches(kTurnedOff);
    ASSERT_EQ(off.size(), 1u) << r.logBytes;
    EXPECT_EQ(off[0][1], "display: the cache and call timing");
    EXPECT_EQ(off[0][2], "std::bad_alloc");
    // The detours now pass straight through: the statistics count at most the call that failed.
    unsigned long long counted = 0;
    for (const auto& m : r.Matches(R"(    display: EnumDisplaySettingsW +(\d+) calls .*)")) counted += std::stoull(m[1]);
    EXPECT_LE(counted, 1u) << r.logBytes;

    // Frame timing is untouched: the later long frame is a hitch, summaries and CSV rows go on.
    EXPECT_TRUE(HitchLines(r).count(150)) << r.logBytes;
    EXPECT_GT(r.IndexOf(kSummary), r.IndexOf(kTurnedOff)) << r.logBytes;
    EXPECT_GE(LastCsvFrame(r) + 5, TickCalls(r)) << r.gameOut;
}

TEST(Guards, AllocationFailureInTheEnumerationTraceTurnsOffOnlyTheTrace) {
    Scenario s("guards_trace_alloc");
    s.WriteIni("[General]\nSummarySeconds=5\nHitchSampler=1\n");
    RunResult r = s.Run("--seconds 7 --fail-alloc-trace 20 --long 150:90");
    ExpectRanToTheEnd(r);
    ASSERT_TRUE(GameSaid(r, "game: alloc fault in enumeration trace: injected 1 ")) << r.gameOut;
    EXPECT_TRUE(GameSaid(r, "game: alloc fault setupapi lists valid 2 of 2")) << r.gameOut;

    auto off = r.Matches(kTurnedOff);
    ASSERT_EQ(off.size(), 1u) << r.logBytes;
    EXPECT_EQ(off[0][1], "display: the enumeration trace");
    EXPECT_EQ(off[0][2], "std::bad_alloc");
    // The failed trace wrote nothing, and the call after it is not traced; both are still timed.
    EXPECT_EQ(r.IndexOf(std::string(kStamp) + "display: SetupDi.*"), -1) << r.logBytes;
    auto setup = r.Matches(R"(    display: SetupDiGetClassDevsW/ExW +(\d+) calls .*)");
    ASSERT_EQ(setup.size(), 1u) << r.logBytes;
    EXPECT_EQ(setup[0][1], "2");
    // Frame timing and the hitch sampler go on.
    EXPECT_TRUE(HitchLines(r).count(150)) << r.logBytes;
}

TEST(Guards, AllocationFailureInTheEngineTickStopsFrameTimingOnly) {
    Scenario s("guards_tick_alloc");
    s.WriteIni("[General]\nSummarySeconds=5\nFrameTimeCsv=1\n");
    // The failure hits the hitch line of frame 360 (about 6 s in); the game goes on for 7 s more, past
    // another long frame, a summary's time and the freeze report's, and enumerates the display modes.
    RunResult r = s.Run("--seconds 13 --long 360:90,600:90 --fail-alloc-tick 360 --display-enum-loop 500");
    ExpectRanToTheEnd(r);
    ASSERT_TRUE(GameSaid(r, "game: alloc fault in engine tick: injected 1 ")) << r.gameOut;
    // The game went on past the second long frame (the tick after it included).
    EXPECT_TRUE(GameSaid(r, "game: long frame 600 of 90.0 ms")) << r.gameOut;
    EXPECT_GT(TickCalls(r), 601u) << r.gameOut;

    auto off = r.Matches(kTurnedOff);
    ASSERT_EQ(off.size(), 1u) << r.logBytes;
    EXPECT_EQ(off[0][1], "frame timing (and everything done on the game thread's tick)");
    EXPECT_EQ(off[0][2], "std::bad_alloc");

    // Frame timing stopped at the failing tick: no hitch line for either long frame, no summary and
    // no CSV row after it, and no freeze report for the tick that never came again.
    auto hitches = HitchLines(r);
    EXPECT_FALSE(hitches.count(360)) << r.logBytes;
    EXPECT_FALSE(hitches.count(600)) << r.logBytes;
    int lastSummary = -1;
    for (int i = 0; i < static_cast<int>(r.logLines.size()); ++i)
        if (std::regex_match(r.logLines[i], std::regex(kSummary))) lastSummary = i;
    EXPECT_GE(lastSummary, 0) << r.logBytes;
    EXPECT_LT(lastSummary, r.IndexOf(kTurnedOff)) << r.logBytes;
    EXPECT_EQ(LastCsvFrame(r), 359u) << r.logBytes;
    EXPECT_EQ(r.IndexOf(std::string(kStamp) + "STILL RUNNING .*"), -1) << r.logBytes;

    // The display detours were not hit and still answer from the cache.
    EXPECT_TRUE(GameSaid(r, "answers equal")) << r.gameOut;
    EXPECT_GE(r.IndexOf(std::string(kStamp) + "game exiting"), 0) << r.logBytes;
}

}  // namespace
}  // namespace hw::e2e
