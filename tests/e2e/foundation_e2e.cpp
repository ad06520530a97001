// Start-up, settings, log and frame timing, seen through the real log of the real DLL under Wine.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <vector>

#include "scenario.h"

namespace hw::e2e {
namespace {

constexpr const char* kStamp = R"(\[(\d\d:\d\d:\d\d\.\d\d\d)\] )";

unsigned long GameThreadId(const RunResult& r) {
    unsigned long id = 0;
    size_t at = r.gameOut.find("game: main thread ");
    if (at != std::string::npos) std::sscanf(r.gameOut.c_str() + at, "game: main thread %lu", &id);
    return id;
}

TEST(Foundation, DefaultSettingsMeasureFramesAndLogHitches) {
    Scenario s("default_settings");
    RunResult r = s.Run("--seconds 4 --long 60:90,150:130");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ASSERT_FALSE(r.logLines.empty());
    EXPECT_EQ(r.IndexOf(std::string(kStamp) + R"(Hitchwarden 1\.1\.2 native part starting \(fixes ON\))"), 0);
    int statsOn = r.IndexOf(std::string(kStamp) + "frame statistics on");
    EXPECT_GT(statsOn, 0);
    auto first = r.Matches(std::string(kStamp) + R"(first engine tick \(game thread (\d+)\))");
    ASSERT_EQ(first.size(), 1u) << r.logBytes;
    EXPECT_EQ(std::stoul(first[0][2]), GameThreadId(r));

    auto hitches = HitchLines(r);
    ASSERT_TRUE(hitches.count(60)) << r.logBytes;
    ASSERT_TRUE(hitches.count(150)) << r.logBytes;
    EXPECT_NEAR(hitches[60].ms, 90.0, 20.0);
    EXPECT_GE(hitches[60].ms, 89.5);
    EXPECT_NEAR(hitches[150].ms, 130.0, 20.0);
    EXPECT_GE(hitches[150].ms, 129.5);
    // Every line is CRLF-terminated: the log is a text-mode stream.
    EXPECT_EQ(r.logBytes.substr(r.logBytes.size() - 2), "\r\n");
}

TEST(Foundation, EnabledZeroMeasuresOnly) {
    Scenario s("enabled_zero");
    s.WriteIni("[General]\r\nEnabled=0\r\n");
    RunResult r = s.Run("--seconds 1.5 --long 30:60");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_EQ(r.IndexOf(std::string(kStamp) + R"(Hitchwarden 1\.1\.2 native part starting \(fixes OFF, measure only\))"), 0)
        << r.logBytes;
    EXPECT_GT(r.IndexOf(std::string(kStamp) + "frame statistics on"), 0);
    EXPECT_TRUE(HitchLines(r).count(30)) << r.logBytes;
}

TEST(Foundation, FrameTimeCsvHasOneRowPerMeasuredFrame) {
    Scenario s("frame_time_csv");
    s.WriteIni("[General]\nFrameTimeCsv=1\n");
    RunResult r = s.Run("--seconds 3 --long 90:70");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ASSERT_GE(r.csvLines.size(), 2u);
    EXPECT_EQ(r.csvLines[0], "frame,wall_seconds_of_day,frame_ms");
    EXPECT_NE(r.csvBytes.find("\r\n"), std::string::npos);  // text mode, like the log

    unsigned long long calls = 0;
    size_t at = r.gameOut.find(" engine tick calls");
    ASSERT_NE(at, std::string::npos);
    calls = std::stoull(r.gameOut.substr(r.gameOut.rfind('\n', at) + 1 + 6));  // "game: N engine tick calls"
    ASSERT_EQ(r.csvLines.size() - 1, calls - 1) << "one row per measured frame";

    // What the rows say, the log says: a hitch line for every row of 40 ms or more (the default
    // HitchMs) and for no other, with the row's time. A loaded machine adds long frames of its own.
    std::vector<double> rowMs(r.csvLines.size()), rowSeconds(r.csvLines.size());
    for (size_t i = 1; i < r.csvLines.size(); ++i) {
        unsigned long long frame = 0;
        ASSERT_EQ(std::sscanf(r.csvLines[i].c_str(), "%llu,%lf,%lf", &frame, &rowSeconds[i], &rowMs[i]), 3)
            << r.csvLines[i];
        ASSERT_EQ(frame, i);
    }
    const auto hitches = HitchLines(r);
    for (size_t i = 1; i < r.csvLines.size(); ++i) {
        if (rowMs[i] >= 40.001 || rowMs[i] < 39.999) {
            EXPECT_EQ(hitches.count(i) == 1, rowMs[i] >= 40.001) << r.csvLines[i] << "\n" << r.logBytes;
        }
    }
    for (const auto& [frame, line] : hitches) {
        ASSERT_LT(frame, r.csvLines.size()) << r.logLines[line.at];
        EXPECT_NEAR(line.ms, rowMs[frame], 0.051) << r.logLines[line.at];
        // The line's stamp is read first, the row's time next, in the same tick: the row lies between
        // the stamp and the next frame's row, however long the game thread waited in between.
        const double stamp = StampSeconds(r.logLines[line.at].substr(1, 12));
        EXPECT_GE(rowSeconds[frame], stamp - 0.0005) << r.logLines[line.at] << " / " << r.csvLines[frame];
        if (frame + 1 < r.csvLines.size()) {
            EXPECT_LE(stamp, rowSeconds[frame + 1] + 0.0005)
                << r.logLines[line.at] << " / " << r.csvLines[frame + 1];
        }
    }
    // The game spun 70 ms from the start of the 90th call: frame 90 holds it, or, when the game
    // thread was held up inside that call before the mod read its clock, frames 89 and 90 share it.
    ASSERT_GT(r.csvLines.size(), 90u);
    EXPECT_GE(rowMs[89] + rowMs[90], 70.0) << r.csvLines[89] << " / " << r.csvLines[90];
    EXPECT_TRUE(hitches.count(90) || hitches.count(89)) << r.logBytes;
}

TEST(Foundation, PeriodicSummariesAddUpToTheSession) {
    Scenario s("summary_seconds");
    s.WriteIni("[General]\nSummarySeconds=5\n");
    RunResult r = s.Run("--seconds 11.5 --long 100:60,400:45");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    auto windows = r.Matches(std::string(kStamp) +
                             R"(---- (\d+) s \| (\d+) frames \| avg [\d.]+ ms \(\d+ fps\) \| median [\d.]+ \| )"
                             R"(p99 [\d.]+ \| max [\d.]+ \| hitches >= 40 ms: (\d+))");
    auto sessions = r.Matches(R"(    session: (\d+) frames, avg [\d.]+ ms, frames >= 25 ms: (\d+), >= 33 ms: (\d+), )"
                              R"(>= 50 ms: (\d+), >= 100 ms: (\d+))");
    ASSERT_EQ(windows.size(), 2u) << r.logBytes;
    // Two summary blocks, then the session line written at exit.
    ASSERT_EQ(sessions.size(), 3u) << r.logBytes;
    // Each window counts the hitch lines logged since the previous window's line (a frame's hitch
    // line comes before the block its frame ends); later ones belong to the next window or, after
    // the last, to the session line at exit alone.
    std::vector<int> windowAt;
    const std::regex windowLine(std::string(kStamp) + "---- .*");
    for (size_t i = 0; i < r.logLines.size(); ++i)
        if (std::regex_match(r.logLines[i], windowLine)) windowAt.push_back(static_cast<int>(i));
    ASSERT_EQ(windowAt.size(), windows.size());
    const auto hitches = HitchLines(r);
    unsigned long long windowFrames = 0;
    for (size_t i = 0; i < windows.size(); ++i) {
        int elapsed = std::stoi(windows[i][2]);
        EXPECT_TRUE(elapsed == 5 || elapsed == 6) << elapsed;
        windowFrames += std::stoull(windows[i][3]);
        unsigned long long linesInWindow = 0;
        for (const auto& [frame, line] : hitches)
            linesInWindow += line.at < windowAt[i] && (i == 0 || line.at > windowAt[i - 1]);
        EXPECT_EQ(std::stoull(windows[i][4]), linesInWindow) << r.logLines[static_cast<size_t>(windowAt[i])];
        EXPECT_EQ(std::stoull(sessions[i][1]), windowFrames) << "session count = sum of the windows so far";
    }
    EXPECT_GE(std::stoull(sessions[1][4]), 1u);  // the 60 ms frame is >= 50 ms
    EXPECT_GE(std::stoull(sessions[2][1]), windowFrames);
    // The block stays together: only its display lines stand between the window and session lines.
    int w = r.IndexOf(std::string(kStamp) + "---- .*");
    ASSERT_GE(w, 0);
    size_t next = static_cast<size_t>(w) + 1;
    while (next < r.logLines.size() && r.logLines[next].rfind("    display: ", 0) == 0) ++next;
    ASSERT_LT(next, r.logLines.size());
    EXPECT_EQ(r.logLines[next].rfind("    session: ", 0), 0u) << r.logLines[next];
}

TEST(Foundation, WithoutTheHostNothingIsMeasuredAndTheGameRunsOn) {
    Scenario s("no_host");
    s.Remove("UE4SS.dll");
    s.WriteIni("[General]\nHitchSampler=1\n");
    RunResult r = s.Run("--seconds 1 --no-host --wait-registration-ms 0");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ASSERT_FALSE(r.logLines.empty());
    // The export line ends the start-up; at exit only "game exiting" follows (no session to tell).
    ASSERT_GE(r.logLines.size(), 2u);
    const std::string& last = r.logLines[r.logLines.size() - 2];
    EXPECT_EQ(last, last.substr(0, 15) + "UE4SS engine tick export not found: frame statistics off");
    EXPECT_EQ(r.logLines.back(), r.logLines.back().substr(0, 15) + "game exiting");
    EXPECT_EQ(r.IndexOf(".*first engine tick.*"), -1);
    EXPECT_EQ(r.IndexOf(".*HITCH.*"), -1);
}

TEST(Foundation, ALogThatCannotBeCreatedLeavesTheGameRunning) {
    Scenario s("log_cannot_be_created");
    std::filesystem::create_directories(s.dir() / "Hitchwarden.log");  // a folder where the file should go
    RunResult r = s.Run("--seconds 1.5 --long 20:80");
    EXPECT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_EQ(r.exitCode, 0);
}

TEST(Foundation, ALogFromAPreviousRunIsReplaced) {
    Scenario s("previous_log_replaced");
    s.WriteFile("Hitchwarden.log", std::string(100000, 'x') + "\r\nOLD RUN\r\n");
    RunResult r = s.Run("--seconds 1");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_EQ(r.logBytes.find("OLD RUN"), std::string::npos);
    EXPECT_EQ(r.logBytes.rfind("[", 0), 0u);
}

TEST(Foundation, TheHostRefusesAMalformedCallableAndTakesOurs) {
    Scenario s("malformed_callable");
    RunResult r = s.Run("--seconds 1 --malformed-callable");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_NE(r.gameOut.find("UE4SS stand-in: refused a malformed engine tick callable: "), std::string::npos)
        << r.gameOut;
    EXPECT_NE(r.gameOut.find("engine tick callback registered (1 in all)"), std::string::npos) << r.gameOut;
    EXPECT_GE(r.IndexOf(std::string(kStamp) + R"(first engine tick \(game thread \d+\))"), 0) << r.logBytes;
}

TEST(Foundation, TheDllImportsSystemDllsOnlyAndExportsNothing) {
    std::string cmd = "objdump -p '" + (WinBuildDir() / "Hitchwarden.dll").string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ASSERT_EQ(pclose(p), 0);
    std::regex dllName(R"(DLL Name: (\S+))");
    std::vector<std::string> imports;
    for (std::sregex_iterator it(out.begin(), out.end(), dllName), end; it != end; ++it) imports.push_back((*it)[1]);
    ASSERT_FALSE(imports.empty());
    const std::regex system(R"((kernel32|user32|msvcrt|advapi32|winmm|setupapi|ntdll|gdi32|shell32|ole32)\.dll)",
                            std::regex::icase);
    for (const std::string& dll : imports) EXPECT_TRUE(std::regex_match(dll, system)) << "imports " << dll;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(Export Address Table\s+([0-9a-fA-F]{8})\n)")));
    EXPECT_EQ(std::stoul(m[1], nullptr, 16), 0u) << "no exports";
}

}  // namespace
}  // namespace hw::e2e
