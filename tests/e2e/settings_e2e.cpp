// Engine settings under Wine: the plan, discovery in the stand-in game's own code, enforcement
// through the game's setter functions and the watch, seen in the real log and in the stand-in
// engine's own record of its variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "scenario.h"

namespace hw::e2e {
namespace {

constexpr const char* kStamp = R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )";

// Messages of the log (stamps removed) that begin with one of the prefixes.
std::vector<std::string> Messages(const RunResult& r, const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const std::string& line : r.logLines) {
        if (line.size() < 15) continue;
        std::string m = line.substr(15);
        for (const std::string& p : prefixes)
            if (m.starts_with(p)) {
                out.push_back(m);
                break;
            }
    }
    return out;
}

int Count(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<int>(std::count(v.begin(), v.end(), s));
}

bool GameSaid(const RunResult& r, const std::string& line) {
    std::string out = r.gameOut;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

std::string Record(const std::string& name, const std::string& type, const std::string& value, int intWrites,
                   int floatWrites, int refused = 0) {
    return "game: cvar " + name + " " + type + " " + value + " (int writes " + std::to_string(intWrites) +
           ", float writes " + std::to_string(floatWrites) + ", refused " + std::to_string(refused) +
           ", bad arguments 0)";
}

TEST(SettingsE2E, PlanDiscoveryEnforcementAndWatchReachTheEngine) {
    Scenario s("settings_full");
    s.WriteIni(
        "[General]\nWatchCVars=r.Watched, r.Nope,,r.Watched\n"
        "[Fixes]\nStreamingPools=1\nRenderTargetPool=1\n"
        "[CVars]\n; tuning\nr.Extra=0.25\nr.Bad=1,5\nr.NoEquals\nbad name=1\nr.Word=On\n"
        // A file without a byte-order mark is read in the ANSI code page: two characters, two '?'.
        "r.Caf\xc3\xa9=1\n");
    std::filesystem::create_directories(s.dir() / "appdata/ProjectQVL/Saved/Config/Windows");
    s.WriteFile("appdata/ProjectQVL/Saved/Config/Windows/GameUserSettings.ini", "[QVLQuickVerify]\r\nVRAMGB=16\r\n");
    RunResult r = s.Run(
        "--seconds 7 --engine --engine-manager-at 30 --engine-localappdata appdata "
        "--cvar r.RayTracing.NonBlockingPipelineCreation=i:0 "
        "--cvar r.Streamline.DLSSG.RetainResourcesWhenOff=i:1 "
        "--cvar t.Streamline.Reflex.Enable=i:0 --cvar t.Streamline.Reflex.Mode=i:0 "
        "--cvar-game-sets t.Streamline.Reflex.Enable=150:1 --cvar-game-sets t.Streamline.Reflex.Mode=150:1 "
        "--cvar-game-sets t.Streamline.Reflex.Enable=250:0 "
        "--cvar QVL.JS.GCOnUIClose=i:0 --cvar-reset QVL.JS.GCOnUIClose "
        "--cvar QVL.JS.FullGCOnLoadingAxis=i:0 --cvar-refuse QVL.JS.FullGCOnLoadingAxis "
        "--cvar r.Streaming.PoolSize=i:4096 --cvar r.RenderTargetPoolMin=i:500 "
        "--cvar r.Extra=f:1 --cvar r.Word=i:0 "
        "--cvar r.Watched=f:0 --cvar-game-sets r.Watched=100:2.5");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ASSERT_TRUE(GameSaid(r, "game: tick 250 sets t.Streamline.Reflex.Enable to 0")) << r.gameOut;

    const std::vector<std::string> start = Messages(r, {"settings: [CVars]", "settings: VRAM", "settings: console"});
    ASSERT_EQ(start.size(), 5u) << r.logBytes;
    EXPECT_EQ(start[0], "settings: [CVars] line \"r.Bad=1,5\" skipped: the value is not a number or true/false");
    EXPECT_EQ(start[1], "settings: [CVars] line \"r.NoEquals\" skipped: no '=' in it");
    EXPECT_EQ(start[2], "settings: [CVars] line \"bad name=1\" skipped: that is not a setting name");
    EXPECT_EQ(start[3], "settings: VRAM 16 GB, 12 engine settings planned");
    EXPECT_TRUE(std::regex_match(start[4], std::regex(R"(settings: console manager found \(18 of 21 sites agree\), )"
                                                      R"(int setter found, float setter found, scan \d+ ms)")))
        << start[4];
    EXPECT_EQ(r.IndexOf(std::string(kStamp) + "settings: this game build doesn't match.*"), -1);

    const std::vector<std::string> log = Messages(r, {"settings: ", "watch: "});
    const std::string reflex = "NVIDIA Reflex stays on when frame generation is off";
    for (const std::string& line : std::vector<std::string>{
             "settings: r.RayTracing.NonBlockingPipelineCreation 0 -> 1 (ray tracing pipeline builds in the background)",
             "settings: r.RayTracing.NonBlockingPipelineCreation.AcceptMissSuperset does not exist in this build, skipped",
             "settings: r.Streamline.DLSSG.RetainResourcesWhenOff already 1 (target 1), left as is",
             "settings: t.Streamline.Reflex.Enable is 0; kept at 1 once the game sets it there itself (" + reflex + ")",
             "settings: t.Streamline.Reflex.Mode is 0; kept at 1 once the game sets it there itself (Reflex low latency "
             "mode)",
             "settings: the game set t.Streamline.Reflex.Enable to 1, kept there from now on (" + reflex + ")",
             "settings: the game set t.Streamline.Reflex.Mode to 1, kept there from now on (Reflex low latency mode)",
             "settings: game set t.Streamline.Reflex.Enable to 0, put back 1 (1 times)",
             "settings: QVL.JS.GCOnUIClose 0 -> 1 (incremental instead of full JavaScript GC when a menu closes)",
             "settings: the game keeps changing QVL.JS.GCOnUIClose, no longer enforced",
             "settings: QVL.JS.FullGCOnLoadingAxis 0 -> 0 (JavaScript GC only when a loading screen lifts, not when "
             "an autosave starts)  NOT APPLIED",
             "settings: the game keeps changing QVL.JS.FullGCOnLoadingAxis, no longer enforced",
             "settings: r.Streaming.PoolSize already 4096 (target 3072), left as is",
             "settings: r.RenderTargetPoolMin 500 -> 1500 (keep unused render targets)",
             "settings: r.Extra 1 -> 0.25 (from [CVars])",
             "settings: r.Word 0 -> 1 (from [CVars])",
             "watch: r.Nope does not exist",
             "settings: r.Caf?? does not exist in this build, skipped",
         })
        EXPECT_EQ(Count(log, line), 1) << line << "\n" << r.logBytes;
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(Count(log, "settings: game set QVL.JS.GCOnUIClose to 0, put back 1 (" + std::to_string(i) + " times)"), 1);
        EXPECT_EQ(
            Count(log, "settings: game set QVL.JS.FullGCOnLoadingAxis to 0, put back 0 (" + std::to_string(i) + " times)"),
            1);
    }
    // Listed twice, watched twice; the waiting line comes before the adoption, the put-back after it.
    EXPECT_EQ(Count(log, "watch: r.Watched = 0"), 2);
    EXPECT_EQ(Count(log, "watch: r.Watched changed 0 -> 2.5"), 2);
    auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
    EXPECT_LT(at("settings: t.Streamline.Reflex.Enable is 0; kept at 1 once the game sets it there itself (" + reflex + ")"),
              at("settings: the game set t.Streamline.Reflex.Enable to 1, kept there from now on (" + reflex + ")"));
    EXPECT_LT(at("settings: the game set t.Streamline.Reflex.Enable to 1, kept there from now on (" + reflex + ")"),
              at("settings: game set t.Streamline.Reflex.Enable to 0, put back 1 (1 times)"));
    EXPECT_LT(at("watch: r.Watched = 0"), at("watch: r.Watched changed 0 -> 2.5"));

    // The engine's own record: the writes went through its setters with the right types and values.
    for (const std::string& line : std::vector<std::string>{
             Record("r.RayTracing.NonBlockingPipelineCreation", "int", "1", 1, 0),
             Record("r.Streamline.DLSSG.RetainResourcesWhenOff", "int", "1", 0, 0),
             Record("t.Streamline.Reflex.Enable", "int", "1", 1, 0),
             Record("t.Streamline.Reflex.Mode", "int", "1", 0, 0),
             Record("QVL.JS.GCOnUIClose", "int", "0", 21, 0),
             Record("QVL.JS.FullGCOnLoadingAxis", "int", "0", 21, 0, 21),
             Record("r.Streaming.PoolSize", "int", "4096", 0, 0),
             Record("r.RenderTargetPoolMin", "int", "1500", 1, 0),
             Record("r.Extra", "float", "0.25", 0, 1),
             Record("r.Word", "int", "1", 1, 0),
             Record("r.Watched", "float", "2.5", 0, 0),
         })
        EXPECT_TRUE(GameSaid(r, line)) << line << "\n" << r.gameOut;
}

TEST(SettingsE2E, WatchRunsWithTheFixesOff) {
    Scenario s("settings_watch_only");
    // The second name is too long for the 4096-character buffer: it is cut, and the engine has no
    // variable of the cut name.
    s.WriteIni("[General]\nEnabled=0\nWatchCVars=r.Watched," + std::string("r.Long") + std::string(4200, 'x') + "\n");
    RunResult r = s.Run(
        "--seconds 3 --engine --engine-manager-at 20 --cvar r.RayTracing.NonBlockingPipelineCreation=i:0 "
        "--cvar r.Watched=i:3 --cvar-game-sets r.Watched=60:7");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_EQ(r.IndexOf(std::string(kStamp) + R"(Hitchwarden 1\.1\.2 native part starting \(fixes OFF, measure only\))"), 0);
    std::vector<std::string> log = Messages(r, {"settings: ", "watch: "});
    ASSERT_EQ(log.size(), 4u) << r.logBytes;
    EXPECT_TRUE(log[0].starts_with("settings: console manager found (18 of 21 sites agree), int setter found, float "
                                   "setter found, scan "));
    EXPECT_EQ(log[1], "watch: r.Watched = 3");
    // The cut name, logged within the 1023 bytes of one message.
    EXPECT_EQ(log[2], ("watch: r.Long" + std::string(4095 - 16, 'x')).substr(0, 1023));
    EXPECT_EQ(log[3], "watch: r.Watched changed 3 -> 7");
    EXPECT_TRUE(GameSaid(r, Record("r.RayTracing.NonBlockingPipelineCreation", "int", "0", 0, 0))) << r.gameOut;
}

TEST(SettingsE2E, BuildWithoutSetterMatchIsLeftAlone) {
    Scenario s("settings_mismatch");
    // A [CVars] section larger than the reader's 32768-character buffer: cut, its cut line unused.
    std::string ini = "[General]\nWatchCVars=r.Watched\n[CVars]\nr.Extra=0.25\n";
    for (int i = 0; ini.size() < 40000; ++i) ini += "r.Setting" + std::to_string(i) + "=1234567\n";
    s.WriteIni(ini);
    RunResult r = s.Run(
        "--seconds 2 --engine --engine-manager-at 5 --engine-break-int-setter --engine-localappdata +long "
        "--engine-locale German_Germany.1252 "
        "--cvar r.RayTracing.NonBlockingPipelineCreation=i:0 --cvar r.Watched=f:1 --cvar-game-sets r.Watched=40:2");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    std::vector<std::string> log = Messages(r, {"settings: ", "watch: "});
    ASSERT_EQ(log.size(), 4u) << r.logBytes;
    std::smatch cut;
    ASSERT_TRUE(std::regex_match(log[0], cut, std::regex(R"(settings: \[CVars\] does not fit in 32768 characters; )"
                                                         R"re(lines from "(r\.Set[^"]*)" on were not read)re")))
        << log[0];
    // The reader fills 32766 characters; the cut line's text ends there. Every whole line before it
    // is planned, and only those.
    const size_t cutStart = 32766 - cut[1].str().size();
    size_t whole = 0, used = std::string("r.Extra=0.25").size() + 1;
    while (used + ("r.Setting" + std::to_string(whole) + "=1234567").size() + 1 <= cutStart)
        used += ("r.Setting" + std::to_string(whole++) + "=1234567").size() + 1;
    EXPECT_EQ(used, cutStart);
    std::smatch planned;
    ASSERT_TRUE(std::regex_match(log[1], planned, std::regex(R"(settings: VRAM 0 GB, (\d+) engine settings planned)")));
    // LOCALAPPDATA too long to read: no game file is read, the video memory is 0. The game runs in
    // a locale whose decimal mark is a comma; 0.25 is read all the same.
    EXPECT_NE(r.gameOut.find("decimal point ','"), std::string::npos) << r.gameOut;
    EXPECT_EQ(std::stoul(planned[1]), 8 + whole);  // the fixes, 0.25 and the whole lines
    EXPECT_GT(whole, 1000u);
    log.erase(log.begin());
    EXPECT_TRUE(std::regex_match(log[1], std::regex(R"(settings: console manager found \(18 of 21 sites agree\), )"
                                                    R"(int setter NOT FOUND, float setter found, scan \d+ ms)")))
        << log[1];
    EXPECT_EQ(log[2], "settings: this game build doesn't match; engine settings are left alone");
    EXPECT_TRUE(GameSaid(r, Record("r.RayTracing.NonBlockingPipelineCreation", "int", "0", 0, 0))) << r.gameOut;
    EXPECT_TRUE(GameSaid(r, Record("r.Watched", "float", "2", 0, 0))) << r.gameOut;
    EXPECT_TRUE(GameSaid(r, "game: tick 40 sets r.Watched to 2")) << r.gameOut;
}

// A [CVars] line for a variable that a fix also sets, or two lines for one variable: one entry per
// variable, so the mod never takes its own write for the game's and fights itself.
TEST(SettingsE2E, OneEntryPerVariableAndNoFightWithItself) {
    Scenario s("settings_one_entry");
    s.WriteIni(
        "[Fixes]\nStreamingPools=1\nDisplayModeCache=yes\n"
        "[CVars]\nr.Streaming.PoolSize=2000\nt.Streamline.Reflex.Mode=1\nr.Twice=1\nR.TWICE=2\n");
    std::filesystem::create_directories(s.dir() / "appdata/ProjectQVL/Saved/Config/Windows");
    s.WriteFile("appdata/ProjectQVL/Saved/Config/Windows/GameUserSettings.ini", "[QVLQuickVerify]\r\nVRAMGB=16\r\n");
    RunResult r = s.Run(
        "--seconds 5 --engine --engine-manager-at 20 --engine-localappdata appdata "
        "--cvar r.Streaming.PoolSize=i:1024 --cvar t.Streamline.Reflex.Mode=i:0 --cvar t.Streamline.Reflex.Enable=i:0 "
        "--cvar r.Twice=i:0");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    const std::vector<std::string> log = Messages(r, {"settings", "display: ", "watch: "});
    for (const std::string& line : std::vector<std::string>{
             "settings file: [Fixes] DisplayModeCache = \"yes\" is not a whole number and reads as 0: using 0 (off)",
             "display: mode cache off ([Fixes] DisplayModeCache=0), display API timing on",
             "settings file: [CVars] sets r.Streaming.PoolSize (also set by [Fixes] StreamingPools, to at least 3072): "
             "using the [CVars] line, \"r.Streaming.PoolSize=2000\"",
             "settings file: [CVars] sets t.Streamline.Reflex.Mode (also set by [Fixes] ReflexAlwaysOn, to 1): using the "
             "[CVars] line, \"t.Streamline.Reflex.Mode=1\"",
             "settings file: [CVars] sets R.TWICE in 2 lines: using the last line, \"R.TWICE=2\"",
             "settings: VRAM 16 GB, 9 engine settings planned",
             "settings: r.Streaming.PoolSize 1024 -> 2000 (from [CVars])",
             "settings: t.Streamline.Reflex.Mode 0 -> 1 (from [CVars])",
             "settings: R.TWICE 0 -> 2 (from [CVars])",
         })
        EXPECT_EQ(Count(log, line), 1) << line << "\n" << r.logBytes;
    // No put-back, no give-up, and the mod's own write never told as the game's.
    for (const std::string& line : log) {
        EXPECT_FALSE(line.starts_with("settings: game set ")) << line;
        EXPECT_FALSE(line.starts_with("settings: the game ")) << line;
    }
    // The engine's own record: one write each, the [CVars] values.
    for (const std::string& line : std::vector<std::string>{
             Record("r.Streaming.PoolSize", "int", "2000", 1, 0),
             Record("t.Streamline.Reflex.Mode", "int", "1", 1, 0),
             Record("t.Streamline.Reflex.Enable", "int", "0", 0, 0),
             Record("r.Twice", "int", "2", 1, 0),
         })
        EXPECT_TRUE(GameSaid(r, line)) << line << "\n" << r.gameOut;
}

// Mistakes that were silent: a section appended again, a key given twice, a switch that is neither 0
// nor 1, and [CVars] lines while the fixes are off, which are read and told though not set.
TEST(SettingsE2E, SettingsMistakesWithTheFixesOffAreTold) {
    Scenario s("settings_mistakes_off");
    s.WriteIni(
        "[General]\nEnabled=0\nHitchMs=50\nhitchms=60\n[Fixes]\nStreamingPools=2\n"
        "[CVars]\nr.A=1\nr.Bad=1,5\n[General]\nHitchSampler=1\n");
    RunResult r = s.Run("--seconds 2 --long 30:55 --engine --engine-manager-at 5 --cvar r.A=i:0");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    const std::vector<std::string> log = Messages(r, {"settings", "display: "});
    const std::vector<std::string> expected = {
        "settings file: [General] HitchMs is given 2 times: the first, \"50\", is used and the others are ignored",
        "settings file: [Fixes] StreamingPools = \"2\" is not 0 or 1: using 2 (on), but no fix is applied while "
        "[General] Enabled is 0",
        "settings file: [General] is given again further down: that block is ignored (only the first [General] is "
        "read; move its lines up there)",
        "display: mode cache off (measure only), display API timing on",
        "settings: [CVars] line \"r.Bad=1,5\" skipped: the value is not a number or true/false",
        "settings file: [CVars] holds 1 engine settings; none is set while [General] Enabled is 0",
    };
    EXPECT_EQ(log, expected) << r.logBytes;
    // What is read is unchanged: the first HitchMs, no sampler, nothing written.
    EXPECT_EQ(r.IndexOf(".*hitch sampler on.*"), -1) << r.logBytes;
    EXPECT_EQ(r.Matches(std::string(kStamp) + R"(HITCH \d+\.\d ms \(frame 30\).*)").size(), 1u) << r.logBytes;
    EXPECT_TRUE(GameSaid(r, Record("r.A", "int", "0", 0, 0))) << r.gameOut;
}

}  // namespace
}  // namespace hw::e2e
