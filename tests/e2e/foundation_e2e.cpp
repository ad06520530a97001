// Start-up, settings, log and frame timing, seen through the real log of the real DLL under Wine.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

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

std::map<unsigned long long, double> Hitches(const RunResult& r) {
    std::map<unsigned long long, double> out;
    for (const auto& m : r.Matches(std::string(kStamp) + R"(HITCH (\d+\.\d) ms \(frame (\d+)\))"))
        out[std::stoull(m[3])] = std::stod(m[2]);
    return out;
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

    auto hitches = Hitches(r);
    ASSERT_TRUE(hitches.count(60)) << r.logBytes;
    ASSERT_TRUE(hitches.count(150)) << r.logBytes;
    EXPECT_NEAR(hitches[60], 90.0, 20.0);
    EXPECT_GE(hitches[60], 89.5);
    EXPECT_NEAR(hitches[150], 130.0, 20.0);
    EXPECT_GE(hitches[150], 129.5);
    // Every line is CRLF-terminated: the log is a text-mode stream.
    EXPECT_EQ(r.logBytes.substr(r.logBytes.size() - 2), "\r\n");
}

}  // namespace
}  // namespace hw::e2e
