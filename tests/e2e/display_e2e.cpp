// The display detours, mode cache, statistics and enumeration trace, seen through the real log of the
// real DLL under Wine while the stand-in game calls the display functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>

#include "scenario.h"

namespace hw::e2e {
namespace {

constexpr const char* kStamp = R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )";
const std::string kSummaryIni = "[General]\nSummarySeconds=5\n";

struct RowTotals {
    unsigned long long calls = 0;
    unsigned long long fromCache = 0;
    int lines = 0;
};

// Sums a statistics row over every summary block of the run.
RowTotals SummaryRow(const RunResult& r, const std::string& row) {
    RowTotals t;
    for (const auto& m : r.Matches(R"(    display: (\S+) +(\d+) calls \((\d+) from cache\) +\d+\.\d\d ms in Windows  max \d+\.\d\d ms)")) {
        if (m[1] != row) continue;
        t.calls += std::stoull(m[2]);
        t.fromCache += std::stoull(m[3]);
        t.lines += 1;
    }
    return t;
}

// A number the game printed after the given text, -1 if absent.
double GameNumber(const RunResult& r, const std::string& after) {
    size_t at = r.gameOut.find(after);
    if (at == std::string::npos) return -1;
    return std::atof(r.gameOut.c_str() + at + after.size());
}

bool GameSaid(const RunResult& r, const std::string& text) { return r.gameOut.find(text) != std::string::npos; }

int CountLines(const RunResult& r, const std::string& pattern) { return static_cast<int>(r.Matches(pattern).size()); }

TEST(Display, RepeatedEnumerationIsAnsweredFromTheCacheAndSummarised) {
    Scenario s("display_enum_loop");
    s.WriteIni(kSummaryIni);
    RunResult r = s.Run("--seconds 7 --display-enum-loop 30 --display-misc 40 --display-setupapi 50:2");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    // The state line follows the start-up line and its context lines; all six functions were hooked.
    EXPECT_EQ(r.IndexOf(std::string(kStamp) + "display: mode cache ON, display API timing on"),
              1 + CountLines(r, std::string(kStamp) + "context: .*"))
        << r.logBytes;
    EXPECT_EQ(CountLines(r, std::string(kStamp) + "display: .*(not found|failed).*"), 0) << r.logBytes;

    ASSERT_TRUE(GameSaid(r, "answers equal")) << r.gameOut;
    auto loopCalls = static_cast<unsigned long long>(GameNumber(r, "game: display enumeration loops "));
    ASSERT_GT(loopCalls, 2u);
    RowTotals settings = SummaryRow(r, "EnumDisplaySettingsW");
    EXPECT_EQ(settings.calls, loopCalls) << r.logBytes;
    EXPECT_EQ(settings.fromCache, loopCalls / 2) << r.logBytes;  // the whole second loop, final FALSE included

    // The other rows count their calls and never anything from the cache.
    auto devices = static_cast<unsigned long long>(GameNumber(r, "game: display misc devices "));
    EXPECT_EQ(SummaryRow(r, "EnumDisplayDevicesW").calls, devices + 1);
    EXPECT_EQ(SummaryRow(r, "QueryDisplayConfig").calls, 1u);
    EXPECT_EQ(SummaryRow(r, "DisplayConfigGetDeviceInfo").calls, 1u);
    // Only the game's own two: the setup-API calls Wine makes inside the other display functions, and
    // SetupDiGetClassDevsW's own call of its Ex form, are part of the outer call.
    RowTotals setup = SummaryRow(r, "SetupDiGetClassDevsW/ExW");
    EXPECT_EQ(setup.calls, 2u) << r.logBytes;
    EXPECT_EQ(setup.fromCache, 0u);
    // Without the hitch sampler nothing is traced.
    EXPECT_EQ(CountLines(r, std::string(kStamp) + "display: SetupDi.*"), 0);
}

TEST(Display, LongFrameSpentInDisplayCallsCarriesTheSuffix) {
    Scenario s("display_busy_frame");
    RunResult r = s.Run("--seconds 3 --display-busy 40:6 --long 40:90");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    double gameMs = GameNumber(r, "game: display busy ");
    ASSERT_GT(gameMs, 5.0) << r.gameOut;
    auto hitch = r.Matches(std::string(kStamp) + R"(HITCH (\d+\.\d) ms \(frame 40\) \| display queries (\d+\.\d) ms)");
    ASSERT_EQ(hitch.size(), 1u) << r.logBytes;
    double displayMs = std::stod(hitch[0][2]);
    EXPECT_GE(displayMs, 0.5);
    EXPECT_LE(displayMs, gameMs + 0.1);  // only time inside Windows, measured inside the game's own span
    EXPECT_GE(displayMs, gameMs * 0.3);  // the loop does little besides calling
    // Other hitches, if the machine made any, carry the suffix only if display time was spent.
    EXPECT_EQ(CountLines(r, std::string(kStamp) + R"(HITCH .*\(frame (?!40\)).*display queries.*)"), 0) << r.logBytes;
}

TEST(Display, SuffixIsTheTimeOfTheGamesOwnCallNotOfTheCallsInsideIt) {
    Scenario s("display_query_once");
    s.WriteIni(kSummaryIni);
    RunResult r = s.Run("--seconds 7 --display-query-once 40 --long 40:60");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ASSERT_TRUE(GameSaid(r, "result 0")) << r.gameOut;
    const double gameMs = GameNumber(r, "game: display query once ");
    ASSERT_GT(gameMs, 0.0) << r.gameOut;
    auto hitch = r.Matches(std::string(kStamp) + R"(HITCH (\d+\.\d) ms \(frame 40\) \| display queries (\d+\.\d) ms)");
    ASSERT_EQ(hitch.size(), 1u) << r.logBytes;
    // The suffix has one decimal; the game timed the same call from just outside the detour.
    const double displayMs = std::stod(hitch[0][2]);
    EXPECT_NEAR(displayMs, gameMs, std::max(0.2, gameMs * 0.1) + 0.05) << r.logBytes << r.gameOut;
    EXPECT_EQ(SummaryRow(r, "QueryDisplayConfig").calls, 1u) << r.logBytes;
    EXPECT_EQ(SummaryRow(r, "SetupDiGetClassDevsW/ExW").calls, 0u) << r.logBytes;
}

TEST(Display, CurrentModeChangeClearsTheCache) {
    Scenario s("display_mode_change");
    RunResult r = s.Run("--seconds 3 --display-mode-change 20");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ASSERT_TRUE(GameSaid(r, "result 0")) << r.gameOut;
    EXPECT_EQ(CountLines(r, std::string(kStamp) + R"(display mode cache cleared \(current display mode changed\))"), 1)
        << r.logBytes;
}

TEST(Display, ListenerHearsTheDisplayChangeUnderXvfb) {
    Scenario s("display_listener_xvfb");
    RunResult r = s.Run("--seconds 3 --find-listener --display-mode-change 20", 120, true);
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_TRUE(GameSaid(r, "game: listener window found")) << r.gameOut;
    ASSERT_TRUE(GameSaid(r, "result 0")) << r.gameOut;
    EXPECT_GE(CountLines(r, std::string(kStamp) + R"(display mode cache cleared \(WM_DISPLAYCHANGE\))"), 1)
        << r.logBytes;
}

TEST(Display, CacheOffOnlyMeasuresAndStartsNoListener) {
    Scenario s("display_cache_off");
    s.WriteIni(kSummaryIni + "[Fixes]\nDisplayModeCache=0\n");
    RunResult r = s.Run("--seconds 7 --find-listener --display-enum-loop 20", 120, true);
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_EQ(r.IndexOf(std::string(kStamp) + R"(display: mode cache off \(\[Fixes\] DisplayModeCache=0\), display API timing on)"),
              1 + CountLines(r, std::string(kStamp) + "context: .*"))
        << r.logBytes;
    EXPECT_TRUE(GameSaid(r, "game: listener window absent")) << r.gameOut;
    auto loopCalls = static_cast<unsigned long long>(GameNumber(r, "game: display enumeration loops "));
    RowTotals settings = SummaryRow(r, "EnumDisplaySettingsW");
    EXPECT_EQ(settings.calls, loopCalls) << r.logBytes;
    EXPECT_EQ(settings.fromCache, 0u);
    EXPECT_EQ(CountLines(r, std::string(kStamp) + "display mode cache cleared.*"), 0);
}

TEST(Display, HitchSamplerTracesTheFirstSixEnumerations) {
    Scenario s("display_trace");
    s.WriteIni(kSummaryIni + "HitchSampler=1\n");
    RunResult r = s.Run("--seconds 7 --display-setupapi 20:8");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ASSERT_TRUE(GameSaid(r, "game: setupapi calls 8")) << r.gameOut;
    auto lines = r.Matches(std::string(kStamp) +
                           R"(display: (SetupDiGetClassDevs(Ex)?W) on 'QVL Device Scan' \(class 4d36e968, enumerator 'PCI'\) from ([^ +]*)\+0x[0-9a-f]+( \S*\+0x[0-9a-f]+)*)");
    ASSERT_EQ(lines.size(), 6u) << r.logBytes;
    EXPECT_EQ(CountLines(r, std::string(kStamp) + "display: SetupDi.*"), 6);
    // Every traced call is one the game made: it starts at the game's code (not in setupapi.dll or
    // in the mod) and ends at the thread's start, with no null or module-less frames after it.
    const std::regex moduleLess(R"( \+0x[0-9a-f]+)");
    const std::regex hugeOffset(R"( [^ +]+\+0x[0-9a-f]{9,})");
    for (const auto& line : lines) {
        EXPECT_EQ(line[3].str(), "game.exe") << line[0];
        EXPECT_EQ(line[0].str().find("Hitchwarden.dll"), std::string::npos) << line[0];
        EXPECT_FALSE(std::regex_search(line[0].str(), moduleLess)) << line[0];
        EXPECT_FALSE(std::regex_search(line[0].str(), hugeOffset)) << line[0];
        EXPECT_TRUE(std::regex_search(line[0].str(), std::regex(R"( ntdll\.dll\+0x[0-9a-f]+$)"))) << line[0];
    }
    // The game alternated the two functions; SetupDiGetClassDevsW's own call of the Ex form is not
    // a call of the game's.
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i][1].str(), i % 2 == 0 ? "SetupDiGetClassDevsW" : "SetupDiGetClassDevsExW") << lines[i][0];
    EXPECT_EQ(SummaryRow(r, "SetupDiGetClassDevsW/ExW").calls, 8u) << r.logBytes;
}

TEST(Display, EightThreadsEnumerateWhileTheModeChanges) {
    Scenario s("display_threads");
    RunResult r = s.Run("--seconds 4 --display-threads 20");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ASSERT_TRUE(GameSaid(r, "game: display threads 8, calls ")) << r.gameOut;
    EXPECT_GT(GameNumber(r, "game: display threads 8, calls "), 100);
    EXPECT_EQ(GameNumber(r, "mismatches "), 0) << r.gameOut;
    EXPECT_GE(GameNumber(r, "mode changes "), 2) << r.gameOut;
    EXPECT_GE(CountLines(r, std::string(kStamp) + R"(display mode cache cleared \(current display mode changed\))"), 1)
        << r.logBytes;
}

}  // namespace
}  // namespace hw::e2e
