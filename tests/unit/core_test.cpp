/*
 * Exercises the local-time, path, per-thread word and text helpers one at a time, then runs the
 * whole start-up sequence against a scratch folder. The start-up tests first write the ini or an
 * old log and set the registration function, since the sequence runs once per call to the
 * fixture's helper. They then compare the log file text, the registration count and the other
 * files left in the folder. The registration count is a global that the fixture resets before each
 * test.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "core/config.h"
#include "core/host_standin.h"
#include "core/log.h"
#include "core/paths.h"
#include "frame/engine_tick_callable.h"
#include "platform/localtime.h"
#include "platform/test_hooks_posix.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "test_support.h"

namespace hw {
namespace {

// The stamp's time is the local time read at that moment: between a read just before and one just
// after, across many seconds' boundaries' worth of calls and from a second kept by the last call.
TEST(LocalTimeForStamp, LiesBetweenTwoFullReads) {
    // Milliseconds since midnight, so times compare as one number: 23:59:58.999 gives 86,398,999.
    // It falls back to 0 at midnight, which is why the loop skips a pass whose two reads run
    // backwards.
    auto key = [](const platform::WallTime& t) {
        return ((t.hour * 60u + t.minute) * 60u + t.second) * 1000u + t.milliseconds;
    };
    int checked = 0;
    // Longer than one second, so the loop crosses at least one change of second as well as many
    // calls within the same second.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
         std::chrono::steady_clock::now() < until;) {
        const platform::WallTime before = platform::ReadLocalTime();
        const platform::WallTime stamp = platform::ReadLocalTimeForStamp();
        const platform::WallTime after = platform::ReadLocalTime();
        if (key(before) > key(after)) continue;  // midnight in between
        EXPECT_LE(key(before), key(stamp));
        EXPECT_LE(key(stamp), key(after));
        ++checked;
    }
    // Skipped passes aren't counted, so a loop that compared next to nothing can't pass.
    EXPECT_GT(checked, 1000);
}

TEST(LocalTimeForStamp, KeptSecondPacksEveryFieldAndNeverMatchesWhenEmpty) {
    const platform::WallTime t{23, 59, 58, 0};
    // Too large for 32 bits, so the test runs on a count that needs the 64-bit type.
    const uint64_t second = 13'400'000'123ull;
    const uint64_t kept = platform::KeptSecond::Pack(second, t);
    EXPECT_TRUE(platform::KeptSecond::Matches(kept, second));
    EXPECT_FALSE(platform::KeptSecond::Matches(kept, second + 1));
    // A zero word means nothing is kept. It must not match even second 0, or zero-initialised
    // storage would pass for a kept midnight.
    EXPECT_FALSE(platform::KeptSecond::Matches(0, 0));
    // Milliseconds aren't part of the kept word: t had 0, and the 999 passed here comes back.
    const platform::WallTime back = platform::KeptSecond::Unpack(kept, 999);
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    EXPECT_EQ(back.second, 58);
    EXPECT_EQ(back.milliseconds, 999);
}

TEST(Paths, ParentFolderKeepsTheRoot) {
    // The cut drops the last separator, and a doubled one whole, except where it is the root:
    // "C:\" without its backslash would mean the current folder of drive C.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"C:\\Games\\QVL\\Binaries\\Hitchwarden.dll", u"C:\\Games\\QVL\\Binaries"},
        {u"C:\\Games\\\\Hitchwarden.dll", u"C:\\Games"},
        {u"C:/Games/Hitchwarden.dll", u"C:/Games"},
        {u"C:\\Hitchwarden.dll", u"C:\\"},
        {u"C:Hitchwarden.dll", u"C:"},
        {u"\\\\server\\share\\Hitchwarden.dll", u"\\\\server\\share"},
        {u"\\\\server\\Hitchwarden.dll", u"\\\\server\\"},
        {u"\\\\?\\C:\\Games\\Hitchwarden.dll", u"\\\\?\\C:\\Games"},
        {u"\\Hitchwarden.dll", u"\\"},
        {u"Hitchwarden.dll", u""},
        {u"", u""},
    };
    for (const auto& [path, folder] : cases) EXPECT_EQ(ParentFolder(path), folder) << Utf16ToUtf8(path);
}

TEST(Paths, JoinPathAddsOneSeparatorWhereNeeded) {
    EXPECT_EQ(JoinPath(u"C:\\Games", u"a.ini"), u"C:\\Games\\a.ini");
    EXPECT_EQ(JoinPath(u"C:\\", u"a.ini"), u"C:\\a.ini");
    EXPECT_EQ(JoinPath(u"C:/x/", u"a.ini"), u"C:/x/a.ini");
    // No separator after a bare drive: "C:\a.ini" would name the root instead of the drive's
    // current folder.
    EXPECT_EQ(JoinPath(u"C:", u"a.ini"), u"C:a.ini");
    EXPECT_EQ(JoinPath(u"", u"a.ini"), u"a.ini");
}

// Threads that use a word for the first time all at once share one slot, each with its own value;
// words are independent, and a new thread starts from 0.
TEST(ThreadWord, PerThreadAndPerWordFromTheFirstUse) {
    // Constant-initialised, so no thread runs an initialiser first and the race for first use
    // happens inside the word itself.
    static constinit platform::ThreadWord word;
    static constinit platform::ThreadWord other;
    std::vector<std::thread> threads;
    // seenFirst starts at 1, so a 0 found later was really read by the thread. Each thread writes
    // only its own elements, and the joins come before the reads, so no lock is needed.
    std::vector<uint64_t> seen(8, 0), seenFirst(8, 1);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            seenFirst[i] = word.Get();
            word.Set(100 + i);
            // If both words shared storage, the read below would give 7 instead of 100 + i.
            other.Set(7);
            std::this_thread::yield();
            seen[i] = word.Get();
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(seenFirst[i], 0u) << i;
        EXPECT_EQ(seen[i], 100u + i) << i;
    }
    EXPECT_EQ(word.Get(), 0u);
    EXPECT_EQ(other.Get(), 0u);
}

TEST(Text, Utf16ToUtf8CutsAtCharacterBoundaries) {
    const std::u16string s = u"a\u00e9\u4e2d\U0001F600";  // 1, 2, 3 and 4 bytes
    EXPECT_EQ(Utf16ToUtf8(s), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    // "a" and "é" take 3 bytes and the next character needs 3 more, 6 in all, so a limit of 5
    // stops at 3. Likewise a limit of 9 stops at 6, as the last character would end at 10.
    EXPECT_EQ(Utf16ToUtf8(s, 5), "a\xC3\xA9");
    EXPECT_EQ(Utf16ToUtf8(s, 9), "a\xC3\xA9\xE4\xB8\xAD");
    // Half a surrogate pair has no UTF-8 form, so it becomes U+FFFD.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00e9\U0001F600");
}

// The start-up sequence in the native build: a scratch folder stands for the game folder, and a
// test function stands for the host's registration.
int registrations = 0;
// A failed ASSERT returns from this function at once, so a callable whose impl doesn't point back
// at itself is not counted.
void FakeRegistration(void* callableByValue) {
    auto* callable = static_cast<EngineTickCallable*>(callableByValue);
    ASSERT_EQ(callable->impl, callableByValue);
    ++registrations;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        registrations = 0;
        platform::SetModulePathForTests(dir.u16("Hitchwarden.dll"));
        test::FlushToStrings();
    }
    // Runs before the members are destroyed, so the log and CSV files are let go while the scratch
    // folder object still exists.
    void TearDown() override {
        SetEngineTickRegistrationForTests(nullptr);
        SetLogFile(nullptr);
        SetCsvFile(nullptr);
    }
    // Flushes before reading, or buffered lines could be absent from the file. The AppState ends
    // with this call, yet a test can still append CSV rows afterwards.
    std::string StartAndReadLog() {
        AppState app;
        RunStartupSequence(app, nullptr);
        FlushOutput();
        return dir.Read("Hitchwarden.log");
    }
    test::ScratchDir dir;
    // Fixes the stamp at 21:07:55.310, which lets tests compare whole log lines.
    test::FakeLocalTime time{{21, 7, 55, 310}};
};

TEST_F(StartupTest, DefaultsWithHostRegisterTheCallback) {
    test::FakeClock clock;  // the discovery line's milliseconds
    dir.Write("Hitchwarden.log", "left from the previous run\n");
    SetEngineTickRegistrationForTests(&FakeRegistration);
    // Comparing the whole file also proves that the previous run's line is gone from it; that line
    // must turn up in the .previous.log file below.
    EXPECT_EQ(StartAndReadLog(),
              "[21:07:55.310] Hitchwarden 1.1.2 native part starting (fixes ON)\n"
              "[21:07:55.310] MinHook failed to start: native fixes off\n"  // no hook engine natively
              "[21:07:55.310] settings: VRAM 0 GB, 7 engine settings planned\n"
              // natively there is no game code to search
              "[21:07:55.310] settings: console manager NOT FOUND (0 of 0 sites agree), int setter NOT FOUND, "
              "float setter NOT FOUND, scan 0 ms\n"
              "[21:07:55.310] settings: this game build doesn't match; engine settings are left alone\n"
              "[21:07:55.310] frame statistics on\n");
    EXPECT_EQ(registrations, 1);
    EXPECT_EQ(ModuleDir(), dir.u16());
    EXPECT_EQ(dir.Read("Hitchwarden.previous.log"), "left from the previous run\n");
}

TEST_F(StartupTest, NoHostMeansNoRegistrationAndTheExportLine) {
    dir.Write("Hitchwarden.ini", "[General]\nEnabled=0\nHitchSampler=1\nFrameTimeCsv=1\n");
    // Enabled=0 leaves out the "settings:" lines, and HitchSampler=1 adds nothing once frame
    // statistics are off.
    EXPECT_EQ(StartAndReadLog(),
              "[21:07:55.310] Hitchwarden 1.1.2 native part starting (fixes OFF, measure only)\n"
              "[21:07:55.310] MinHook failed to start: native fixes off\n"  // no hook engine natively
              "[21:07:55.310] UE4SS engine tick export not found: frame statistics off\n");
    EXPECT_EQ(registrations, 0);
    // The header went straight into the stream, so it lands ahead of the first rows.
    CsvAppend("1,0.000,16.000\n");
    FlushOutput();
    EXPECT_EQ(dir.Read("frametimes.csv"), "frame,wall_seconds_of_day,frame_ms\n1,0.000,16.000\n");
}

TEST_F(StartupTest, SamplerSuffixOnTheStatisticsLine) {
    dir.Write("Hitchwarden.ini", "[General]\nHitchSampler=1\n");
    SetEngineTickRegistrationForTests(&FakeRegistration);
    std::string log = StartAndReadLog();
    // Searches for one line because no FakeClock fixes the scan time here. The closing newline
    // makes sure the suffix ends the line.
    EXPECT_NE(log.find("] frame statistics on, hitch sampler on\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace hw
