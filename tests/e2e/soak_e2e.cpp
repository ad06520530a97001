// A long run with every feature on: 60 frames a second, a long frame every 2 s, eight threads
// querying the display, a mode change every 5 s, engine settings the game keeps resetting. The
// run's length in seconds comes from HW_SOAK_SECONDS (60 if unset).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "scenario.h"

namespace hw::e2e {
namespace {

constexpr const char* kStamp = R"(\[(\d\d:\d\d:\d\d\.\d\d\d)\] )";

int SoakSeconds() {
    const char* v = std::getenv("HW_SOAK_SECONDS");
    int s = v ? std::atoi(v) : 0;
    return s >= 20 ? s : 60;
}

TEST(SoakScenario, EveryFeatureOnForALongRun) {
    const int seconds = SoakSeconds();
    Scenario s("soak");
    s.WriteIni(
        "[General]\nEnabled=1\nFrameTimeCsv=1\nHitchSampler=1\nHitchMs=40\nSampleAfterMs=20\nSummarySeconds=30\n"
        "WatchCVars=t.Streamline.Reflex.Mode\n"
        "[Fixes]\nDisplayModeCache=1\nRayTracingStutterFix=1\nFrameGenToggleFix=1\nReflexAlwaysOn=1\n"
        "UIGarbageCollectionFix=1\n[CVars]\nr.Extra=0.25\n");
    // A long frame (100 ms) every 120 frames, from frame 240 on.
    std::string longFrames;
    for (int f = 240; f < seconds * 60; f += 120) longFrames += (longFrames.empty() ? "" : ",") + std::to_string(f) + ":100";
    const std::string args =
        "--seconds " + std::to_string(seconds) + " --fps 60 --long " + longFrames +
        " --engine-threads --watchdog-seconds 20 --display-soak --private-bytes-every 5"
        " --engine --engine-manager-at 20"
        " --cvar r.RayTracing.NonBlockingPipelineCreation=i:0 --cvar-reset r.RayTracing.NonBlockingPipelineCreation"
        " --cvar r.RayTracing.NonBlockingPipelineCreation.AcceptMissSuperset=i:0"
        " --cvar r.Streamline.DLSSG.RetainResourcesWhenOff=i:1 --cvar-reset r.Streamline.DLSSG.RetainResourcesWhenOff"
        " --cvar t.Streamline.Reflex.Enable=i:0 --cvar t.Streamline.Reflex.Mode=i:0"
        " --cvar-reset t.Streamline.Reflex.Mode --cvar QVL.JS.GCOnUIClose=i:0 --cvar QVL.JS.FullGCOnLoadingAxis=i:1"
        " --cvar r.Extra=f:1";
    RunResult r = s.Run(args, seconds + 120);

    // No crash, no hang.
    EXPECT_EQ(r.gameOut.find("watchdog"), std::string::npos) << r.gameOut;
    ASSERT_TRUE(r.GameFinished()) << r.gameOut.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 0);

    // Every line well formed: stamped, or an indented line of a block.
    const std::regex stamped(std::string(kStamp) + R"([^\[\r]+.*)");
    ASSERT_FALSE(r.logLines.empty());
    for (size_t i = 0; i < r.logLines.size(); ++i) {
        const std::string& line = r.logLines[i];
        ASSERT_TRUE(std::regex_match(line, stamped) || (line.rfind("    ", 0) == 0 && line.size() > 4))
            << "line " << i << ": " << line;
    }

    // Private bytes flat after warm-up (a sixth of the run).
    const std::regex bytesRe(R"(game: private bytes at (\d+) s \(tick \d+\): (\d+))");
    std::vector<std::pair<int, double>> samples;
    for (auto it = std::sregex_iterator(r.gameOut.begin(), r.gameOut.end(), bytesRe); it != std::sregex_iterator(); ++it)
        samples.emplace_back(std::stoi((*it)[1]), std::stod((*it)[2]));
    std::smatch endBytes;
    ASSERT_TRUE(std::regex_search(r.gameOut, endBytes, std::regex(R"(game: private bytes at the end: (\d+))")));
    ASSERT_GT(samples.size(), 3u);
    double warm = 0;
    int warmAt = 0;
    for (const auto& [at, bytes] : samples)
        if (at >= seconds / 6) {
            warm = bytes;
            warmAt = at;
            break;
        }
    double peak = warm;
    for (const auto& [at, bytes] : samples)
        if (at >= warmAt) peak = std::max(peak, bytes);
    // The last sample of the running loop; the one after it is taken once the loop has ended.
    const double end = samples.back().second;
    const double afterLoop = std::stod(endBytes[1]);
    EXPECT_GT(warm, 0.0);
    EXPECT_LT(end - warm, 1024.0 * 1024.0) << "private bytes grew after warm-up";

    // Every forced long frame has its hitch line and either its report, paired by frame number and
    // of the hitch line's length, or one line saying why it has none.
    std::vector<unsigned long long> forced;
    const std::regex longRe(R"(game: long frame (\d+) of)");
    for (auto it = std::sregex_iterator(r.gameOut.begin(), r.gameOut.end(), longRe); it != std::sregex_iterator(); ++it)
        forced.push_back(std::stoull((*it)[1]));
    const auto hitches = HitchLines(r);
    const auto allReports = HitchReports(r);
    const auto reasons = NoReportLines(r);
    std::smatch calls;
    ASSERT_TRUE(std::regex_search(r.gameOut, calls, std::regex(R"(game: (\d+) engine tick calls)")));
    const unsigned long long ticks = std::stoull(calls[1]);
    // Every long frame the loop reached (a loaded machine runs below 60 frames a second).
    EXPECT_GE(forced.size() + 1, ticks > 240 ? (ticks - 240) / 120 + 1 : 0) << r.gameOut.substr(0, 4000);
    EXPECT_GE(forced.size(), 2u);
    int reported = 0, told = 0;
    for (unsigned long long f : forced) {
        auto h = std::find_if(hitches.begin(), hitches.end(), [&](const auto& x) {
            return (x.first == f || x.first == f + 1) && x.second.ms >= 95.0;
        });
        ASSERT_NE(h, hitches.end()) << "no hitch line for long frame " << f;
        const std::string& line = r.logLines[static_cast<size_t>(h->second.at)];
        const auto rep = std::find_if(allReports.begin(), allReports.end(),
                                      [&](const HitchReport& x) { return x.frame == h->first; });
        const bool why = reasons.count(h->first) > 0;
        EXPECT_TRUE((rep != allReports.end()) != why) << line;
        if (rep != allReports.end()) {
            ++reported;
            EXPECT_EQ(rep->msText, h->second.msText) << line;
        }
        told += why;
    }
    // A 100 ms frame sampled from 20 ms is nearly always seen running; the log says why when not.
    EXPECT_GE(reported, static_cast<int>(forced.size()) / 2) << r.logBytes.substr(0, 4000);
    std::vector<int> reports;
    for (const HitchReport& rep : allReports) reports.push_back(rep.at);

    // One CSV row per measured frame, numbered without a gap.
    ASSERT_GT(r.csvLines.size(), 2u);
    const std::regex rowRe(R"((\d+),\d+\.\d{3},\d+\.\d{3})");
    unsigned long long expect = 0;
    for (size_t i = 1; i < r.csvLines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.csvLines[i], m, rowRe)) << "row " << i << ": " << r.csvLines[i];
        const unsigned long long frame = std::stoull(m[1]);
        if (i > 1) {
            ASSERT_EQ(frame, expect) << "row " << i;
        }
        expect = frame + 1;
    }
    EXPECT_EQ(r.csvLines.size() - 1, ticks - 1) << "CSV rows against engine ticks";

    // The display callers and the mode changes ran all along.
    std::smatch display;
    ASSERT_TRUE(std::regex_search(r.gameOut, display,
                                  std::regex(R"(game: display soak calls (\d+), failures (\d+), mode changes (\d+), failed changes (\d+), changer ran (\d+\.\d) s)")));
    EXPECT_GT(std::stoll(display[1]), seconds * 100LL);
    EXPECT_EQ(display[2], "0");
    // One change per 5 s of the changer's own running time, which a loaded machine stretches.
    EXPECT_GE(std::stoi(display[3]), static_cast<int>(std::stod(display[5]) / 5.0) - 1) << display[0];
    EXPECT_GE(std::stoi(display[3]), 1);
    EXPECT_EQ(display[4], "0");

    std::printf("soak: %d s, %llu engine ticks, %zu CSV rows, %zu log lines, %zu hitch lines, %zu long frames, "
                "%d reported, %d told why not, %zu reports, private bytes at warm-up (%d s) %.0f, peak %.0f, "
                "end %.0f (growth %+.0f, after the loop %.0f), display calls %s, mode changes %s\n",
                seconds, ticks, r.csvLines.size() - 1, r.logLines.size(), hitches.size(), forced.size(), reported,
                told, reports.size(), warmAt, warm, peak, end, end - warm, afterLoop, display[1].str().c_str(), display[3].str().c_str());
}

}  // namespace
}  // namespace hw::e2e
