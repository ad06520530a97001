/*
 * Checks how the settings file becomes a plan of engine variables to enforce, from trimming and
 * parsing one [CVars] line up to the finished plan and its log. The plan tests write a settings
 * file, and where needed the game's own file with the video memory size, into a scratch directory,
 * build the plan and compare its entries in order together with the logged lines. The order
 * matters because [CVars] entries follow those of the built-in fixes and replace them when both
 * name the same variable. One test goes on to enforce the plan against the fake engine.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/perf_clock.h"
#include "platform/text.h"
#include "settings/cvars_line.h"
#include "settings/enforce.h"
#include "settings/plan.h"
#include "settings/settings_schema.h"
#include "settings/settings_state.h"
#include "settings_fake_engine.h"
#include "test_support.h"

namespace hw {
namespace {

using test::FlushToStrings;
using test::ScratchDir;

// Log lines without their stamps.
std::vector<std::string> Messages(const std::string& log) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t nl = log.find('\n', pos);
        std::string line = log.substr(pos, nl - pos);
        // A stamp takes 15 characters. A line no longer than that is kept whole, so that an
        // unexpected short line shows up in a comparison instead of vanishing.
        out.push_back(line.size() > 15 ? line.substr(15) : line);
        pos = nl == std::string::npos ? log.size() : nl + 1;
    }
    return out;
}

// Blanks inside the text stay, and text made up of blanks alone becomes empty.
TEST(SettingsTrim, RemovesOnlyTheFourBlanksAtTheEnds) {
    EXPECT_EQ(TrimWhitespace(u" \t\r\n a b \n\r\t "), u"a b");
    EXPECT_EQ(TrimWhitespace(u" \t\r\n"), u"");
    EXPECT_EQ(TrimWhitespace(u""), u"");
    EXPECT_EQ(TrimWhitespace(u"\va\v"), u"\va\v");  // vertical tab is not one of them
}

// One input line for ParseCVarsLine() with its outcome. The name and value columns are compared
// only when ok is set, the error only when it is not.
struct LineCase {
    const char16_t* line;
    bool ok;
    const char* name;  // expected name when ok
    double value;
    // Set by a decimal point in the number, not by its value: 1.0 and 1.5e1 are floats, while 1e3
    // is the integer 1000. The words for on and off give integers.
    bool isFloat;
    const char* error;  // expected error when not ok ("" for silent skips)
};

// The parser's exact wording, which the planner also puts into its log lines for skipped entries.
constexpr const char* kNoEq = "no '=' in it";
constexpr const char* kBadName = "that is not a setting name";
constexpr const char* kBadValue = "the value is not a number or true/false";

// The rows fix the order of the parsing steps. The comment is cut first, then the line is split at
// its first '=', so "a=b" is a bad value and not a bad name. Quotes are taken off the value but
// are not allowed round the name. The whole value must be one finite number or a known word in any
// letter case, so 1e999 is refused instead of becoming infinity.
const LineCase kLines[] = {
    {u"r.Foo=3 ; three", true, "r.Foo", 3, false, ""},
    {u"r.Foo = \"0.5\"", true, "r.Foo", 0.5, true, ""},
    {u"r.Foo=1.0", true, "r.Foo", 1, true, ""},
    {u"r.Foo=2.0 # inline", true, "r.Foo", 2, true, ""},
    {u"  r.Foo\t=\t7  ", true, "r.Foo", 7, false, ""},
    {u"r.Foo=1e3", true, "r.Foo", 1000, false, ""},
    {u"r.Foo=1.5e1", true, "r.Foo", 15, true, ""},
    {u"r.Foo=2.5e-1", true, "r.Foo", 0.25, true, ""},
    {u"r.Foo=-4", true, "r.Foo", -4, false, ""},
    {u"r.Foo=ON", true, "r.Foo", 1, false, ""},
    {u"r.Foo=oN", true, "r.Foo", 1, false, ""},
    {u"r.Foo=True", true, "r.Foo", 1, false, ""},
    {u"r.Foo=YES", true, "r.Foo", 1, false, ""},
    {u"r.Foo=off", true, "r.Foo", 0, false, ""},
    {u"r.Foo=FALSE", true, "r.Foo", 0, false, ""},
    {u"r.Foo=\"No\"", true, "r.Foo", 0, false, ""},
    {u"r.Foo=a=b", false, "", 0, false, kBadValue},
    {u"r.Foo=1,5", false, "", 0, false, kBadValue},
    {u"r.Foo=inf", false, "", 0, false, kBadValue},
    {u"r.Foo=-INF", false, "", 0, false, kBadValue},
    {u"r.Foo=nan", false, "", 0, false, kBadValue},
    {u"r.Foo=1e999", false, "", 0, false, kBadValue},
    {u"r.Foo=", false, "", 0, false, kBadValue},
    {u"r.Foo=\"\"", false, "", 0, false, kBadValue},
    {u"r.Foo=\"0.5;\"", false, "", 0, false, kBadValue},  // the comment cut also cuts the quote
    {u"r.Foo=3 apples", false, "", 0, false, kBadValue},
    // One character after the number is as wrong as many.
    {u"r.Foo=3x", false, "", 0, false, kBadValue},
    {u"r.Foo=0.5f", false, "", 0, false, kBadValue},
    {u"r.Foo=1e", false, "", 0, false, kBadValue},
    {u"r.Foo=-", false, "", 0, false, kBadValue},
    {u"r.Foo=\"3x\"", false, "", 0, false, kBadValue},
    {u"r.Foo=enabled", false, "", 0, false, kBadValue},
    {u"r.Foo", false, "", 0, false, kNoEq},
    {u"=1", false, "", 0, false, kBadName},
    {u"  = 1", false, "", 0, false, kBadName},
    {u"r Foo=1", false, "", 0, false, kBadName},
    {u"r\tFoo=1", false, "", 0, false, kBadName},
    {u"\"r.Foo\"=1", false, "", 0, false, kBadName},
    {u"; r.Foo=1", false, "", 0, false, ""},
    {u"  # r.Foo=1", false, "", 0, false, ""},
    {u"", false, "", 0, false, ""},
    {u" \t\r\n", false, "", 0, false, ""},
};

TEST(SettingsCVarsLine, TableOfLinesAndOutcomes) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(Utf16ToUtf8(c.line));
        ParsedCVar r;
        // Starts out non-empty so that the silently skipped lines prove that the parser clears the
        // error: they expect "".
        std::string error = "stale";
        ASSERT_EQ(ParseCVarsLine(c.line, r, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(Utf16ToUtf8(r.name), c.name);
            EXPECT_EQ(r.value, c.value);
            EXPECT_EQ(r.isFloat, c.isFloat);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

// Parsing that followed the locale would stop at the point in 0.5 and accept 1,5 as one and a
// half. Both must come out the same under a decimal comma.
TEST(SettingsCVarsLine, NumbersIgnoreTheUsersLocale) {
    // A locale whose decimal mark is a comma, where one is installed.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
    // Copied because a later setlocale() call may overwrite the string it returned.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    bool set = false;
    for (const char* n : names)
        if (std::setlocale(LC_ALL, n)) {
            set = true;
            break;
        }
    if (!set) GTEST_SKIP() << "no locale with a decimal comma installed";
    ParsedCVar r;
    std::string error;
    // These checks are EXPECT and not ASSERT, so that a failure still reaches the line that
    // restores the locale for the tests that follow.
    EXPECT_TRUE(ParseCVarsLine(u"r.Foo=0.5", r, error));
    EXPECT_EQ(r.value, 0.5);
    EXPECT_FALSE(ParseCVarsLine(u"r.Foo=1,5", r, error));
    std::setlocale(LC_ALL, saved.c_str());
}

// The rows sit on both sides of each step. The streaming pool steps up at 10, 14 and 20 GB, the
// render target pool at 10 and 16 GB, so 15 GB gives 3072 and 800 but 16 GB gives 3072 and 1500.
// Below 10 GB, negative sizes included, both targets are 0, for which the planner adds no entry.
TEST(SettingsVram, PoolTargetsByRecordedMemory) {
    struct Case {
        int vram, pool, rt;
    } cases[] = {{0, 0, 0},      {-20, 0, 0},     {9, 0, 0},       {10, 2048, 800}, {13, 2048, 800},
                 {14, 3072, 800}, {15, 3072, 800}, {16, 3072, 1500}, {19, 3072, 1500}, {20, 4096, 1500},
                 {1000, 4096, 1500}};
    for (const Case& c : cases) {
        PoolTargets t = PoolTargetsForVram(c.vram);
        EXPECT_EQ(t.streamingPoolSize, c.pool) << c.vram;
        EXPECT_EQ(t.renderTargetPoolMin, c.rt) << c.vram;
    }
}

// Builds plans against a scratch settings file and a scratch LOCALAPPDATA.
class SettingsPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        FlushToStrings();
        const char* old = std::getenv("LOCALAPPDATA");
        // The value is copied before setenv() can invalidate the pointer. The flag keeps a
        // variable that was unset apart from one that was empty, so that TearDown() can restore
        // either.
        if (old) savedLocalAppData_ = old, hadLocalAppData_ = true;
        setenv("LOCALAPPDATA", dir_.path().string().c_str(), 1);
    }
    void TearDown() override {
        if (hadLocalAppData_) setenv("LOCALAPPDATA", savedLocalAppData_.c_str(), 1);
        else unsetenv("LOCALAPPDATA");
    }
    // Puts the file where ReadGameVramGb() looks for it below LOCALAPPDATA, which SetUp() has
    // pointed at the scratch directory.
    void WriteGameFile(const std::string& text) {
        std::filesystem::create_directories(dir_.path() / "ProjectQVL/Saved/Config/Windows");
        dir_.Write("ProjectQVL/Saved/Config/Windows/GameUserSettings.ini", text);
    }
    // Takes the settings file's text as UTF-8, plans from it into settings_ and returns what was
    // logged on the way. settings_ is not reset here, so a test that builds more than once must
    // assign a fresh one first.
    std::vector<std::string> Build(const std::string& ini) {
        // UTF-16 with its byte-order mark, the encoding in which the reader takes any character.
        std::string bytes = "\xFF\xFE";
        // Low byte first, to match the mark FF FE: U+00E9 becomes E9 00.
        for (char16_t c : Utf8ToUtf16(ini)) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        dir_.Write("Hitchwarden.ini", bytes);
        BuildSettingsPlan(settings_, ReadConfiguration(dir_.u16("Hitchwarden.ini"), SettingsFileRules()));
        return Messages(FlushToStrings().log);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const PlannedSetting& s : settings_.plan) out.push_back(Utf16ToUtf8(s.name));
        return out;
    }
    ScratchDir dir_;
    SettingsState settings_;
    std::string savedLocalAppData_;
    bool hadLocalAppData_ = false;
};

// An empty settings file leaves the switches at their defaults. The indexes used below depend on
// the order checked here: 3 is t.Streamline.Reflex.Enable and 6 is QVL.JS.FullGCOnLoadingAxis.
TEST_F(SettingsPlanTest, DefaultsPlanTheSevenFixesInTableOrder) {
    std::vector<std::string> log = Build("");
    EXPECT_EQ(Names(), (std::vector<std::string>{
                           "r.RayTracing.NonBlockingPipelineCreation",
                           "r.RayTracing.NonBlockingPipelineCreation.AcceptMissSuperset",
                           "r.Streamline.DLSSG.RetainResourcesWhenOff", "t.Streamline.Reflex.Enable",
                           "t.Streamline.Reflex.Mode", "QVL.JS.GCOnUIClose", "QVL.JS.FullGCOnLoadingAxis"}));
    EXPECT_EQ(log, (std::vector<std::string>{"settings: VRAM 0 GB, 7 engine settings planned"}));
    const PlannedSetting& reflex = settings_.plan[3];
    EXPECT_TRUE(reflex.waitForGame);
    EXPECT_FALSE(reflex.raiseOnly);
    EXPECT_EQ(reflex.reason, "NVIDIA Reflex stays on when frame generation is off");
    EXPECT_EQ(settings_.plan[6].target, 2);
    for (const PlannedSetting& s : settings_.plan) {
        EXPECT_FALSE(s.isFloat);
        EXPECT_EQ(s.waitForGame, s.name.starts_with(u"t.Streamline.Reflex"));
        // What enforcement records while it runs must start out empty. An entry with done or
        // adopted already set would not be treated as new.
        EXPECT_FALSE(s.variable || s.adopted || s.announced || s.reported || s.done || s.putBackCount ||
                     s.windowStart || s.windowCount);
    }
}

// Most rows turn the default fixes off so that only the entries under test remain. The pool
// switches need a usable memory size as well: at 16 GB both add an entry, at 9 GB neither does
// although both are on.
TEST_F(SettingsPlanTest, SwitchesAndVideoMemory) {
    struct Case {
        const char* ini;
        const char* gameFile;  // null: no file
        std::vector<std::string> names;
        const char* line;
    } cases[] = {
        {"[Fixes]\nRayTracingStutterFix=0\nFrameGenToggleFix=0\nReflexAlwaysOn=0\nUIGarbageCollectionFix=0\n"
         "StreamingPools=1\nRenderTargetPool=1\n",
         "[QVLQuickVerify]\nVRAMGB=16\n", {"r.Streaming.PoolSize", "r.RenderTargetPoolMin"},
         "settings: VRAM 16 GB, 2 engine settings planned"},
        {"[Fixes]\nRayTracingStutterFix=0\nFrameGenToggleFix=0\nReflexAlwaysOn=0\nUIGarbageCollectionFix=0\n"
         "StreamingPools=1\nRenderTargetPool=1\n",
         "[QVLQuickVerify]\nVRAMGB=9\n", {}, "settings: VRAM 9 GB, 0 engine settings planned"},
        // "true" reads as 0 (fix off); 2 is on; the experimental switch comes last.
        {"[Fixes]\nRayTracingStutterFix=true\nFrameGenToggleFix=2\nReflexAlwaysOn=0\nUIGarbageCollectionFix=0\n"
         "StreamingPools=1\n[Experimental]\nNoGCAfterStreamOut=1\n",
         "[QVLQuickVerify]\nVRAMGB=24\n",
         {"r.Streamline.DLSSG.RetainResourcesWhenOff", "r.Streaming.PoolSize", "s.ForceGCAfterLevelStreamedOut"},
         "settings: VRAM 24 GB, 3 engine settings planned"},
        // A garbled game file or a missing key reads as 0.
        {"[Fixes]\nRayTracingStutterFix=0\nFrameGenToggleFix=0\nReflexAlwaysOn=0\nUIGarbageCollectionFix=0\n"
         "StreamingPools=1\n",
         "\xff\xfe\x01garbage[[[\nVRAMGB=x\n", {}, "settings: VRAM 0 GB, 0 engine settings planned"},
        {"[Fixes]\nRayTracingStutterFix=0\nFrameGenToggleFix=0\nReflexAlwaysOn=0\nUIGarbageCollectionFix=0\n"
         "RenderTargetPool=1\n",
         "[QVLQuickVerify]\nVRAMGB=twelve\n", {}, "settings: VRAM 0 GB, 0 engine settings planned"},
        {"[Fixes]\nRayTracingStutterFix=0\nFrameGenToggleFix=0\nReflexAlwaysOn=0\nUIGarbageCollectionFix=0\n"
         "RenderTargetPool=1\n",
         nullptr, {}, "settings: VRAM 0 GB, 0 engine settings planned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        settings_ = SettingsState{};
        // Removes the file of the previous row, since a row with a null gameFile must find none.
        std::filesystem::remove_all(dir_.path() / "ProjectQVL");
        if (c.gameFile) WriteGameFile(c.gameFile);
        std::vector<std::string> log = Build(c.ini);
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(log, (std::vector<std::string>{c.line}));
    }
    // The pool entries are raise-only integers.
    settings_ = SettingsState{};
    WriteGameFile("[QVLQuickVerify]\nVRAMGB=16\n");
    Build("[Fixes]\nRayTracingStutterFix=0\nFrameGenToggleFix=0\nReflexAlwaysOn=0\nUIGarbageCollectionFix=0\n"
          "StreamingPools=1\nRenderTargetPool=1\n");
    // Stops the test before the indexes below could run past a shorter plan.
    ASSERT_EQ(settings_.plan.size(), 2u);
    EXPECT_EQ(settings_.plan[0].target, 3072);
    EXPECT_EQ(settings_.plan[1].target, 1500);
    EXPECT_TRUE(settings_.plan[0].raiseOnly && settings_.plan[1].raiseOnly);
}

// The first read proves that the file can be found, so the zeros that follow come from the
// variable alone. Zero is also the answer for a file without a usable size, and no pool entry is
// planned from it. TearDown() puts the variable back.
TEST_F(SettingsPlanTest, LocalAppDataUnsetOrTooLongReadsNoFile) {
    WriteGameFile("[QVLQuickVerify]\nVRAMGB=16\n");
    EXPECT_EQ(ReadGameVramGb(), 16);
    unsetenv("LOCALAPPDATA");
    EXPECT_EQ(ReadGameVramGb(), 0);
    setenv("LOCALAPPDATA", "", 1);
    EXPECT_EQ(ReadGameVramGb(), 0);
    // 260 characters or more do not fit the buffer.
    setenv("LOCALAPPDATA", (dir_.path().string() + "/" + std::string(300, 'x')).c_str(), 1);
    EXPECT_EQ(ReadGameVramGb(), 0);
}

// Eight entries remain: seven fixes, less the one that [CVars] replaces, plus two valid lines. The
// replacement does not take over the fix's place but stands among the [CVars] entries, here last.
TEST_F(SettingsPlanTest, CVarsLinesAfterTheFixesAndSkippedLinesLogged) {
    std::vector<std::string> log = Build(
        "[CVars]\n"
        "; a comment\n"
        "r.Extra=0.5\n"
        "QVL.JS.FullGCOnLoadingAxis = 1 ; overrides the fix\n"
        "r.Broken\n"
        "bad name=1\n"
        "r.Comma=1,5\n"
        "r.Caf\xc3\xa9=what\n"
        "# done\n");
    std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names[5], "QVL.JS.GCOnUIClose");
    EXPECT_EQ(names[6], "r.Extra");
    EXPECT_EQ(names[7], "QVL.JS.FullGCOnLoadingAxis");
    const PlannedSetting& extra = settings_.plan[6];
    EXPECT_TRUE(extra.isFloat);
    EXPECT_EQ(extra.target, 0.5);
    EXPECT_EQ(extra.reason, "from [CVars]");
    EXPECT_FALSE(extra.raiseOnly || extra.waitForGame);
    EXPECT_EQ(settings_.plan[7].target, 1);
    EXPECT_EQ(settings_.plan[7].reason, "from [CVars]");
    // Skipped lines are told first, in file order, then the names set twice, then the total. The
    // overriding line is quoted with its comment but without the blanks round '='.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "settings: [CVars] line \"r.Broken\" skipped: no '=' in it",
                       "settings: [CVars] line \"bad name=1\" skipped: that is not a setting name",
                       "settings: [CVars] line \"r.Comma=1,5\" skipped: the value is not a number or true/false",
                       "settings: [CVars] line \"r.Caf\xc3\xa9=what\" skipped: the value is not a number or true/false",
                       "settings file: [CVars] sets QVL.JS.FullGCOnLoadingAxis (also set by [Fixes] "
                       "UIGarbageCollectionFix, to 2): using the [CVars] line, \"QVL.JS.FullGCOnLoadingAxis=1 ; "
                       "overrides the fix\"",
                       "settings: VRAM 0 GB, 8 engine settings planned"}));
}

// Two entries for one variable would each take the other's write for the game's: one entry per
// variable, the later line winning, a [CVars] line over a fix's entry, names matched in any case.
TEST_F(SettingsPlanTest, OneEntryPerVariableAndALineSayingWhichWins) {
    // Ends inside [Fixes], so a row can add further switches of that section before it opens
    // another one.
    const std::string noFixes =
        "[Fixes]\nRayTracingStutterFix=0\nFrameGenToggleFix=0\nReflexAlwaysOn=0\nUIGarbageCollectionFix=0\n";
    struct Planned {
        const char* name;
        double target;
        bool raiseOnly, waitForGame;
    };
    // The first row shows that the last line decides both place and spelling: R.FOO comes after
    // r.Other, where r.Foo had stood before it. r.Foo2 stays, as the whole name must match. An
    // entry from [CVars] carries neither the floor nor the waiting of the fix it replaces.
    struct Case {
        std::string ini;
        std::vector<Planned> plan;
        std::vector<std::string> log;
    } cases[] = {
        {noFixes + "[CVars]\nr.Foo=1\nr.Other=5\nR.FOO = 2\nr.Foo2=3\n",
         {{"r.Other", 5, false, false}, {"R.FOO", 2, false, false}, {"r.Foo2", 3, false, false}},
         {"settings file: [CVars] sets R.FOO in 2 lines: using the last line, \"R.FOO=2\"",
          "settings: VRAM 16 GB, 3 engine settings planned"}},
        // The pool fix's floor gives way to the [CVars] value, which is then held exactly.
        {noFixes + "StreamingPools=1\nRenderTargetPool=1\n[CVars]\nr.Streaming.PoolSize=2000\n",
         {{"r.RenderTargetPoolMin", 1500, true, false}, {"r.Streaming.PoolSize", 2000, false, false}},
         {"settings file: [CVars] sets r.Streaming.PoolSize (also set by [Fixes] StreamingPools, to at least "
          "3072): using the [CVars] line, \"r.Streaming.PoolSize=2000\"",
          "settings: VRAM 16 GB, 2 engine settings planned"}},
        // A fix that waits for the game gives way too: the [CVars] line is written at once.
        {"[CVars]\nt.streamline.reflex.mode=1\nt.Streamline.Reflex.Mode=on\n",
         {{"r.RayTracing.NonBlockingPipelineCreation", 1, false, false},
          {"r.RayTracing.NonBlockingPipelineCreation.AcceptMissSuperset", 1, false, false},
          {"r.Streamline.DLSSG.RetainResourcesWhenOff", 1, false, false},
          {"t.Streamline.Reflex.Enable", 1, false, true},
          {"QVL.JS.GCOnUIClose", 1, false, false},
          {"QVL.JS.FullGCOnLoadingAxis", 2, false, false},
          {"t.Streamline.Reflex.Mode", 1, false, false}},
         {"settings file: [CVars] sets t.Streamline.Reflex.Mode in 2 lines (also set by [Fixes] ReflexAlwaysOn, "
          "to 1): using the last line, \"t.Streamline.Reflex.Mode=on\"",
          "settings: VRAM 16 GB, 7 engine settings planned"}},
        {noFixes + "[Experimental]\nNoGCAfterStreamOut=1\n[CVars]\ns.ForceGCAfterLevelStreamedOut=1\n",
         {{"s.ForceGCAfterLevelStreamedOut", 1, false, false}},
         {"settings file: [CVars] sets s.ForceGCAfterLevelStreamedOut (also set by [Experimental] "
          "NoGCAfterStreamOut, to 0): using the [CVars] line, \"s.ForceGCAfterLevelStreamedOut=1\"",
          "settings: VRAM 16 GB, 1 engine settings planned"}},
    };
    // Written once for all rows, because settings_ is replaced between them but the scratch
    // directory is not. At 16 GB the pool fixes have the targets 3072 and 1500.
    WriteGameFile("[QVLQuickVerify]\nVRAMGB=16\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        settings_ = SettingsState{};
        EXPECT_EQ(Build(c.ini), c.log);
        ASSERT_EQ(settings_.plan.size(), c.plan.size());
        for (size_t i = 0; i < c.plan.size(); ++i) {
            EXPECT_EQ(Utf16ToUtf8(settings_.plan[i].name), c.plan[i].name);
            EXPECT_EQ(settings_.plan[i].target, c.plan[i].target);
            EXPECT_EQ(settings_.plan[i].raiseOnly, c.plan[i].raiseOnly);
            EXPECT_EQ(settings_.plan[i].waitForGame, c.plan[i].waitForGame);
        }
    }
}

// The mod's own write taken for the game's: with the Reflex fix waiting for the game and a [CVars]
// line for the same variable, the fix's entry saw the line's write and logged it as the game's.
TEST_F(SettingsPlanTest, ACVarsLineForAWaitingFixIsWrittenOnceAndNotTakenForTheGame) {
    Build("[CVars]\nt.Streamline.Reflex.Mode=1\n");
    test::FakeEngine engine;
    // The plan is built without an engine and only enforcement needs one, so the entry points can
    // be set afterwards.
    settings_.engine = engine.EntryPoints();
    // The reference stays valid through the next Add(), because a deque does not move its elements
    // when one is appended.
    test::FakeVariable& mode = engine.Add(u"t.Streamline.Reflex.Mode", 0);
    engine.Add(u"t.Streamline.Reflex.Enable", 0);
    PerfClock::Init();
    // Two entries writing different values would put each other's back in these passes and log it,
    // as would a fix that mistook the write for the game's. A single entry writes in the first
    // pass and then finds its target.
    for (int pass = 0; pass < 30; ++pass) EnforceSettingsPlan(settings_);
    std::vector<std::string> log = Messages(FlushToStrings().log);
    std::vector<std::string> mine;
    for (const std::string& m : log)
        if (m.find("t.Streamline.Reflex.Mode") != std::string::npos) mine.push_back(m);
    EXPECT_EQ(mine, (std::vector<std::string>{"settings: t.Streamline.Reflex.Mode 0 -> 1 (from [CVars])"}));
    EXPECT_EQ(mode.intWrites, 1);
    EXPECT_EQ(mode.value, 1);
}

// With the fixes off nothing is set, but the [CVars] lines are still read and their mistakes told.
TEST_F(SettingsPlanTest, CVarsAreCheckedWhileTheFixesAreOff) {
    // The parsing and the rule of one entry per variable are the same as for a real plan: r.A and
    // r.a count as one setting, so the closing line says 1. Without a usable line nothing is
    // logged at all.
    struct Case {
        std::string ini;
        std::vector<std::string> log;
    } cases[] = {
        {"[General]\nEnabled=0\n[CVars]\nr.A=1\nr.Bad=1,5\nr.a=2\n",
         {"settings: [CVars] line \"r.Bad=1,5\" skipped: the value is not a number or true/false",
          "settings file: [CVars] sets r.a in 2 lines: using the last line, \"r.a=2\"",
          "settings file: [CVars] holds 1 engine settings; none is set while [General] Enabled is 0"}},
        {"[General]\nEnabled=0\n[CVars]\n; only a comment\n", {}},
        {"[General]\nEnabled=0\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        dir_.Write("Hitchwarden.ini", c.ini);
        CheckCVarsWithFixesOff(ReadConfiguration(dir_.u16("Hitchwarden.ini"), SettingsFileRules()));
        std::string log = FlushToStrings().log;
        EXPECT_EQ(log.empty() ? std::vector<std::string>{} : Messages(log), c.log);
    }
    EXPECT_TRUE(settings_.plan.empty());
}

TEST_F(SettingsPlanTest, LongSkippedLineIsCutInTheMessageBuffer) {
    std::vector<std::string> log = Build("[CVars]\nr.Long=" + std::string(3000, 'z') + "\n");
    ASSERT_EQ(log.size(), 2u);
    // The last place in the buffer goes to the terminating null. The size is taken after
    // Messages() has removed the stamp, so the limit applies to the message alone. The second line
    // is the usual total.
    EXPECT_EQ(log[0].size(), kMessageBufferSize - 1);
    EXPECT_TRUE(log[0].starts_with("settings: [CVars] line \"r.Long=zzz"));
}

TEST_F(SettingsPlanTest, OversizedSectionIsCutAndItsCutLineNotUsed) {
    // About 40000 characters of lines: the reader cuts the section at its 32768-character buffer.
    std::string ini = "[Fixes]\nRayTracingStutterFix=0\nFrameGenToggleFix=0\nReflexAlwaysOn=0\nUIGarbageCollectionFix=0\n"
                      "[CVars]\n";
    // With 19 to 22 characters a line, about 1,860 lines are written and some 1,540 of them fit,
    // which is why more than 1000 but fewer than lines entries are expected below.
    int lines = 0;
    while (ini.size() < 40000) ini += "r.Setting" + std::to_string(lines++) + "=1234567\n";
    std::vector<std::string> log = Build(ini);
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with("settings: [CVars] does not fit in 32768 characters; lines from \"r.Setting"))
        << log[0];
    // Every planned value is whole: no cut value slipped in.
    ASSERT_GT(settings_.plan.size(), 1000u);
    EXPECT_LT(settings_.plan.size(), static_cast<size_t>(lines));
    // The names must run on from 0 without a gap, so only the end of the section is lost. A cut
    // line would show as a shorter number, such as 1234.
    for (size_t i = 0; i < settings_.plan.size(); ++i) {
        EXPECT_EQ(Utf16ToUtf8(settings_.plan[i].name), "r.Setting" + std::to_string(i));
        EXPECT_EQ(settings_.plan[i].target, 1234567);
    }
    EXPECT_EQ(log.back(), "settings: VRAM 0 GB, " + std::to_string(settings_.plan.size()) + " engine settings planned");
}

}  // namespace
}  // namespace hw
