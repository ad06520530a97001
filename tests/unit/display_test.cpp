/*
 * Exercises the display-call layer: the cache that answers repeated EnumDisplaySettingsW queries,
 * the timers and counters behind the summary lines, the trace of device enumerations, and the
 * flags stored at installation. The cache tests send Query through EnumDisplaySettingsThroughCache
 * with FakeQuery in the place of Windows, so the fake's call count tells a hit from a miss. The
 * globals fake and display must point at live objects before either function runs, since both
 * dereference them unchecked; the cache fixture sets and clears them. FlushToStrings hands over
 * the queued log text and empties the queue, so a check sees just the lines written since the last
 * flush.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/foreign_call.h"

#include <atomic>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/perf_clock.h"
#include "display/display_hooks.h"
#include "display/display_mode_cache.h"
#include "display/display_state.h"
#include "display/display_stats.h"
#include "display/display_trace.h"
#include "test_support.h"

namespace hw {
namespace {

using test::FlushToStrings;

// A DEVMODEW-sized buffer with room behind it, as a caller with dmDriverExtra has.
struct CallerMode {
    // 400 bytes leave 180 behind the 220 of a full structure, so a write past the structure lands
    // on fill bytes where a comparison finds it.
    unsigned char bytes[400];
    explicit CallerMode(uint16_t dmSize = 220, uint16_t driverExtra = 0, unsigned char fill = 0xEE) {
        // The fill goes first because it covers the two size fields too; the values the caller
        // claims are then laid over it.
        std::memset(bytes, fill, sizeof bytes);
        std::memcpy(bytes + devmode::kDmSize, &dmSize, 2);
        std::memcpy(bytes + devmode::kDmDriverExtra, &driverExtra, 2);
    }
    uint32_t U32(std::size_t offset) const {
        uint32_t v;
        // The fields lie at byte offsets in a char array, so they are copied out with memcpy and
        // not read through a cast pointer, which would break the alignment and aliasing rules.
        std::memcpy(&v, bytes + offset, 4);
        return v;
    }
    uint16_t U16(std::size_t offset) const {
        uint16_t v;
        std::memcpy(&v, bytes + offset, 2);
        return v;
    }
};

// The order of the fields matters: the braced lists below give width, height, frequency and bits
// per pixel by position.
struct Mode {
    uint32_t width, height, hz, bpp;
};

// Windows' EnumDisplaySettingsW as the tests need it: a fixed list of modes per device, a current
// and a registry mode, and a count of the calls that reached it.
struct FakeWindows {
    // The index is the mode number. With three modes, numbers 0 to 2 succeed and 3 is the first
    // that fails, which is what ends an enumeration loop.
    std::vector<Mode> modes{{640, 480, 60, 32}, {800, 600, 60, 32}, {1024, 768, 60, 32}};
    Mode current{1024, 768, 60, 32};
    // Differs from the current mode in all four fields, so a cache that took a registry answer for
    // the current mode would see a change and clear itself.
    Mode registry{800, 600, 75, 16};
    // Atomic because the concurrency test calls in from eight threads. The modes have no lock, so
    // they may be changed only while no other thread is querying.
    std::atomic<int> calls{0};
    std::atomic<int> nullDevModeCalls{0};
    // A plain function pointer takes only lambdas without captures, which is why the hooks below
    // reach the state through the global display.
    void (*duringCall)() = nullptr;  // runs inside the "Windows" call
};
FakeWindows* fake = nullptr;

// Fills what Windows fills: every byte of the 220 (a pattern derived from the mode), then the fields.
void FillMode(void* devMode, const Mode& m, uint32_t tag) {
    auto* b = static_cast<unsigned char*>(devMode);
    uint16_t size;
    // The caller's dmSize is read before anything is written, as it limits how much may be copied
    // back.
    std::memcpy(&size, b + devmode::kDmSize, 2);
    unsigned char full[devmode::kSize];
    // The tag shifts the pattern so that bytes outside the four fields differ between modes too:
    // byte 0 is 0 for tag 0, 31 for tag 1 and 62 for tag 2. A comparison of whole buffers
    // therefore notices an answer taken from the wrong mode.
    for (std::size_t i = 0; i < sizeof full; ++i) full[i] = static_cast<unsigned char>(tag * 31 + i);
    // Only dmSize is put back. The pattern stays in dmDriverExtra, so a test that expects the
    // caller's own value there is checking the cache layer and not this fake.
    std::memcpy(full + devmode::kDmSize, &size, 2);
    std::memcpy(full + devmode::kPelsWidth, &m.width, 4);
    std::memcpy(full + devmode::kPelsHeight, &m.height, 4);
    std::memcpy(full + devmode::kDisplayFrequency, &m.hz, 4);
    std::memcpy(full + devmode::kBitsPerPel, &m.bpp, 4);
    // Copies the smaller of the two sizes: a dmSize of 100 gets 100 bytes, one of 300 gets the 220
    // there are.
    std::memcpy(b, full, size < devmode::kSize ? size : devmode::kSize);
}

int32_t FakeQuery(const char16_t*, uint32_t modeNumber, void* devMode) {
    // Counted before any branch, so refused queries and null structures are in the total as well.
    fake->calls.fetch_add(1);
    // The hook runs after the call was counted and before the answer is written, so whatever it
    // does falls in the middle of the query.
    if (fake->duringCall) fake->duringCall();
    if (!devMode) {
        fake->nullDevModeCalls.fetch_add(1);
        return 0;
    }
    if (modeNumber == kEnumCurrentSettings) {
        FillMode(devMode, fake->current, 1000);
        return 1;
    }
    if (modeNumber == kEnumRegistrySettings) {
        FillMode(devMode, fake->registry, 2000);
        return 1;
    }
    if (modeNumber < fake->modes.size()) {
        FillMode(devMode, fake->modes[modeNumber], modeNumber);
        return 1;
    }
    std::memset(devMode, 0x5A, 8);  // Windows may scribble on a failed query; the caller must not see it
    return 0;
}

// The state of the test running now (its fixture's own).
DisplayState* display = nullptr;

// Takes display at the moment of the call, so a test can point it at another state and send its
// later queries there.
int32_t Query(const char16_t* name, uint32_t mode, void* devMode) {
    return EnumDisplaySettingsThroughCache(*display, name, mode, devMode, &FakeQuery);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own empty cache and a
// fake whose counters are zero. The clock moves only when a test advances it, and the local time
// stands at 12:00:00.000, which gives the log stamps below their fixed text.
class DisplayCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        PerfClock::Init();
        fake = &windows;
        display = &state_;
        state_.modeCacheOn = true;
        // The display time is kept per thread and outlives a fixture. Taking it here drops what an
        // earlier test on this thread left behind.
        TakeThreadDisplayMs();
        // Throws away lines queued by earlier tests; the log comparisons below are exact and would
        // fail on them.
        FlushToStrings();
    }
    void TearDown() override {
        // Both globals point at members that are destroyed with the fixture, so they are cleared
        // while those still exist.
        fake = nullptr;
        display = nullptr;
    }
    DisplayState state_;
    test::FakeClock clock;
    test::FakeLocalTime localTime{{12, 0, 0, 0}};
    FakeWindows windows;
};

TEST_F(DisplayCacheTest, SecondEnumerationLoopIsAnsweredFromMemoryWithTheSameResults) {
    std::vector<std::vector<unsigned char>> firstRun;
    uint32_t n = 0;
    for (;; ++n) {
        CallerMode m;
        int32_t r = Query(nullptr, n, m.bytes);
        // Stored before the check for the end, so the refused query's buffer is kept too and
        // firstRun[n] exists for the second run. All 400 bytes are kept, fill included.
        firstRun.emplace_back(m.bytes, m.bytes + sizeof m.bytes);
        if (!r) break;
    }
    // Modes 0, 1 and 2 succeed and number 3 is refused: n stops at 3 after four calls.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(windows.calls.load(), 4);
    // Runs up to and including n, because the refusal that ends the loop has to come from memory
    // as well.
    for (uint32_t i = 0; i <= n; ++i) {
        CallerMode m;
        EXPECT_EQ(Query(nullptr, i, m.bytes), i < n ? 1 : 0) << i;
        EXPECT_EQ(0, std::memcmp(m.bytes, firstRun[i].data(), sizeof m.bytes)) << i;
    }
    EXPECT_EQ(windows.calls.load(), 4);  // no Windows call on the second run
    // Four entries for three modes: the refusal is stored like any other answer.
    EXPECT_EQ(state_.modeCache.Size(), 4u);
    // Hits add no time; the misses took none on the frozen clock either.
    EXPECT_EQ(FormatDisplayStats(TakeDisplayTotals(state_)),
              "    display: EnumDisplaySettingsW              8 calls (4 from cache)      0.00 ms in Windows  max 0.00 ms\n");
}

TEST_F(DisplayCacheTest, KeysAreTheNameExactlyAsPassedAndTheModeNumber) {
    struct Case {
        const char16_t* first;
        const char16_t* second;
        bool secondHits;
    } cases[] = {
        {nullptr, nullptr, true},
        {u"\\\\.\\DISPLAY1", u"\\\\.\\DISPLAY1", true},
        {nullptr, u"\\\\.\\DISPLAY1", false},  // null and the explicit name of the same display differ
        {u"", nullptr, true},                  // null is the empty string
        {u"\\\\.\\DISPLAY1", u"\\\\.\\display1", false},
    };
    for (const Case& c : cases) {
        // Must live until both queries of the case are done, since display points at it; it is
        // destroyed at the end of each round.
        DisplayState fresh;  // each case starts from an empty cache
        fresh.modeCacheOn = true;
        display = &fresh;
        windows.calls = 0;
        CallerMode a, b;
        Query(c.first, 1, a.bytes);
        Query(c.second, 1, b.bytes);
        // The first query of a case always reaches the fake. The second adds a call only if its
        // key differs, so the count is 1 for a hit and 2 for a miss.
        EXPECT_EQ(windows.calls.load(), c.secondHits ? 1 : 2);
        EXPECT_EQ(0, std::memcmp(a.bytes, b.bytes, sizeof a.bytes));
    }
    // The last fresh state is gone by now, so display has to be set back before the next query
    // uses it.
    display = &state_;
    windows.calls = 0;
    CallerMode m;
    Query(nullptr, 2, m.bytes);  // another mode number of a known device
    EXPECT_EQ(windows.calls.load(), 1);
}

TEST_F(DisplayCacheTest, CopyKeepsTheCallersSizeFieldsAndBytesPastIt) {
    struct Case {
        // A structure shorter than the full one, an exact one, one with driver bytes behind it,
        // one claiming more than the 220, and one claiming nothing.
        uint16_t dmSize;
        uint16_t driverExtra;
    } cases[] = {{100, 0}, {220, 0}, {220, 32}, {300, 16}, {0, 0}};
    CallerMode reference(220);
    // Asked directly, past the cache, to get the expected bytes. Its dmSize is 220, so the pattern
    // is there in full length.
    ASSERT_EQ(FakeQuery(nullptr, 1, reference.bytes), 1);  // what Windows writes into a full structure
    for (const Case& c : cases) {
        // The state is kept across the cases, so an entry first stored for a caller with a dmSize
        // of 100 may serve one with 220, who must still receive all 220 bytes.
        for (int pass = 0; pass < 2; ++pass) {  // the miss, then the hit
            CallerMode m(c.dmSize, c.driverExtra);
            ASSERT_EQ(Query(u"\\\\.\\DISPLAY1", 1, m.bytes), 1);
            // The number of bytes that may change: 100 for a dmSize of 100, 220 for 300, none for
            // 0.
            std::size_t n = c.dmSize < 220 ? c.dmSize : 220;
            for (std::size_t i = 0; i < sizeof m.bytes; ++i) {
                // The two size fields are left out here, since the reference holds its own values
                // in them; they are checked against the caller's values after the loop.
                if (i == devmode::kDmSize || i == devmode::kDmSize + 1 || i == devmode::kDmDriverExtra ||
                    i == devmode::kDmDriverExtra + 1)
                    continue;
                // From n on, the fill has to survive. For a dmSize of 100 that is bytes 100 to
                // 399, which covers both the rest of the structure and the room behind it.
                unsigned char expected = i < n ? reference.bytes[i] : 0xEE;
                ASSERT_EQ(m.bytes[i], expected) << "dmSize " << c.dmSize << " byte " << i << " pass " << pass;
            }
            EXPECT_EQ(m.U16(devmode::kDmSize), c.dmSize);
            EXPECT_EQ(m.U16(devmode::kDmDriverExtra), c.driverExtra);
        }
    }
}

TEST_F(DisplayCacheTest, StoredFalseLeavesTheCallersStructureUntouched) {
    for (int pass = 0; pass < 2; ++pass) {
        CallerMode m;
        CallerMode before = m;
        // Mode 7 is past the end of the fake's list, so the fake overwrites the first 8 bytes it
        // is given and returns 0. The caller's buffer must not show that on the miss or on the
        // hit, and the single call counted below proves that the second 0 came from memory.
        EXPECT_EQ(Query(nullptr, 7, m.bytes), 0);
        EXPECT_EQ(0, std::memcmp(m.bytes, before.bytes, sizeof m.bytes)) << pass;
    }
    EXPECT_EQ(windows.calls.load(), 1);
}

TEST_F(DisplayCacheTest, SpecialQueriesAndNullStructuresAlwaysReachWindows) {
    for (int pass = 0; pass < 2; ++pass) {
        CallerMode current, registry;
        EXPECT_EQ(Query(nullptr, kEnumCurrentSettings, current.bytes), 1);
        EXPECT_EQ(current.U32(devmode::kPelsWidth), 1024u);
        EXPECT_EQ(Query(nullptr, kEnumRegistrySettings, registry.bytes), 1);
        // 16 bits per pixel occurs only in the registry mode, so this value shows which of the two
        // special queries was answered.
        EXPECT_EQ(registry.U32(devmode::kBitsPerPel), 16u);
        EXPECT_EQ(Query(nullptr, 0, nullptr), 0);
    }
    // Three queries in each of two passes, none answered from memory; two of the six are the null
    // structures.
    EXPECT_EQ(windows.calls.load(), 6);
    EXPECT_EQ(windows.nullDevModeCalls.load(), 2);
    EXPECT_EQ(state_.modeCache.Size(), 0u);
    std::string stats = FormatDisplayStats(TakeDisplayTotals(state_));
    EXPECT_NE(stats.find(" 6 calls (0 from cache)"), std::string::npos) << stats;
    // The registry mode differs from the current one: that is no mode change.
    EXPECT_EQ(FlushToStrings().log, "");
}

TEST_F(DisplayCacheTest, CurrentModeChangeClearsTheCacheOnce) {
    CallerMode m;
    Query(nullptr, kEnumCurrentSettings, m.bytes);  // first sight of the device: recorded, no clear
    Query(nullptr, 0, m.bytes);
    Query(nullptr, 1, m.bytes);
    Query(nullptr, kEnumCurrentSettings, m.bytes);  // unchanged
    // The two entries are modes 0 and 1. Queries for the current mode are compared with the
    // recorded one but take no entry.
    EXPECT_EQ(state_.modeCache.Size(), 2u);
    EXPECT_EQ(FlushToStrings().log, "");

    // Starting from 1024x768, the first step changes width and height together, then height,
    // frequency and bits per pixel change one at a time. A comparison that left out one of these
    // last three would miss its step.
    struct Change {
        Mode current;
    } changes[] = {{{800, 600, 60, 32}}, {{800, 480, 60, 32}}, {{800, 480, 75, 32}}, {{800, 480, 75, 16}}};
    for (const Change& c : changes) {
        // Without an entry in the cache the clear would log nothing, and the line expected below
        // would be missing.
        Query(nullptr, 0, m.bytes);  // refill
        windows.current = c.current;
        Query(nullptr, kEnumCurrentSettings, m.bytes);
        EXPECT_EQ(state_.modeCache.Size(), 0u);
        EXPECT_EQ(FlushToStrings().log, "[12:00:00.000] display mode cache cleared (current display mode changed)\n");
        Query(nullptr, kEnumCurrentSettings, m.bytes);  // the new mode is now the recorded one
        EXPECT_EQ(FlushToStrings().log, "");
    }

    // Another device is recorded on its own; a change with an empty cache logs nothing.
    Query(u"\\\\.\\DISPLAY2", kEnumCurrentSettings, m.bytes);
    // The fake has one current mode for all devices. The second query for this device therefore
    // sees a change, but the cache has been empty since the last round, so there is no line.
    windows.current = {640, 480, 60, 32};
    Query(u"\\\\.\\DISPLAY2", kEnumCurrentSettings, m.bytes);
    EXPECT_EQ(FlushToStrings().log, "");

    // A structure too short to hold the four fields is not compared.
    Query(nullptr, 0, m.bytes);
    windows.current = {1024, 768, 60, 32};
    // With a dmSize of 120 the fake writes 120 bytes and the mode fields beyond them keep the 0xEE
    // fill. Comparing that fill would look like a change and drop the entry just made; the size of
    // 1 shows that it stayed.
    CallerMode shortMode(120);
    Query(nullptr, kEnumCurrentSettings, shortMode.bytes);
    EXPECT_EQ(state_.modeCache.Size(), 1u);
}

TEST_F(DisplayCacheTest, ExplicitClearLogsOnlyWhenTheCacheHeldEntries) {
    state_.modeCache.Clear("WM_DISPLAYCHANGE");
    EXPECT_EQ(FlushToStrings().log, "");
    CallerMode m;
    Query(nullptr, 0, m.bytes);
    state_.modeCache.Clear("WM_DISPLAYCHANGE");
    EXPECT_EQ(FlushToStrings().log, "[12:00:00.000] display mode cache cleared (WM_DISPLAYCHANGE)\n");
    Query(nullptr, 0, m.bytes);
    // The same query was asked before and after the clear, and both had to go to Windows.
    EXPECT_EQ(windows.calls.load(), 2);
}

TEST_F(DisplayCacheTest, AnswerOfAQueryThatSpannedAClearIsNotStored) {
    CallerMode m;
    // Puts an entry in first, so the clear that follows meets a cache that is not empty; the next
    // test covers the empty one.
    Query(nullptr, 2, m.bytes);
    // The clear runs on the querying thread, inside the Windows call. A non-recursive lock held by
    // the cache across that call would therefore block here.
    windows.duringCall = [] { display->modeCache.Clear("WM_DISPLAYCHANGE"); };
    EXPECT_EQ(Query(nullptr, 0, m.bytes), 1);
    EXPECT_EQ(m.U32(devmode::kPelsWidth), 640u);  // the caller still gets its answer
    // The hook has to go before the next query, or that one would be cut by a clear as well.
    windows.duringCall = nullptr;
    EXPECT_EQ(state_.modeCache.Size(), 0u);
    Query(nullptr, 0, m.bytes);
    // Mode 2, mode 0 with the clear in the middle, then mode 0 again because its first answer was
    // not kept.
    EXPECT_EQ(windows.calls.load(), 3);
}

TEST_F(DisplayCacheTest, ClearDuringTheVeryFirstQueryKeepsItsAnswerOut) {
    // Nothing is cached yet when the clear lands; the answer Windows gave before it is still stale.
    CallerMode m;
    windows.duringCall = [] { display->modeCache.Clear("WM_DISPLAYCHANGE"); };
    EXPECT_EQ(Query(nullptr, 0, m.bytes), 1);
    windows.duringCall = nullptr;
    EXPECT_EQ(state_.modeCache.Size(), 0u);
    Query(nullptr, 0, m.bytes);
    // The repeated query had to ask again: nothing from before the clear was stored, even though
    // the cache had no entries that could mark it as changed.
    EXPECT_EQ(windows.calls.load(), 2);
    EXPECT_EQ(FlushToStrings().log, "");  // an empty cache's clear is not logged
}

// An exhausted heap while the answer is stored: the detour's guard catches it, says once what was
// turned off, and from then on the work is skipped (the detour passes the call to Windows).
TEST_F(DisplayCacheTest, AllocationFailureInTheCacheTurnsTheDetoursOffWithOneLine) {
    FeatureSwitch& detours = state_.detours;
    CallerMode m;
    int32_t result = -1;
    bool ran;
    {
        // Allocations fail only inside this block. The checks come after it because they build
        // strings and need the heap themselves.
        test::FailingAllocations heapExhausted(0);
        ran = GuardedCall(detours, [&] { result = Query(u"\\\\.\\DISPLAY1", 0, m.bytes); });
    }
    // The exception ends in the guard, which reports it as false and switches the feature off, so
    // nothing reaches the caller of the detour.
    EXPECT_FALSE(ran);
    EXPECT_FALSE(detours.on.load());
    EXPECT_EQ(windows.calls.load(), 1);  // Windows was asked; the store failed
    EXPECT_EQ(FlushToStrings().log,
              "[12:00:00.000] display: the cache and call timing turned off after an unexpected error "
              "(std::bad_alloc)\n");
    bool ranAgain = false;
    // With the switch off the guard returns false without running the callable at all, and the log
    // stays empty the second time.
    EXPECT_FALSE(GuardedCall(detours, [&] { ranAgain = true; }));
    EXPECT_FALSE(ranAgain);
    EXPECT_EQ(FlushToStrings().log, "");
}

TEST(ForeignCall, ALineThatCannotBeLoggedStillTurnsTheFeatureOff) {
    FeatureSwitch feature{"frame timing"};
    test::FailingAllocations heapExhausted(0);
    // With the heap failing, even building the runtime_error may throw std::bad_alloc instead.
    // Whichever exception comes out, and although its line may need memory that is not there, the
    // guard has to return false and turn the feature off.
    EXPECT_FALSE(GuardedCall(feature, [] { throw std::runtime_error("x"); }));
    EXPECT_FALSE(feature.on.load());
}

TEST_F(DisplayCacheTest, CacheOffPassesEverythingThrough) {
    state_.modeCacheOn = false;
    windows.current = {800, 600, 60, 32};
    for (int pass = 0; pass < 2; ++pass) {
        CallerMode m;
        Query(nullptr, 0, m.bytes);
        Query(nullptr, kEnumCurrentSettings, m.bytes);
        // The second pass sees another current mode. With the cache on this would be recorded as a
        // change; with it off, nothing is compared or logged.
        windows.current = {640, 480, 60, 32};
    }
    // Two queries in each of two passes, the second mode 0 query included, all went to Windows.
    EXPECT_EQ(windows.calls.load(), 4);
    EXPECT_EQ(state_.modeCache.Size(), 0u);
    EXPECT_NE(FormatDisplayStats(TakeDisplayTotals(state_)).find(" 4 calls (0 from cache)"), std::string::npos);
    EXPECT_EQ(FlushToStrings().log, "");
}

TEST_F(DisplayCacheTest, HitAllocatesNothingAndReadsNoClockEvenForLongNames) {
    const char16_t* longName = u"\\\\.\\DISPLAY1\\Monitor0\\with-a-name-well-past-any-inline-buffer";
    CallerMode m;
    // This miss makes the entry and may allocate for the name and the answer; only the hits that
    // follow are measured.
    Query(longName, 1, m.bytes);
    clock.AdvanceMs(5.0);
    // Empties the thread's total after the miss, so any time found at the end was added by the
    // hits.
    TakeThreadDisplayMs();
    // No check stands between this reading and the comparison after the loop, since an assertion
    // might allocate on this thread and spoil the count.
    long before = test::AllocationsOnThisThread();
    for (int i = 0; i < 100; ++i) Query(longName, 1, m.bytes);
    EXPECT_EQ(test::AllocationsOnThisThread(), before);
    EXPECT_EQ(windows.calls.load(), 1);
    EXPECT_EQ(TakeThreadDisplayMs(), 0.0);
}

// Many game threads enumerate, query the current mode and see the cache cleared under them; every
// answer must still be Windows' own. Also the ground for ThreadSanitizer.
TEST_F(DisplayCacheTest, ConcurrentCallersAlwaysSeeWindowsAnswers) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<int> wrong{0};
    // The test's own count of queries, compared at the end with the total in the summary line: 8
    // threads with 300 rounds of 4 queries and 6 extra ones each make 9648.
    std::atomic<int> detourCalls{0};
    std::atomic<bool> stop{false};
    std::thread clearer([&] {
        while (!stop.load()) {
            state_.modeCache.Clear("WM_DISPLAYCHANGE");
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Adding the round to the thread number makes each thread alternate between the two
            // names, while in any one round half of the threads use each name.
            const char16_t* names[] = {nullptr, u"\\\\.\\DISPLAY1-with-a-long-device-name"};
            for (int round = 0; round < kRounds; ++round) {
                // Includes number 3, the refused one, so stored refusals are read and cleared
                // under contention too.
                for (uint32_t n = 0; n <= 3; ++n) {
                    CallerMode m;
                    int32_t r = Query(names[(t + round) & 1], n, m.bytes);
                    detourCalls.fetch_add(1);
                    // Reading the fake's modes without a lock is fine here, because no thread
                    // changes them during the test.
                    bool ok = n < 3 ? (r == 1 && m.U32(devmode::kPelsWidth) == windows.modes[n].width &&
                                       m.U32(devmode::kPelsHeight) == windows.modes[n].height)
                                    : r == 0;
                    if (!ok) wrong.fetch_add(1);
                }
                // True for rounds 0, 50, 100, 150, 200 and 250. These queries go past the cache
                // and compare the recorded mode while other threads read and fill it.
                if (round % 50 == 0) {
                    CallerMode m;
                    Query(names[t & 1], kEnumCurrentSettings, m.bytes);
                    detourCalls.fetch_add(1);
                }
                TakeThreadDisplayMs();
            }
        });
    }
    // The workers are joined before stop is set, so the cache goes on being cleared for as long as
    // any of them is querying.
    for (auto& th : threads) th.join();
    stop = true;
    clearer.join();
    EXPECT_EQ(wrong.load(), 0);
    std::string stats = FormatDisplayStats(TakeDisplayTotals(state_));
    std::smatch m;
    // Picks the two numbers out of the summary line: all calls, and those answered from memory.
    // Their difference must equal the calls the fake counted.
    ASSERT_TRUE(std::regex_search(stats, m, std::regex(R"((\d+) calls \((\d+) from cache\))"))) << stats;
    EXPECT_EQ(std::stoi(m[1]), detourCalls.load());
    // Every call was either answered from memory or reached Windows, never both.
    EXPECT_EQ(std::stoi(m[1]) - std::stoi(m[2]), windows.calls.load());
    // The clearing thread logged a line for each clear that found entries; they are dropped here.
    FlushToStrings();
}

// Needs no fake Windows: these tests drive the timers, scopes and counters directly. The fake
// clock makes each duration exactly what the test advances it by.
class DisplayStatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        PerfClock::Init();
        TakeThreadDisplayMs();
    }
    DisplayState state_;
    test::FakeClock clock;
};

void TimedCall(DisplayState& state, DisplayRow row, test::FakeClock& clock, double ms) {
    // The timer measures from here to its destructor at the end of the function, so it must be
    // declared before the clock is advanced.
    DisplayCallTimer timer(state.rows[row]);
    clock.AdvanceMs(ms);
}

TEST_F(DisplayStatsTest, SummaryLinesCoverTheWindowAndResetIt) {
    // A row without calls gives no line, so an untouched state formats to nothing.
    EXPECT_EQ(FormatDisplayStats(TakeDisplayTotals(state_)), "");
    TimedCall(state_, kRowQueryDisplayConfig, clock, 1.5);
    // The two calls add up to 1.75 ms, while the maximum keeps the longer one, 1.50 ms.
    TimedCall(state_, kRowQueryDisplayConfig, clock, 0.25);
    TimedCall(state_, kRowSetupDiGetClassDevs, clock, 2.0);  // SetupDiGetClassDevsW
    TimedCall(state_, kRowSetupDiGetClassDevs, clock, 3.0);  // SetupDiGetClassDevsExW: the same row
    // A hit counts as a call and as one from the cache on the EnumDisplaySettingsW row, with no
    // time: two hits read as 2 calls (2 from cache).
    CountDisplayCacheHit(state_);
    CountDisplayCacheHit(state_);
    EXPECT_EQ(FormatDisplayStats(TakeDisplayTotals(state_)),
              "    display: EnumDisplaySettingsW              2 calls (2 from cache)      0.00 ms in Windows  max 0.00 ms\n"
              "    display: QueryDisplayConfig                2 calls (0 from cache)      1.75 ms in Windows  max 1.50 ms\n"
              "    display: SetupDiGetClassDevsW/ExW          2 calls (0 from cache)      5.00 ms in Windows  max 3.00 ms\n");
    EXPECT_EQ(FormatDisplayStats(TakeDisplayTotals(state_)), "");  // counters and maximum start again
    // 0.126 ms is printed with two decimals and rounds to 0.13, in the total and in the maximum.
    TimedCall(state_, kRowEnumDisplayDevices, clock, 0.126);
    EXPECT_EQ(FormatDisplayStats(TakeDisplayTotals(state_)),
              "    display: EnumDisplayDevicesW               1 calls (0 from cache)      0.13 ms in Windows  max 0.13 ms\n");
}

TEST_F(DisplayStatsTest, LongNameAndLargeCountsKeepTheirColumns) {
    // Raises the counter itself and uses no timers, so the row's maximum stays at 0.00.
    for (int i = 0; i < 1234567; ++i) state_.rows[kRowDisplayConfigGetDeviceInfo].calls.fetch_add(1);
    // At 1,000,000 ticks to the millisecond this is 123456.789 ms, printed as 123456.79.
    state_.rows[kRowDisplayConfigGetDeviceInfo].totalTicks = 123456789000ull;  // 123456.789 ms
    EXPECT_EQ(FormatDisplayStats(TakeDisplayTotals(state_)),
              "    display: DisplayConfigGetDeviceInfo   1234567 calls (0 from cache)  123456.79 ms in Windows  max 0.00 "
              "ms\n");
}

TEST_F(DisplayStatsTest, ThreadTotalIsPerThreadAndTaken) {
    TimedCall(state_, kRowEnumDisplayDevices, clock, 0.75);
    std::thread other([this] {
        DisplayCallTimer timer(state_.rows[kRowEnumDisplayDevices]);
    });
    other.join();
    // Taking the total returns it and sets it back to zero, so the second take finds nothing.
    EXPECT_DOUBLE_EQ(TakeThreadDisplayMs(), 0.75);
    EXPECT_EQ(TakeThreadDisplayMs(), 0.0);
}

TEST_F(DisplayStatsTest, OnlyTheOutermostCallOfAThreadIsOutermost) {
    DisplayCallScope outer;
    EXPECT_TRUE(outer.outermost());
    {
        DisplayCallScope inner;
        EXPECT_FALSE(inner.outermost());
        // A third level, to show that the scope counts its depth and does not just flip between
        // two states.
        DisplayCallScope innermost;
        EXPECT_FALSE(innermost.outermost());
    }
    bool otherThreadOutermost = false;
    // The temporary lives until the end of the statement. It is created while outer is still open
    // on the main thread, which must not matter to this one.
    std::thread other([&] { otherThreadOutermost = DisplayCallScope().outermost(); });
    other.join();
    EXPECT_TRUE(otherThreadOutermost);  // nesting is per thread
}

TEST_F(DisplayStatsTest, ScopeLeftByAnExceptionEndsTheNesting) {
    try {
        // The destructor has to undo the nesting while the exception unwinds. If it did not, no
        // later call on this thread would count as the outermost.
        DisplayCallScope scope;
        throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(DisplayCallScope().outermost());
}

TEST_F(DisplayStatsTest, TimerEndsWhenTheScopeIsLeftByAnException) {
    try {
        DisplayCallTimer timer(state_.rows[kRowEnumDisplayDevices]);
        clock.AdvanceMs(2.0);
        // The 2 ms pass before the throw, so only a timer that ends during unwinding can add them
        // to the thread's total.
        throw 1;
    } catch (int) {
    }
    EXPECT_DOUBLE_EQ(TakeThreadDisplayMs(), 2.0);
}

TEST(DisplayStatsThreads, CountersAndMaximumAreExactUnderContention) {
    PerfClock::Init();
    // There is no fake clock in this test: the maximum is expected to be above zero, so time has
    // to pass while the timers run.
    DisplayState state_;
    constexpr int kThreads = 8;
    constexpr int kCalls = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                { DisplayCallTimer timer(state_.rows[kRowQueryDisplayConfig]); }
                // True for the 2500 odd values of i, which makes 20000 hits over eight threads
                // next to 40000 timed calls. Hits and timers land on different rows.
                if (i % 2) CountDisplayCacheHit(state_);
            }
        });
    for (auto& th : threads) th.join();
    // Read before TakeDisplayTotals, which resets the counters.
    uint64_t max = state_.rows[kRowQueryDisplayConfig].maxTicks.load();
    uint64_t total = state_.rows[kRowQueryDisplayConfig].totalTicks.load();
    // The maximum is one of the durations that were summed, so it cannot exceed the total.
    EXPECT_LE(max, total);
    EXPECT_GT(max, 0u);
    std::string stats = FormatDisplayStats(TakeDisplayTotals(state_));
    EXPECT_NE(stats.find("EnumDisplaySettingsW          20000 calls (20000 from cache)"), std::string::npos) << stats;
    EXPECT_NE(stats.find("QueryDisplayConfig            40000 calls (0 from cache)"), std::string::npos) << stats;
}

// Frames for the trace formatting: a module table standing in for the loader's.
bool LookupInTable(uint64_t address, platform::ModuleRecord* out) {
    // Each module covers the addresses from its base up to, but not including, base plus size. An
    // address outside all of them returns false, and the trace then prints it whole.
    struct Module {
        uint64_t base, size;
        const char16_t* path;
    } modules[] = {
        {0x140000000ull, 0x100000, u"C:\\Games\\QVL\\Binaries\\Win64\\ProjectQVL-Win64-Shipping.exe"},
        {0x7ffa10000000ull, 0x80000, u"C:\\windows\\system32\\setupapi.dll"},
        {0x7ffb00000000ull, 0x1000, u""},  // found, but its path could not be read
        {0x7ffc00000000ull, 0x1000, u"no-backslash.dll"},
    };
    for (const Module& m : modules)
        if (address >= m.base && address < m.base + m.size) {
            *out = platform::ModuleRecord{m.base, m.size, m.path};
            return true;
        }
    return false;
}

TEST(EnumerationTrace, LineText) {
    // Only the first of the four words appears in the line, as eight hex digits; smallClass shows
    // the leading zeros with 0000001a.
    static const uint32_t displayClass[4] = {0x4d36e968, 0x11cee325, 0x08002be1, 0x18e10b03};
    static const uint32_t smallClass[4] = {0x1a, 0, 0, 0};
    // In order: the game at base plus 0x12345, setupapi.dll, an address in no module, one in a
    // module without a path, and a path without a backslash, which is used whole as the name. With
    // no name known, only the offset is printed, as +0x10.
    const uint64_t frames[] = {0x140012345ull, 0x7ffa10001000ull, 0x7ff612345678ull, 0x7ffb00000010ull,
                               0x7ffc00000020ull};
    // The trace ends at the first null frame. The fourth address would resolve to setupapi.dll,
    // but it must not appear because it comes after the null.
    const uint64_t framesPastStart[] = {0x140012345ull, 0x7ffa10001000ull, 0, 0x7ffa10000100ull, 0xd4b0a0ull, 0, 0};
    // Longer than the 63 characters that the line keeps of a thread name or an enumerator.
    std::string longThread(100, 'T');
    std::u16string longThread16(longThread.begin(), longThread.end());
    struct Case {
        const char* function;
        const void* guid;
        const char16_t* enumerator;
        std::size_t frameCount;
        const char16_t* thread;
        std::string expected;
        // Left null by most cases, which then use the shared list of five frames, cut to their own
        // frameCount.
        const uint64_t* frames = nullptr;
    } cases[] = {
        {"SetupDiGetClassDevsW", nullptr, nullptr, 0, nullptr,
         "display: SetupDiGetClassDevsW on '?' (class 00000000, enumerator '') from"},
        {"SetupDiGetClassDevsExW", displayClass, u"PCI", 5, u"",
         "display: SetupDiGetClassDevsExW on '' (class 4d36e968, enumerator 'PCI') from "
         "ProjectQVL-Win64-Shipping.exe+0x12345 setupapi.dll+0x1000 +0x7ff612345678 +0x10 no-backslash.dll+0x20"},
        {"SetupDiGetClassDevsW", smallClass, u"DISPLAY", 1, u"RenderThread 1",
         "display: SetupDiGetClassDevsW on 'RenderThread 1' (class 0000001a, enumerator 'DISPLAY') from "
         "ProjectQVL-Win64-Shipping.exe+0x12345"},
        // Under Wine the capture goes on past the thread's start: a null frame, then leftover memory.
        {"SetupDiGetClassDevsW", nullptr, nullptr, 7, u"t",
         "display: SetupDiGetClassDevsW on 't' (class 00000000, enumerator '') from "
         "ProjectQVL-Win64-Shipping.exe+0x12345 setupapi.dll+0x1000", framesPastStart},
        {"SetupDiGetClassDevsW", nullptr, longThread16.c_str(), 0, longThread16.c_str(),
         "display: SetupDiGetClassDevsW on '" + std::string(63, 'T') + "' (class 00000000, enumerator '" +
             std::string(63, 'T') + "') from"},
    };
    platform::ModuleCache modules(&LookupInTable);
    for (const Case& c : cases)
        EXPECT_EQ(FormatEnumerationTrace(c.function, c.guid, c.enumerator, c.frames ? c.frames : frames, c.frameCount,
                                         modules, c.thread),
                  c.expected);
}

TEST(EnumerationTrace, LongModuleNamesAndDeepStacksAreCut) {
    std::u16string longPath = u"C:\\" + std::u16string(80, u'm') + u".dll";
    // Static, so that the lambda below can use it without a capture and still convert to the plain
    // function pointer that ModuleCache takes.
    static std::u16string* path = nullptr;
    path = &longPath;
    platform::ModuleCache modules([](uint64_t address, platform::ModuleRecord* out) {
        *out = platform::ModuleRecord{address & ~0xFFFull, 0x1000, *path};
        return true;
    });
    // Twenty equal frames, of which the line keeps 14. The lookup rounds 0x10000123 down to a base
    // of 0x10000000, which leaves the offset 0x123.
    std::vector<uint64_t> frames(20, 0x10000123ull);
    std::string line = FormatEnumerationTrace("SetupDiGetClassDevsW", nullptr, nullptr, frames.data(), frames.size(),
                                              modules, u"t");
    // The module name is cut to 47 characters, so the last letters and the .dll are gone while the
    // offset is still printed.
    std::string oneFrame = " " + std::string(47, 'm') + "+0x123";
    std::string expected = "display: SetupDiGetClassDevsW on 't' (class 00000000, enumerator '') from";
    for (int i = 0; i < 14; ++i) expected += oneFrame;
    EXPECT_EQ(line, expected);
}

// Counts traced lines on a state of its own for each test, so a test starts with all six slots
// free.
class EnumerationTraceCount : public ::testing::Test {
protected:
    void SetUp() override { FlushToStrings(); }
    DisplayState state_;
    static int TraceLines(const std::string& log) {
        // Matches up to the word from and leaves the stamp, the thread name and the frames open,
        // since these depend on the run. The class and enumerator are those the tests pass.
        std::regex line(R"(\[\d\d:\d\d:\d\d\.\d{3}\] display: SetupDiGetClassDevs(Ex)?W on '[^']*' \(class 4d36e968, enumerator 'PCI'\) from)");
        return static_cast<int>(std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
    }
    static constexpr uint32_t kClass[4] = {0x4d36e968, 0, 0, 0};
};

TEST_F(EnumerationTraceCount, OnlyTheFirstSixCallsOfBothFunctionsAreTraced) {
    TraceDeviceEnumeration(state_, "SetupDiGetClassDevsW", kClass, u"PCI");  // tracing off: not even counted
    EXPECT_EQ(FlushToStrings().log, "");
    state_.traceEnumerations = true;
    // Calls 0, 3 and 6 go to the Ex function. Numbers 0 and 3 are among the first six, so both
    // functions are seen to draw on the same six slots.
    for (int i = 0; i < 8; ++i)
        TraceDeviceEnumeration(state_, i % 3 ? "SetupDiGetClassDevsW" : "SetupDiGetClassDevsExW", kClass, u"PCI");
    // Kept in a variable because the flush empties the queue, and two checks need the text.
    std::string log = FlushToStrings().log;
    EXPECT_EQ(TraceLines(log), 6) << log;
    EXPECT_NE(log.find("SetupDiGetClassDevsExW"), std::string::npos);
}

TEST_F(EnumerationTraceCount, SixSlotsAreHandedOutOnceAcrossThreads) {
    state_.traceEnumerations = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this] {
            // 32 calls from eight threads compete for six slots. A counter that was read and
            // raised in separate steps could hand one out twice and give more than six lines.
            for (int i = 0; i < 4; ++i) TraceDeviceEnumeration(state_, "SetupDiGetClassDevsExW", kClass, u"PCI");
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(TraceLines(FlushToStrings().log), 6);
}

TEST(InstallDisplayHooks, StoresTheFlagsAndLogsTheState) {
    struct Case {
        ModeCacheSwitch cache;
        bool trace;
        const char* line;
    } cases[] = {
        {ModeCacheSwitch::On, false, "[12:00:00.000] display: mode cache ON, display API timing on\n"},
        // Switched off by its own key while the fixes are on: not "measure only".
        {ModeCacheSwitch::OffBySwitch, false,
         "[12:00:00.000] display: mode cache off ([Fixes] DisplayModeCache=0), display API timing on\n"},
        {ModeCacheSwitch::MeasureOnly, true,
         "[12:00:00.000] display: mode cache off (measure only), display API timing on\n"},
    };
    test::FakeLocalTime t({12, 0, 0, 0});
    FlushToStrings();
    for (const Case& c : cases) {
        // A new state for each case, so a flag left from the case before cannot satisfy the
        // checks.
        DisplayState state;
        InstallDisplayHooks(state, c.cache, c.trace);
        EXPECT_EQ(state.modeCacheOn, c.cache == ModeCacheSwitch::On);
        // The trace flag is stored but does not alter the log line, which depends on the cache
        // switch alone.
        EXPECT_EQ(state.traceEnumerations, c.trace);
        EXPECT_EQ(displayStateForDetours, &state);  // the detours read the state they were installed with
        EXPECT_EQ(FlushToStrings().log, c.line);
    }
    // The states lived inside the loop, so the global would be left pointing at a destroyed one.
    displayStateForDetours = nullptr;
}

}  // namespace
}  // namespace hw
