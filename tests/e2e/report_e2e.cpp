// The frame-time report tool (the Windows exe, under Wine) on the real CSV and log of a real run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "scenario.h"

namespace hw::e2e {
namespace {

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ReportUnderWine, PageOfARealRunWithHitchReports) {
    Scenario s("report_of_a_run");
    s.WriteIni("[General]\nFrameTimeCsv=1\nHitchSampler=1\nHitchMs=40\nSampleAfterMs=20\n");
    RunResult r = s.Run("--seconds 5 --engine-threads --hitch-spin 100:90,200:70");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ASSERT_GT(r.csvLines.size(), 100u) << r.csvBytes.substr(0, 200);

    std::string exe = (WinBuildDir() / "hitchwarden-report.exe").string();
    std::string cmd = "cd '" + s.dir().string() + "' && timeout -k 5 120 wine '" + exe +
                      "' frametimes.csv --log Hitchwarden.log -o report.html > report.out 2>&1";
    int raw = std::system(cmd.c_str());
    std::string out = ReadText(s.dir() / "report.out");
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << out;

    // What the tool counted agrees with the files themselves.
    std::size_t rows = r.csvLines.size() - 1, over50 = 0;
    for (std::size_t i = 1; i < r.csvLines.size(); ++i)
        over50 += std::stod(r.csvLines[i].substr(r.csvLines[i].rfind(',') + 1)) >= 50.0;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\n  frames +(\d+)\r?\n)"))) << out;
    EXPECT_EQ(std::stoul(m[1]), rows);
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\n  frames >= 50 ms +(\d+) )"))) << out;
    EXPECT_EQ(std::stoul(m[1]), over50);
    EXPECT_GE(over50, 2u);
    std::size_t hitches = r.Matches(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] HITCH .*)").size();
    std::size_t reports = 0;
    for (const std::string& line : r.logLines) reports += line.rfind("    where the time went in the ", 0) == 0;
    EXPECT_GE(reports, 2u) << r.logBytes;
    // Each report goes to a hitch line or is listed on its own; the spun frames have theirs.
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"((\d+) hitch line\(s\) in Hitchwarden.log, (\d+) with a report)")))
        << out;
    EXPECT_EQ(std::stoul(m[1]), hitches);
    std::size_t withReport = std::stoul(m[2]), orphans = 0;
    EXPECT_GE(withReport, 2u) << out;
    if (std::regex_search(out, m, std::regex(R"((\d+) hitch report\(s\) without a hitch line)"))) orphans = std::stoul(m[1]);
    EXPECT_EQ(withReport + orphans, reports) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;

    std::string page = ReadText(s.dir() / "report.html");
    EXPECT_NE(page.find("where the time went in the "), std::string::npos);
    EXPECT_NE(page.find("</html>"), std::string::npos);

    // Started without arguments in the game's folder (as a double-click there would): it finds the
    // CSV and the log beside it and writes the page beside them. The same run saved back by an editor
    // (a byte-order mark, CRLF, no line end at the end) serves as a baseline: no figure changes.
    std::string saved = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < r.csvLines.size(); ++i) saved += r.csvLines[i] + (i + 1 < r.csvLines.size() ? "\r\n" : "");
    std::filesystem::create_directories(s.dir() / "before");
    std::ofstream(s.dir() / "before" / "saved.csv", std::ios::binary) << saved;
    std::filesystem::remove(s.dir() / "report.html");
    cmd = "cd '" + s.dir().string() + "' && timeout -k 5 120 wine '" + exe + "' < /dev/null > bare.out 2>&1";
    raw = std::system(cmd.c_str());
    out = ReadText(s.dir() / "bare.out");
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << out;
    EXPECT_NE(out.find("frametimes.csv"), std::string::npos) << out;
    EXPECT_NE(out.find("Hitchwarden.log (found next to the CSV), "), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(s.dir() / "report.html")) << out;

    cmd = "cd '" + s.dir().string() + "' && timeout -k 5 120 wine '" + exe +
          "' frametimes.csv --baseline before/saved.csv -o compared.html < /dev/null > compared.out 2>&1";
    raw = std::system(cmd.c_str());
    out = ReadText(s.dir() / "compared.out");
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << out;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\n  average fps +(\S+ fps) +(\S+ fps) +no change\r?\n)"))) << out;
    EXPECT_EQ(m[1], m[2]);
    EXPECT_EQ(out.find("better"), std::string::npos) << out;
    EXPECT_EQ(out.find("worse"), std::string::npos) << out;
}

// A run ended while a frame was frozen: the tool (under Wine) tells the freeze report the real log
// holds and the frame the game was ended in, in its window and on the page, with the numbers the
// files themselves give.
TEST(ReportUnderWine, AFreezeAndTheFrameTheGameWasEndedIn) {
    Scenario s("report_of_a_freeze");
    s.WriteIni("[General]\nFrameTimeCsv=1\nHitchSampler=1\n");
    RunResult r = s.Run("--seconds 30 --engine-threads --watchdog-seconds 20 --hitch-spin 200:8000 "
                        "--terminate-during 200:6000");
    ASSERT_NE(r.gameOut.find("game: terminated"), std::string::npos) << r.gameOut;
    const auto freezes = r.Matches(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] STILL RUNNING (\d+\.\d) s \(frame (\d+)\))");
    ASSERT_EQ(freezes.size(), 1u) << r.logBytes;
    const std::string seconds = freezes[0][1], frame = freezes[0][2];
    // The frame the game was in: after the last the CSV or a hitch line records, or the frozen one.
    unsigned long long ended = std::stoull(frame);
    for (std::size_t i = 1; i < r.csvLines.size(); ++i)
        if (!r.csvLines[i].empty() && std::isdigit(static_cast<unsigned char>(r.csvLines[i][0])) &&
            r.csvLines[i].find(',') != std::string::npos)
            ended = std::max(ended, std::stoull(r.csvLines[i]) + 1);
    for (const auto& hitch : r.Matches(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] HITCH .* \(frame (\d+)\).*)"))
        ended = std::max(ended, std::stoull(hitch[1]) + 1);

    std::string exe = (WinBuildDir() / "hitchwarden-report.exe").string();
    std::string cmd = "cd '" + s.dir().string() + "' && timeout -k 5 120 wine '" + exe +
                      "' frametimes.csv --drop-partial-row -o report.html < /dev/null > report.out 2>&1";
    int raw = std::system(cmd.c_str());
    std::string out = ReadText(s.dir() / "report.out");
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << out;
    EXPECT_NE(out.find("  1 freeze report(s) (STILL RUNNING):"), std::string::npos) << out;
    EXPECT_NE(out.find("    frame " + frame + " still running after " + seconds + " s (log line "), std::string::npos)
        << out;
    const std::string endedText = "the game was ended or crashed during frame " + std::to_string(ended);
    EXPECT_NE(out.find("  " + endedText + " (the log does not end with \"game exiting\")"), std::string::npos) << out;

    std::string page = ReadText(s.dir() / "report.html");
    EXPECT_NE(page.find("<b>frame " + frame + "</b> still running after " + seconds + " s"), std::string::npos);
    EXPECT_NE(page.find(endedText), std::string::npos);
}

}  // namespace
}  // namespace hw::e2e
