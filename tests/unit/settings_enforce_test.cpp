/*
 * Runs the settings enforcement and the variable watch pass by pass against an in-memory engine,
 * and checks the log text, the values left behind and the setter calls. A test adds variables to
 * the fake engine, plans or watches names in the shared settings state, then alternates passes
 * with direct changes to a variable's value that stand for the game. Time is advanced by hand
 * through the fake clock, so the limit on repeated writes is reached without waiting. Reading the
 * log also empties it, so a comparison covers just what was logged since the last read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/perf_clock.h"
#include "settings/enforce.h"
#include "settings/plan.h"
#include "settings/settings_state.h"
#include "settings/watch.h"
#include "settings_fake_engine.h"
#include "test_support.h"

namespace hw {
namespace {

using test::FakeEngine;
using test::FakeVariable;
using test::FlushToStrings;

std::vector<std::string> Messages() {
    std::string log = FlushToStrings().log;
    std::vector<std::string> out;
    for (size_t pos = 0; pos < log.size();) {
        size_t nl = log.find('\n', pos);
        // The stamp before a message is 15 characters long. The last line must end in a newline
        // too, because the next search starts one past it.
        out.push_back(log.substr(pos + 15, nl - pos - 15));
        pos = nl + 1;
    }
    return out;
}

using Lines = std::vector<std::string>;

class SettingsEnforceTest : public ::testing::Test {
protected:
    void SetUp() override {
        PerfClock::Init();
        clock_.Set(5'000'000'000);
        // Drops what was logged before, so that the test's first Messages() holds only its own
        // lines.
        FlushToStrings();
    }
    // One pass every 10 frames of a 60 fps game.
    void Pass() {
        EnforceSettingsPlan(settings_);
        clock_.AdvanceMs(10 * 1000.0 / 60);
    }
    test::FakeClock clock_;
    FakeEngine engine_;
    // Must stay declared after engine_: the entry points hold the address of its managerPointer,
    // and members are built in declaration order. Through that address SetManagerPresent() takes
    // effect without handing them over again.
    SettingsState settings_{engine_.EntryPoints()};
};

// Integer targets are rounded with halves away from zero (2.5 to 3, -2.5 to -3) and held to the
// int32 range (1e12 to 2147483647). The value read back then differs from the planned target, so
// the line ends in NOT APPLIED.
TEST_F(SettingsEnforceTest, FirstOutcomeOfOneEntry) {
    struct Case {
        std::u16string name;
        double target;
        // raiseOnly makes the target a floor: 4096 stays above a target of 3072, while 2048 is
        // raised to it. wait holds back the write until the game itself has set the target.
        bool isFloat, raiseOnly, wait;
        bool exists;
        double initial;
        // varIsFloat is the fake variable's type, isFloat that of the planned entry. With refuses
        // the fake counts a write but keeps its old value.
        bool varIsFloat, refuses;
        Lines lines;       // the first pass; the second logs nothing unless noted
        double finalValue;
        int intWrites, floatWrites;
    } cases[] = {
        {u"r.Missing", 1, false, false, false, false, 0, false, false,
         {"settings: r.Missing does not exist in this build, skipped"}, 0, 0, 0},
        {u"r.Caf\u00e9\u4e2d", 1, false, false, false, false, 0, false, false,
         {"settings: r.Caf?? does not exist in this build, skipped"}, 0, 0, 0},
        {u"r.At", 1, false, false, false, true, 1, false, false, {"settings: r.At already 1 (target 1), left as is"}, 1,
         0, 0},
        {u"r.Off", 1, false, false, false, true, 0, false, false, {"settings: r.Off 0 -> 1 (why)"}, 1, 1, 0},
        {u"r.Pool", 3072, false, true, false, true, 4096, false, false,
         {"settings: r.Pool already 4096 (target 3072), left as is"}, 4096, 0, 0},
        {u"r.Pool", 3072, false, true, false, true, 2048, false, false, {"settings: r.Pool 2048 -> 3072 (why)"}, 3072, 1,
         0},
        {u"r.Tenth", 0.1, true, false, false, true, 1, true, false, {"settings: r.Tenth 1 -> 0.1 (why)"},
         static_cast<double>(0.1f), 0, 1},
        {u"r.Half", 2.5, false, false, false, true, 0, false, false, {"settings: r.Half 0 -> 3 (why)  NOT APPLIED"}, 3,
         1, 0},
        {u"r.NegHalf", -2.5, false, false, false, true, 0, false, false,
         {"settings: r.NegHalf 0 -> -3 (why)  NOT APPLIED"}, -3, 1, 0},
        {u"r.Huge", 1e12, false, false, false, true, 0, false, false,
         {"settings: r.Huge 0 -> 2.14748e+09 (why)  NOT APPLIED"}, 2147483647, 1, 0},
        {u"r.Stuck", 1, false, false, false, true, 0, false, true, {"settings: r.Stuck 0 -> 0 (why)  NOT APPLIED"}, 0, 1,
         0},
        {u"r.Wait", 1, false, false, true, true, 0, false, false,
         {"settings: r.Wait is 0; kept at 1 once the game sets it there itself (why)"}, 0, 0, 0},
        {u"r.Wait", 1, false, false, true, true, 1, false, false,
         {"settings: the game set r.Wait to 1, kept there from now on (why)"}, 1, 0, 0},
        {u"r.Near", 1, true, false, false, true, 1.00005, true, false,
         {"settings: r.Near already 1.00005 (target 1), left as is"}, 1.00005, 0, 0},
        {u"r.NearBelow", 1, true, false, false, true, 0.99995, true, false,
         {"settings: r.NearBelow already 0.99995 (target 1), left as is"}, 0.99995, 0, 0},
        // A floor within the tolerance of its target is met; only a value clearly below is raised.
        {u"r.FloorNear", 1, true, true, false, true, 0.99995, true, false,
         {"settings: r.FloorNear already 0.99995 (target 1), left as is"}, 0.99995, 0, 0},
        {u"r.FloorAbove", 1, true, true, false, true, 1.5, true, false,
         {"settings: r.FloorAbove already 1.5 (target 1), left as is"}, 1.5, 0, 0},
        {u"r.Nan", 1, true, false, false, true, NAN, true, false, {"settings: r.Nan already nan (target 1), left as is"},
         NAN, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        // The old plan goes first: its entries can hold pointers into engine_.variables, which the
        // next line empties.
        settings_ = SettingsState{engine_.EntryPoints()};
        engine_.variables.clear();
        FakeVariable* v = c.exists ? &engine_.Add(c.name, c.initial, c.varIsFloat) : nullptr;
        if (v) v->refusesWrites = c.refuses;
        AddPlannedSetting(settings_, c.name, c.target, c.isFloat, c.raiseOnly, "why", c.wait);
        Pass();
        EXPECT_EQ(Messages(), c.lines);
        // The count runs on across rows, so only its growth in the second pass matters. A missing
        // name is not searched for again either.
        const int lookups = engine_.lookups;
        Pass();
        Lines second = Messages();
        EXPECT_EQ(engine_.lookups, lookups);  // a name is looked up once
        if (!v) continue;
        // The value still misses the target here, so the second pass takes it for a change by the
        // game and writes again.
        if (c.refuses || c.lines[0].ends_with("NOT APPLIED")) {
            ASSERT_EQ(second.size(), 1u);
            EXPECT_TRUE(second[0].starts_with("settings: game set ")) << second[0];
            EXPECT_TRUE(second[0].ends_with("(1 times)")) << second[0];
        } else {
            EXPECT_EQ(second, Lines{});
            // NaN never equals itself, so EXPECT_EQ would fail even on an untouched value.
            if (std::isnan(c.finalValue)) EXPECT_TRUE(std::isnan(v->value));
            else EXPECT_EQ(v->value, c.finalValue);
            EXPECT_EQ(v->intWrites, c.intWrites);
            EXPECT_EQ(v->floatWrites, c.floatWrites);
        }
        if (v->intWrites + v->floatWrites > 0) {
            EXPECT_EQ(v->lastFlags, 0x0F000000u);
            // The fake starts lastReserved at address 1, so null here proves that the setter was
            // passed null.
            EXPECT_EQ(v->lastReserved, nullptr);
        }
    }
}

// A waiting entry is announced once and left alone, adopted without a write when the game reaches
// the target, and from then on enforced like an entry that did not wait.
TEST_F(SettingsEnforceTest, WaitingEntryAdoptedThenHeld) {
    FakeVariable& v = engine_.Add(u"t.Streamline.Reflex.Enable", 0);
    AddPlannedSetting(settings_, u"t.Streamline.Reflex.Enable", 1, false, false, "reflex", true);
    for (int i = 0; i < 5; ++i) Pass();
    EXPECT_EQ(Messages(), (Lines{"settings: t.Streamline.Reflex.Enable is 0; kept at 1 once the game sets it there "
                                 "itself (reflex)"}));
    EXPECT_EQ(v.intWrites, 0);
    v.value = 1;  // the game itself
    Pass();
    Pass();
    EXPECT_EQ(Messages(), (Lines{"settings: the game set t.Streamline.Reflex.Enable to 1, kept there from now on "
                                 "(reflex)"}));
    v.value = 0;
    Pass();
    EXPECT_EQ(Messages(), (Lines{"settings: game set t.Streamline.Reflex.Enable to 0, put back 1 (1 times)"}));
    EXPECT_EQ(v.value, 1);
    EXPECT_EQ(v.intWrites, 1);
}

// The first write comes at frame 9 and the 21st at frame 209, about 3.3 s later and so well within
// a minute. The 22 lines are the first write, 20 put-backs and the giving up; the other 39 of the
// 60 passes must stay silent.
TEST_F(SettingsEnforceTest, ValueResetEveryFrameGivesUpOnThe21stWrite) {
    FakeVariable& v = engine_.Add(u"QVL.JS.GCOnUIClose", 0);
    AddPlannedSetting(settings_, u"QVL.JS.GCOnUIClose", 1, false, false, "gc", false);
    Lines all;
    int frames = 0;
    for (; frames < 600; ++frames) {
        v.value = 0;  // the game, every frame
        if (frames % 10 == 9) {
            EnforceSettingsPlan(settings_);
            for (auto& l : Messages()) all.push_back(l);
        }
        clock_.AdvanceMs(1000.0 / 60);
    }
    ASSERT_EQ(all.size(), 22u);
    EXPECT_EQ(all[0], "settings: QVL.JS.GCOnUIClose 0 -> 1 (gc)");
    for (int i = 1; i <= 20; ++i)
        EXPECT_EQ(all[i], "settings: game set QVL.JS.GCOnUIClose to 0, put back 1 (" + std::to_string(i) + " times)");
    EXPECT_EQ(all[21], "settings: the game keeps changing QVL.JS.GCOnUIClose, no longer enforced");
    EXPECT_EQ(v.intWrites, 21);  // 200 frames from the first write to the last
}

// 21 writes have 20 gaps of 3001 ms between them, 60.02 s in all, so they never fall within one
// minute and the entry is held through all 40 passes.
TEST_F(SettingsEnforceTest, WritesSpreadOverMoreThanAMinuteAreNotGivenUp) {
    FakeVariable& v = engine_.Add(u"r.Slow", 0);
    AddPlannedSetting(settings_, u"r.Slow", 1, false, false, "slow", false);
    for (int i = 0; i < 40; ++i) {
        v.value = 0;
        EnforceSettingsPlan(settings_);
        clock_.AdvanceMs(3001);  // 21 writes take just over 60 s
    }
    Lines lines = Messages();
    EXPECT_EQ(lines.size(), 40u);
    // The number counts put-backs over the entry's whole life, not within the minute. The first of
    // the 40 writes is not a put-back, which leaves 39.
    EXPECT_EQ(lines.back(), "settings: game set r.Slow to 0, put back 1 (39 times)");
}

// AddPlannedSetting() accepts a second entry for the same variable, and each entry then takes the
// other's write for the game's. They alternate between 2 and 1 with separate counts.
TEST_F(SettingsEnforceTest, TwoEntriesForOneVariableBothGiveUpInTheSamePass) {
    FakeVariable& v = engine_.Add(u"QVL.JS.FullGCOnLoadingAxis", 0);
    AddPlannedSetting(settings_, u"QVL.JS.FullGCOnLoadingAxis", 2, false, false, "fix", false);
    AddPlannedSetting(settings_, u"QVL.JS.FullGCOnLoadingAxis", 1, false, false, "from [CVars]", false);
    Pass();
    EXPECT_EQ(Messages(), (Lines{"settings: QVL.JS.FullGCOnLoadingAxis 0 -> 2 (fix)",
                                 "settings: QVL.JS.FullGCOnLoadingAxis 2 -> 1 (from [CVars])"}));
    for (int i = 0; i < 19; ++i) Pass();
    Lines mid = Messages();
    EXPECT_EQ(mid.size(), 38u);
    EXPECT_EQ(mid[36], "settings: game set QVL.JS.FullGCOnLoadingAxis to 1, put back 2 (19 times)");
    EXPECT_EQ(mid[37], "settings: game set QVL.JS.FullGCOnLoadingAxis to 2, put back 1 (19 times)");
    // The 21st write of both entries. The first still writes 2 before giving up, so the second
    // finds 2 and reaches its own limit in the same pass.
    Pass();
    EXPECT_EQ(Messages(), (Lines{"settings: game set QVL.JS.FullGCOnLoadingAxis to 1, put back 2 (20 times)",
                                 "settings: the game keeps changing QVL.JS.FullGCOnLoadingAxis, no longer enforced",
                                 "settings: game set QVL.JS.FullGCOnLoadingAxis to 2, put back 1 (20 times)",
                                 "settings: the game keeps changing QVL.JS.FullGCOnLoadingAxis, no longer enforced"}));
    EXPECT_EQ(v.value, 1);  // the later entry wrote last
    Pass();
    EXPECT_EQ(Messages(), Lines{});
}

// Passes made too early must leave no mark on an entry: a name is looked up once, so one noted as
// missing before the engine is ready would stay skipped. A null manager and an unusable engine are
// tried separately.
TEST_F(SettingsEnforceTest, NothingHappensWithoutDiscoveryOrManager) {
    FakeVariable& v = engine_.Add(u"r.Off", 0);
    AddPlannedSetting(settings_, u"r.Off", 1, false, false, "why", false);
    AddWatchedVariable(settings_, u"r.Off");
    engine_.SetManagerPresent(false);
    for (int i = 0; i < 3; ++i) {
        EnforceSettingsPlan(settings_);
        PollWatchedVariables(settings_);
    }
    settings_.engine.usable = false;
    engine_.SetManagerPresent(true);
    EnforceSettingsPlan(settings_);
    PollWatchedVariables(settings_);
    EXPECT_EQ(Messages(), Lines{});
    EXPECT_EQ(engine_.lookups, 0);
    EXPECT_EQ(v.intWrites, 0);
    // Once the engine made its manager, the next passes go ahead.
    settings_.engine.usable = true;
    EnforceSettingsPlan(settings_);
    PollWatchedVariables(settings_);
    EXPECT_EQ(Messages(), (Lines{"settings: r.Off 0 -> 1 (why)", "watch: r.Off = 1"}));
}

// A watch compares with the value it last logged, not with the previous poll. A missing name is
// told once, and its non-ASCII characters are logged as '?'.
TEST_F(SettingsEnforceTest, WatchLogsFirstValuesAndChangesBeyondTheTolerance) {
    FakeVariable& a = engine_.Add(u"r.Streaming.PoolSize", 0);
    FakeVariable& b = engine_.Add(u"r.Drift", 0.0, true);
    AddWatchedVariable(settings_, u"r.Streaming.PoolSize");
    AddWatchedVariable(settings_, u"r.Nope\u00e9");
    AddWatchedVariable(settings_, u"r.Drift");
    AddWatchedVariable(settings_, u"r.Streaming.PoolSize");  // listed twice: watched twice
    PollWatchedVariables(settings_);
    EXPECT_EQ(Messages(), (Lines{"watch: r.Streaming.PoolSize = 0", "watch: r.Nope? does not exist",
                                 "watch: r.Drift = 0", "watch: r.Streaming.PoolSize = 0"}));
    a.value = 1;
    PollWatchedVariables(settings_);
    EXPECT_EQ(Messages(), (Lines{"watch: r.Streaming.PoolSize changed 0 -> 1", "watch: r.Streaming.PoolSize changed 0 -> 1"}));
    // A value the game lowers is told as well as one it raises.
    a.value = -3;
    PollWatchedVariables(settings_);
    EXPECT_EQ(Messages(), (Lines{"watch: r.Streaming.PoolSize changed 1 -> -3", "watch: r.Streaming.PoolSize changed 1 -> -3"}));
    // Drift of 0.00005 per poll: logged once it is more than 1e-4 from the value last logged.
    Lines drift;
    // Polls 1 and 2 are within the tolerance of 0. Poll 3, at 0.00015, is beyond it and becomes
    // the new base, from which poll 4 is only 0.00005 away. Comparing neighbouring polls would
    // never show the drift.
    for (int i = 1; i <= 4; ++i) {
        b.value = 0.00005 * i;
        PollWatchedVariables(settings_);
        for (auto& l : Messages()) drift.push_back(std::to_string(i) + ": " + l);
    }
    EXPECT_EQ(drift, (Lines{"3: watch: r.Drift changed 0 -> 0.00015"}));
    // Downward drift likewise: told once it is more than 1e-4 below the value last logged.
    drift.clear();
    // The polls see 0.00011, 0.00007, 0.00003 and -0.00001. The third is 0.00012 below the base
    // and is logged; the fourth is 0.00004 from the new base.
    for (int i = 1; i <= 4; ++i) {
        b.value = 0.00015 - 0.00004 * i;
        PollWatchedVariables(settings_);
        for (auto& l : Messages()) drift.push_back(std::to_string(i) + ": " + l);
    }
    EXPECT_EQ(drift, (Lines{"3: watch: r.Drift changed 0.00015 -> 3e-05"}));
    EXPECT_EQ(a.intWrites + a.floatWrites + b.intWrites + b.floatWrites, 0);
}

// A difference with NaN is NaN and never exceeds a tolerance, so moves to and from NaN need their
// own check, while an unchanged NaN must not be logged at every poll. Infinity minus infinity is
// NaN as well and must stay silent. The nine polls give six lines.
TEST_F(SettingsEnforceTest, WatchTellsMovesToAndFromNan) {
    FakeVariable& v = engine_.Add(u"r.Unset", NAN, true);
    AddWatchedVariable(settings_, u"r.Unset");
    Lines all;
    const double nan = std::nan(""), inf = HUGE_VAL;
    for (double value : {nan, nan, 3.0, 3.0, nan, 2.0, inf, inf, -1.0}) {
        v.value = value;
        PollWatchedVariables(settings_);
        for (auto& l : Messages()) all.push_back(l);
    }
    EXPECT_EQ(all, (Lines{"watch: r.Unset = nan", "watch: r.Unset changed nan -> 3", "watch: r.Unset changed 3 -> nan",
                          "watch: r.Unset changed nan -> 2", "watch: r.Unset changed 2 -> inf",
                          "watch: r.Unset changed inf -> -1"}));
}

// Commas and spaces separate names in runs of any length, so no empty name comes out. A tab is no
// separator and stays inside the name.
TEST(SettingsWatchNames, SplitOnRunsOfCommasAndBlanks) {
    EXPECT_EQ(SplitWatchNames(u"r.A, r.B,,r.C"), (std::vector<std::u16string>{u"r.A", u"r.B", u"r.C"}));
    EXPECT_EQ(SplitWatchNames(u" ,, "), std::vector<std::u16string>{});
    EXPECT_EQ(SplitWatchNames(u""), std::vector<std::u16string>{});
    EXPECT_EQ(SplitWatchNames(u"r.A\tr.B"), std::vector<std::u16string>{u"r.A\tr.B"});
}

}  // namespace
}  // namespace hw
