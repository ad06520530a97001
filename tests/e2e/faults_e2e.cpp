// The mod under faults: odd folders and settings files, huge values, threads coming and going,
// floods of log lines, a log file held by another process or not writable, a foreign locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "scenario.h"

namespace hw::e2e {
namespace {

constexpr const char* kStamp = R"(\[(\d\d:\d\d:\d\d\.\d\d\d)\] )";

bool GameSaid(const RunResult& r, const std::string& text) { return r.gameOut.find(text) != std::string::npos; }

// Every line is a stamped line or an indented continuation of a block; none is cut or joined.
void ExpectWellFormed(const RunResult& r) {
    const std::regex stamped(std::string(kStamp) + R"([^\[\r]+.*)");
    ASSERT_FALSE(r.logLines.empty());
    EXPECT_EQ(r.logBytes.back(), '\n');
    for (size_t i = 0; i < r.logLines.size(); ++i) {
        const std::string& line = r.logLines[i];
        const bool ok = std::regex_match(line, stamped) || (line.rfind("    ", 0) == 0 && line.size() > 4);
        EXPECT_TRUE(ok) << "line " << i << ": " << line;
        if (!ok) return;
    }
}

void ExpectCsvRows(const RunResult& r, size_t atLeast) {
    ASSERT_GT(r.csvLines.size(), atLeast) << r.gameOut;
    const std::regex row(R"(\d+,\d+\.\d{3},\d+\.\d{3})");
    for (size_t i = 1; i < r.csvLines.size(); ++i)
        ASSERT_TRUE(std::regex_match(r.csvLines[i], row)) << "row " << i << ": " << r.csvLines[i];
}

TEST(FaultScenario, FolderWithSpacesAndNonAsciiCharacters) {
    Scenario s("faults folder with spaces \xC3\xBC\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC");
    s.WriteIni("[General]\nFrameTimeCsv=1\nHitchMs=40\nWatchCVars=r.Watched\n");
    RunResult r = s.Run("--seconds 3 --long 60:90 --engine --engine-manager-at 5 --cvar r.Watched=i:3");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_EQ(r.IndexOf(std::string(kStamp) + R"(Hitchwarden .* native part starting .*)"), 0) << r.logBytes;
    EXPECT_GE(r.IndexOf(std::string(kStamp) + "watch: r.Watched = 3"), 0) << r.logBytes;
    EXPECT_EQ(r.Matches(std::string(kStamp) + R"(HITCH 9\d\.\d ms \(frame 6[01]\).*)").size(), 1u) << r.logBytes;
    ExpectWellFormed(r);
    EXPECT_EQ(r.csvLines.at(0).rfind("frame,", 0), 0u) << r.csvBytes;
    ExpectCsvRows(r, 60);
}

TEST(FaultScenario, SettingsFileInUtf16WithByteOrderMark) {
    Scenario s("faults_utf16");
    const std::string text = "[General]\r\nHitchMs=200\r\nFrameTimeCsv=1\r\nWatchCVars=r.Watched\r\n";
    std::string bytes = "\xFF\xFE";
    for (char c : text) bytes += std::string{c, '\0'};
    s.WriteFile("Hitchwarden.ini", bytes);
    RunResult r = s.Run("--seconds 3 --long 60:110,90:300 --engine --engine-manager-at 5 --cvar r.Watched=i:3");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    // All three settings were read: only the 300 ms frame is a hitch at 200 ms, the CSV is on, the
    // watch works.
    const auto hitches = r.Matches(std::string(kStamp) + R"(HITCH (\d+)\.\d ms \(frame (\d+)\).*)");
    ASSERT_EQ(hitches.size(), 1u) << r.logBytes;
    EXPECT_GE(std::stoi(hitches[0][2]), 300);
    EXPECT_GE(r.IndexOf(std::string(kStamp) + "watch: r.Watched = 3"), 0) << r.logBytes;
    ExpectCsvRows(r, 60);
    ExpectWellFormed(r);
}

TEST(FaultScenario, WatchValueOf5000Characters) {
    Scenario s("faults_long_watch");
    // The reader takes 4095 characters: whole names up to there are watched, the cut one is looked
    // up as cut, nothing after it is read.
    std::string value = "r.Watched";
    std::vector<std::string> names;
    size_t whole = 0;
    std::string cut;
    for (int i = 0; value.size() < 5000; ++i) {
        names.push_back("r.Missing" + std::to_string(1000 + i));
        value += ", ";
        const size_t start = value.size();
        value += names.back();
        if (value.size() <= 4095) ++whole;
        else if (start < 4095 && cut.empty()) cut = value.substr(start, 4095 - start);
    }
    s.WriteIni("[General]\nWatchCVars=" + value + "\n");
    RunResult r = s.Run("--seconds 3 --engine --engine-manager-at 5 --cvar r.Watched=i:3 --cvar-game-sets r.Watched=90:7");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_GE(r.IndexOf(std::string(kStamp) + "watch: r.Watched = 3"), 0) << r.logBytes;
    EXPECT_GE(r.IndexOf(std::string(kStamp) + "watch: r.Watched changed 3 -> 7"), 0) << r.logBytes;
    const auto missing = r.Matches(std::string(kStamp) + R"(watch: (\S+) does not exist)");
    ASSERT_EQ(missing.size(), whole + (cut.empty() ? 0 : 1)) << r.logBytes;
    for (size_t i = 0; i < whole; ++i) EXPECT_EQ(missing[i][2].str(), names[i]);
    if (!cut.empty()) {
        EXPECT_EQ(missing.back()[2].str(), cut);
    }
    ExpectWellFormed(r);
}

// A [CVars] section past the reader's 32768 characters in a build whose setters match: the lines
// before the cut are applied, the ones after it never reach the game.
TEST(FaultScenario, CVarsSectionOverTheLimit) {
    Scenario s("faults_cvars_over_limit");
    std::string ini = "[CVars]\nr.Early=0.25\n";
    for (int i = 0; ini.size() < 40000; ++i) ini += "r.Filler" + std::to_string(i) + "=1\n";
    ini += "r.Late=5\n";
    s.WriteIni(ini);
    RunResult r = s.Run("--seconds 3 --engine --engine-manager-at 5 --cvar r.Early=f:1 --cvar r.Late=i:1");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_EQ(r.Matches(std::string(kStamp) + R"re(settings: \[CVars\] does not fit in 32768 characters; lines from "r\.Filler\d*" on were not read)re")
                  .size(),
              1u)
        << r.logBytes.substr(0, 3000);
    EXPECT_TRUE(GameSaid(r, "game: cvar r.Early float 0.25 (int writes 0, float writes 1, refused 0, bad arguments 0)"))
        << r.gameOut;
    EXPECT_TRUE(GameSaid(r, "game: cvar r.Late int 1 (int writes 0, float writes 0, refused 0, bad arguments 0)"))
        << r.gameOut;
    ExpectWellFormed(r);
}

TEST(FaultScenario, ThreadsExitingWhileSampled) {
    Scenario s("faults_exiting_threads");
    s.WriteIni("[General]\nHitchSampler=1\nHitchMs=20\nSampleAfterMs=5\nSummarySeconds=600\n");
    RunResult r = s.Run("--seconds 10 --exiting-threads --all-frames-spin 30 --watchdog-seconds 8", 120);
    EXPECT_FALSE(GameSaid(r, "watchdog")) << r.gameOut;
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.gameOut, m, std::regex(R"(game: short-lived threads exited (\d+))")));
    EXPECT_GT(std::stoll(m[1]), 20) << r.gameOut;
    std::smatch frames;
    ASSERT_TRUE(std::regex_search(r.gameOut, frames, std::regex(R"(game: frames (\d+),)"))) << r.gameOut;
    // Every frame is long; on a loaded machine a report may span several of them.
    const auto reports = HitchReports(r);
    EXPECT_GT(static_cast<long long>(reports.size()), std::stoll(frames[1]) / 10) << r.logBytes;
    EXPECT_GE(reports.size(), 10u) << r.logBytes;
    // Sampling went on to the end.
    ASSERT_FALSE(reports.empty());
    EXPECT_GT(reports.back().at, static_cast<int>(r.logLines.size()) - 60);
    ExpectWellFormed(r);
}

TEST(FaultScenario, TwoHundredThreadsWhileSampling) {
    Scenario s("faults_many_threads");
    s.WriteIni("[General]\nHitchSampler=1\nHitchMs=40\nSampleAfterMs=20\n");
    RunResult r = s.Run("--seconds 6 --many-threads 200 --engine-threads --hitch-spin 100:150,220:150", 120);
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_TRUE(GameSaid(r, "game: 200 more threads started")) << r.gameOut;
    EXPECT_TRUE(GameSaid(r, "game: 200 threads joined")) << r.gameOut;
    // Both spun frames are reported, each paired with its hitch line by frame number and with its
    // length: stopping 200 threads one by one must not keep the sampler from watching them. (Where
    // the report lands in the log beside the hitch line is not ordered.)
    int spun = 0;
    const auto reports = HitchReports(r);
    const auto hitches = HitchLines(r);
    const std::regex spinRe(R"(game: hitch spin frame (\d+) of)");
    for (auto it = std::sregex_iterator(r.gameOut.begin(), r.gameOut.end(), spinRe); it != std::sregex_iterator(); ++it) {
        const unsigned long long frame = std::stoull((*it)[1]);
        const auto h = hitches.find(frame);
        ASSERT_NE(h, hitches.end()) << "no hitch line for spun frame " << frame << "\n" << r.logBytes;
        const HitchLine& hitch = h->second;
        ++spun;
        const std::string& line = r.logLines[static_cast<size_t>(hitch.at)];
        const auto report = std::find_if(reports.begin(), reports.end(),
                                         [&, f = frame](const HitchReport& rep) { return rep.frame == f; });
        ASSERT_NE(report, reports.end()) << line << "\n" << r.logBytes;
        EXPECT_EQ(report->msText, hitch.msText) << line;
    }
    EXPECT_EQ(spun, 2) << r.logBytes;
    ExpectWellFormed(r);
}

// A thousand watched variables that the game changes every frame: about 12,000 lines a second.
TEST(FaultScenario, BurstOfTenThousandLinesASecond) {
    Scenario s("faults_burst");
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string value;
    for (int k = 0; k < 1000; ++k) value += std::string(value.empty() ? "" : ",") + "q" + digits[k / 36] + digits[k % 36];
    s.WriteIni("[General]\nSummarySeconds=600\nWatchCVars=" + value + "\n");
    RunResult r = s.Run("--seconds 5 --engine --engine-manager-at 5 --cvar-churn 1000", 120);
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ExpectWellFormed(r);
    // Per variable, every change follows on from the one before: a lost line breaks the chain.
    std::map<std::string, double> last;
    std::map<std::string, int> changes;
    std::map<std::string, int> perSecond;
    const std::regex first(std::string(kStamp) + R"(watch: (q\w\w) = (\d+))");
    const std::regex changed(std::string(kStamp) + R"(watch: (q\w\w) changed (\d+) -> (\d+))");
    for (const std::string& line : r.logLines) {
        std::smatch m;
        if (std::regex_match(line, m, first)) {
            ASSERT_EQ(last.count(m[2]), 0u) << line;
            last[m[2]] = std::stod(m[3]);
        } else if (std::regex_match(line, m, changed)) {
            ASSERT_EQ(last.count(m[2]), 1u) << line;
            ASSERT_EQ(last[m[2]], std::stod(m[3])) << line;
            last[m[2]] = std::stod(m[4]);
            ++changes[m[2]];
            ++perSecond[m[1].str().substr(0, 8)];
        }
    }
    EXPECT_EQ(last.size(), 1000u);
    // The watch polls every 5th tick and finds all thousand changed each time: the count follows
    // from the ticks the game made, however fast a loaded machine let it run.
    std::smatch calls;
    ASSERT_TRUE(std::regex_search(r.gameOut, calls, std::regex(R"(game: (\d+) engine tick calls)"))) << r.gameOut;
    const long long polls = std::stoll(calls[1]) / 5;
    int fewest = 1 << 30, most = 0;
    for (const auto& [name, n] : changes) fewest = std::min(fewest, n), most = std::max(most, n);
    EXPECT_GE(fewest, polls * 8 / 10 - 3) << polls << " polls";
    EXPECT_LE(most - fewest, 1);
    int busiest = 0;
    for (const auto& [second, n] : perSecond) busiest = std::max(busiest, n);
    std::printf("burst: %d watch lines in the busiest second, %zu variables\n", busiest, last.size());
}

TEST(FaultScenario, LogHeldForReadingByAnotherProcess) {
    Scenario s("faults_log_held");
    s.WriteIni("[General]\nFrameTimeCsv=1\n");
    RunResult r = s.Run("--seconds 3 --long 60:90 --hold-log rw");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_TRUE(GameSaid(r, "game: another process holds Hitchwarden.log for reading (share rw): ready")) << r.gameOut;
    EXPECT_TRUE(GameSaid(r, "game: holder process ended with 0")) << r.gameOut;
    // A viewer that lets writers in does not stop the log.
    EXPECT_EQ(r.IndexOf(std::string(kStamp) + R"(Hitchwarden .* native part starting .*)"), 0) << r.logBytes;
    EXPECT_EQ(r.Matches(std::string(kStamp) + R"(HITCH 9\d\.\d ms \(frame 6[01]\).*)").size(), 1u) << r.logBytes;
    ExpectWellFormed(r);
    ExpectCsvRows(r, 60);
}

// A reader that shuts writers out, or a log path that is a folder: no log, the game runs on, the
// CSV is written all the same.
TEST(FaultScenario, LogThatCannotBeWritten) {
    for (const std::string how : {"held", "folder"}) {
        SCOPED_TRACE(how);
        Scenario s("faults_log_unwritable_" + how);
        s.WriteIni("[General]\nFrameTimeCsv=1\nHitchSampler=1\n");
        if (how == "folder") std::filesystem::create_directory(s.dir() / "Hitchwarden.log");
        RunResult r = s.Run("--seconds 3 --long 60:90" + std::string(how == "held" ? " --hold-log r" : ""));
        ASSERT_TRUE(r.GameFinished()) << r.gameOut;
        EXPECT_TRUE(GameSaid(r, "game: Hitchwarden.dll loaded")) << r.gameOut;
        EXPECT_TRUE(r.logBytes.empty());
        ExpectCsvRows(r, 60);
        if (how == "held") {
            EXPECT_TRUE(GameSaid(r, "game: holder process ended with 0")) << r.gameOut;
        }
    }
}

// A game that sets a locale with a decimal comma: numbers in the log and the CSV keep their '.'.
TEST(FaultScenario, CommaLocaleKeepsNumbersReadable) {
    Scenario s("faults_locale");
    s.WriteIni("[General]\nFrameTimeCsv=1\nHitchMs=40\nSummarySeconds=5\n[CVars]\nr.Extra=0.25\n");
    RunResult r = s.Run("--seconds 7 --long 60:90 --engine --engine-locale German_Germany.1252 --engine-manager-at 5 "
                        "--cvar r.Extra=f:1");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ASSERT_TRUE(GameSaid(r, "decimal point ','")) << r.gameOut;
    EXPECT_EQ(r.Matches(std::string(kStamp) + R"(HITCH 9\d\.\d ms \(frame 6[01]\).*)").size(), 1u) << r.logBytes;
    EXPECT_GE(r.Matches(std::string(kStamp) + R"(---- \d+ s \| \d+ frames \| avg \d+\.\d\d ms .*)").size(), 1u)
        << r.logBytes;
    ExpectCsvRows(r, 300);
    ExpectWellFormed(r);
}

}  // namespace
}  // namespace hw::e2e
