// What keeps the evidence: the freeze-report timing, the exit flush, the settings-file check, the
// previous run's files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/context.h"
#include "core/log.h"
#include "core/output_files.h"
#include "core/settings_check.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sampler/freeze_watch.h"
#include "settings/settings_schema.h"
#include "test_support.h"

namespace hw {
namespace {

TEST(FreezeWatch, ReportsAtTheThresholdThenEveryThirtySeconds) {
    struct Step {
        uint64_t serial;
        double runningSeconds;
        bool due;
    };
    // Reports for one serial fall on 5, 35, 65, 95, 125 seconds and so on. Serial 9 is first seen
    // at 100, so it reports at once and is next due at 125, not at 130.
    const Step steps[] = {
        {7, 4.9, false},   {7, 5.0, true},   {7, 5.2, false}, {7, 34.9, false},
        {7, 35.0, true},   {7, 35.5, false}, {8, 5.1, true},  // a new frame starts afresh
        {9, 100.0, true},  // first seen late: one report, and the next falls on the 30 s grid
        {9, 110.0, false}, {9, 125.0, true},
    };
    // One watch goes through all the steps and remembers the serial and the reports already made,
    // so the steps only hold in this order.
    FreezeWatch w;
    for (const Step& s : steps)
        EXPECT_EQ(TakeFreezeReport(w, s.serial, s.runningSeconds, 5.0), s.due)
            << "serial " << s.serial << " at " << s.runningSeconds;
}

TEST(FreezeWatch, OffOrBeforeTheFirstTickNeverDue) {
    FreezeWatch w;
    // A threshold of 0 switches the reports off, and serial 0 stands for no tick yet; in both
    // cases 1000 seconds are not enough to make one due.
    EXPECT_FALSE(TakeFreezeReport(w, 3, 1000.0, 0.0));
    EXPECT_FALSE(TakeFreezeReport(w, 0, 1000.0, 5.0));
}

TEST(FreezeWatch, LineIsStampedLikeAHitchLine) {
    // 5.04 seconds are printed with one decimal, as 5.0.
    EXPECT_EQ(FormatFreezeLine("21:07:55.310", 5.04, 200),
              "[21:07:55.310] STILL RUNNING 5.0 s (frame 200)\n");
}

TEST(ExitFlush, WritesQueuedTextThenTheLastLinesAndTheCsv) {
    // Empties the queues, because the file contents are compared exactly and text from an earlier
    // test would be written along.
    test::FlushToStrings();
    LogRaw("queued line\n");
    CsvAppend("1,2.000,3.000\n");
    std::FILE* log = std::tmpfile();
    std::FILE* csv = std::tmpfile();
    SetLogFile(log);
    SetCsvFile(csv);
    // The last line is handed over directly and has to come after the queued text in the log; the
    // CSV gets its own queue only.
    EXPECT_TRUE(FlushOutputAtExit("last line\n"));
    // The streams are detached before drain closes them, so no later flush writes to a closed
    // file.
    SetLogFile(nullptr);
    SetCsvFile(nullptr);
    auto drain = [](std::FILE* f) {
        // After writing, the position is at the end, and C requires a repositioning call before
        // the same stream is read.
        std::rewind(f);
        std::string out;
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        std::fclose(f);
        return out;
    };
    EXPECT_EQ(drain(log), "queued line\nlast line\n");
    EXPECT_EQ(drain(csv), "1,2.000,3.000\n");
}

// A thread that died holding the queues' lock: the exit flush gives up on the queue after a short
// bound and still writes its last lines.
TEST(ExitFlush, AHeldQueueLockIsSkippedNotWaitedFor) {
    test::FlushToStrings();
    LogRaw("stuck behind the lock\n");
    std::FILE* log = std::tmpfile();
    SetLogFile(log);
    // A handshake between the threads: held tells the test that the lock is taken, release tells
    // the holder to let go.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {  // another thread, as the one that died would be
        LockOutputQueuesForTests();
        held = true;
        while (!release) std::this_thread::yield();
        UnlockOutputQueuesForTests();
    });
    while (!held) std::this_thread::yield();
    // Runs while the other thread still owns the queues' lock. It has to come back by itself,
    // because release is set only on the next line.
    EXPECT_TRUE(FlushOutputAtExit("last line\n"));
    // Must come before the join: the holder spins until it sees this, and joining first would hang
    // the test.
    release = true;
    holder.join();
    SetLogFile(nullptr);
    std::rewind(log);
    // Zeroed, and one byte shorter in the read, so the text is terminated whatever its length.
    char buf[256] = {};
    std::fread(buf, 1, sizeof buf - 1, log);
    std::fclose(log);
    // The line queued before the lock was taken is missing from the file, which shows that the
    // queue was skipped and not waited for.
    EXPECT_STREQ(buf, "last line\n");
    // With the lock free again this removes the line that is still queued, so that it does not
    // turn up in a later test.
    test::FlushToStrings();
}

// The worker's wait ends when an urgent text is queued, not at its one-second timeout.
TEST(UrgentOutput, LogRawNowWakesTheWorker) {
    test::FlushToStrings();
    // Uses up wake-ups left by earlier tests; one of them would end the wait below before the
    // writer has done anything.
    while (WaitForUrgentOutput(0)) {
    }
    std::thread writer([] { LogRawNow("HITCH\n"); });
    // With a limit of 60 seconds, a lost wake-up shows as false after the timeout instead of
    // passing by chance. It also holds if the writer is faster than this wait, since the urgent
    // text is then already noted.
    EXPECT_TRUE(WaitForUrgentOutput(60'000));
    writer.join();
    EXPECT_EQ(test::FlushToStrings().log, "HITCH\n");
}

TEST(Config, FreezeReportSecondsOffRaisedOrKept) {
    // A missing key gives 5, zero and negative values give 0, which is off, and 1 is raised to the
    // minimum of 2.
    const std::pair<const char*, double> cases[] = {
        {"", 5.0},
        {"FreezeReportSeconds=0\n", 0.0},
        {"FreezeReportSeconds=1\n", 2.0},
        {"FreezeReportSeconds=2\n", 2.0},
        {"FreezeReportSeconds=9\n", 9.0},
        {"FreezeReportSeconds=-3\n", 0.0},
    };
    for (const auto& [line, expected] : cases) {
        // A new directory for each case, so the settings file of the case before cannot be read by
        // mistake.
        test::ScratchDir dir;
        dir.Write("Hitchwarden.ini", std::string("[General]\n") + line);
        EXPECT_EQ(
            ReadConfiguration(dir.u16("Hitchwarden.ini"), SettingsFileRules()).general.freezeReportSeconds,
            expected)
            << line;
    }
}

std::vector<std::string> Check(const std::string& ini) {
    // Lives until the function returns, which is after the file has been read and the messages
    // have been built.
    test::ScratchDir dir;
    dir.Write("Hitchwarden.ini", ini);
    return CheckSettingsFile(dir.u16("Hitchwarden.ini"), SettingsFileRules());
}

TEST(SettingsCheck, EachMistakeIsOneLine) {
    // A value is read from its leading digits and then held against the key's range: 12abc reads
    // as 12 and is used, 1.5 reads as 1 and is raised to 10. Section and key names match without
    // regard to case, and the messages for known keys give them in their proper spelling.
    const std::pair<const char*, const char*> cases[] = {
        {"[General]\nFrameTimeCsv=true\n",
         "settings file: [General] FrameTimeCsv = \"true\" is not a whole number and reads as 0: using 0 "
         "(off)"},
        {"[general]\nhitchsampler = yes\n",
         "settings file: [General] HitchSampler = \"yes\" is not a whole number and reads as 0: using 0 "
         "(off)"},
        {"[General]\nSummarySeconds=thirty\n",
         "settings file: [General] SummarySeconds = \"thirty\" is not a whole number and reads as 0, below "
         "the "
         "minimum of 5: using 5"},
        {"[General]\nHitchMs=12abc\n",
         "settings file: [General] HitchMs = \"12abc\" is not a whole number and reads as 12: using 12"},
        {"[General]\nHitchMs=1.5\n",
         "settings file: [General] HitchMs = \"1.5\" is not a whole number and reads as 1, below the minimum "
         "of 10: "
         "using 10"},
        {"[General]\nHitchMs=5\n",
         "settings file: [General] HitchMs = \"5\" is below the minimum of 10: using 10"},
        {"[General]\nFreezeReportSeconds=1\n",
         "settings file: [General] FreezeReportSeconds = \"1\" is below the minimum of 2: using 2"},
        {"[General]\nFreezeReportSeconds=-4\n",
         "settings file: [General] FreezeReportSeconds = \"-4\" is below 0: using 0 (off)"},
        {"[Fixes]\nReflexAlwaysOn=on\n",
         "settings file: [Fixes] ReflexAlwaysOn = \"on\" is not a whole number and reads as 0: using 0 "
         "(off)"},
        {"[General]\nHitchSamplr=1\n",
         "settings file: [General] HitchSamplr is not a key of [General]: ignored"},
        {"[Experimental]\nNoGC=1\n",
         "settings file: [Experimental] NoGC is not a key of [Experimental]: ignored"},
        {"[Genral]\nHitchMs=50\n", "settings file: [Genral] is not a section of Hitchwarden.ini: ignored"},
        // An on/off switch reads any value but 0 as on; told, since 2 or -1 is more likely a slip.
        {"[Fixes]\nStreamingPools=2\n", "settings file: [Fixes] StreamingPools = \"2\" is not 0 or 1: using 2 (on)"},
        {"[General]\nEnabled=-1\n", "settings file: [General] Enabled = \"-1\" is not 0 or 1: using -1 (on)"},
        // With the fixes off a fix switch is told without claiming its fix applies.
        {"[General]\nEnabled=0\n[Experimental]\nNoGCAfterStreamOut=yes\n",
         "settings file: [Experimental] NoGCAfterStreamOut = \"yes\" is not a whole number and reads as 0: using 0 "
         "(off), but no fix is applied while [General] Enabled is 0"},
        {"[General]\nHitchSampler=3x\n",
         "settings file: [General] HitchSampler = \"3x\" is not a whole number and reads as 3, not 0 or 1: using 3 "
         "(on)"},
        // The private-profile reader takes the first of a repeated key, and only the first of a
        // repeated section: a block appended at the end is never read.
        {"[General]\nHitchSampler=1\nFrameTimeCsv=1\nhitchsampler=0\n",
         "settings file: [General] HitchSampler is given 2 times: the first, \"1\", is used and the others are "
         "ignored"},
        {"[General]\nHitchMs=50\n[Fixes]\nStreamingPools=1\n[General]\nHitchSampler=1\n",
         "settings file: [General] is given again further down: that block is ignored (only the first [General] "
         "is read; move its lines up there)"},
        {"[CVars]\nr.A=1\n[cvars]\nr.B=1\n",
         "settings file: [cvars] is given again further down: that block is ignored (only the first [CVars] is "
         "read; move its lines up there)"},
    };
    // Compared with a list of exactly one message, so a mistake that is told twice, or that sets
    // off a second complaint, fails as well.
    for (const auto& [ini, message] : cases) EXPECT_EQ(Check(ini), std::vector<std::string>{message}) << ini;
}

TEST(SettingsCheck, AFileWithEveryDefaultAndCommentsIsQuiet) {
    // Covers the values that could be mistaken for slips: 0 for FreezeReportSeconds is the off
    // value and not below the minimum, a list is fine for WatchCVars, and [CVars] takes any key
    // with any text.
    EXPECT_TRUE(
        Check("; Hitchwarden\n[General]\nEnabled=1\nFrameTimeCsv=0\nHitchSampler=0\nHitchMs=40\n"
              "SampleAfterMs=20\nSummarySeconds=30\nFreezeReportSeconds=0\nWatchCVars=r.A, r.B\n"
              "; a comment\n[Fixes]\nDisplayModeCache=1\nRayTracingStutterFix=1\nFrameGenToggleFix=1\n"
              "ReflexAlwaysOn=1\nUIGarbageCollectionFix=1\nStreamingPools=0\nRenderTargetPool=0\n"
              "[Experimental]\nNoGCAfterStreamOut=0\n[CVars]\nr.Anything=whatever\n")
            .empty());
    EXPECT_TRUE(Check("").empty());
}

TEST(SettingsCheck, ARepeatedKeyIsToldOnceWithTheValueRead) {
    // Only the first value, 5, is checked against the range. 7 and 8 are below the minimum too but
    // get no message, since they are not used. Of three [Fixes] blocks, the second and third are
    // told, which makes two lines.
    EXPECT_EQ(Check("[General]\nHitchMs=5\nHitchMs=7\nhitchms=8\n"),
              (std::vector<std::string>{
                  "settings file: [General] HitchMs is given 3 times: the first, \"5\", is used and the others are "
                  "ignored",
                  "settings file: [General] HitchMs = \"5\" is below the minimum of 10: using 10"}));
    // A section given three times: each later block told.
    EXPECT_EQ(Check("[Fixes]\n[Fixes]\n[FIXES]\n").size(), 2u);
}

TEST(Files, MoveReplacesTheTargetAndToleratesAMissingSource) {
    test::ScratchDir dir;
    dir.Write("a.log", "new");
    dir.Write("b.log", "old");
    platform::MoveResult r = platform::MoveFileReplacing(dir.u16("a.log"), dir.u16("b.log"));
    EXPECT_TRUE(r.moved);
    EXPECT_EQ(dir.Read("b.log"), "new");
    // The first move took a.log away, so the same call now finds no source. That is reported apart
    // from other failures, since a first run has no earlier file to move.
    r = platform::MoveFileReplacing(dir.u16("a.log"), dir.u16("b.log"));
    EXPECT_FALSE(r.moved);
    EXPECT_TRUE(r.sourceMissing);
}

// A fake file system for the start-up's output files: which names another program holds open,
// what was moved and opened. The streams are real temporary files.
struct FakeFiles {
    // All of this is static because OutputFileCalls holds plain function pointers, which carry no
    // object. Only one FakeFiles can be in use at a time: its constructor resets the lists and its
    // destructor closes the streams.
    static inline std::vector<std::string> held;    // names that can be neither moved nor opened
    static inline std::vector<std::string> opened;  // names asked for, in order
    static inline int moves = 0;
    static inline std::vector<std::FILE*> streams;

    static std::string Name(const std::u16string& path) {
        // Without a backslash rfind gives npos, and adding 1 wraps it to 0, so the whole path is
        // taken as the name.
        return Utf16ToUtf8(path.substr(path.rfind(u'\\') + 1));
    }
    static bool IsHeld(const std::string& name) {
        for (const std::string& h : held)
            if (h == name) return true;
        return false;
    }
    static platform::MoveResult Move(const std::u16string& from, const std::u16string&) {
        // Counts attempts, failed ones included, so the test can tell a rename that was refused
        // from one that was not tried.
        ++moves;
        platform::MoveResult r;
        r.moved = !IsHeld(Name(from));
        // Error 32 marks a held file here and in Open, and Held recognises that number, which
        // brings in the words about another program.
        r.error = r.moved ? 0 : 32;
        return r;
    }
    static std::FILE* Open(const std::u16string& path, unsigned long* error) {
        // Noted before the check, so names that were refused are in the list too and the order of
        // the attempts can be compared.
        opened.push_back(Name(path));
        if (IsHeld(Name(path))) {
            *error = 32;
            return nullptr;
        }
        // Kept here so the destructor can close it; a test that uses FakeFiles must not close the
        // stream it gets back.
        streams.push_back(std::tmpfile());
        return streams.back();
    }
    static bool Held(unsigned long error) { return error == 32; }
    static constexpr OutputFileCalls kCalls{&Move, &Open, &Held};

    explicit FakeFiles(std::vector<std::string> heldNames) {
        held = std::move(heldNames);
        opened.clear();
        moves = 0;
    }
    ~FakeFiles() {
        for (std::FILE* f : streams) std::fclose(f);
        streams.clear();
    }
};

TEST(RunFiles, AFileHeldOpenGivesWayToAStampedOneAndSaysSo) {
    constexpr const char* kStamp = "2026-03-01_14-05-09";
    struct Case {
        std::vector<std::string> held;
        bool create;
        // Null when the log could be opened as usual; otherwise the name of the log that was held.
        const char* heldLog;
        const RunFileNames& names;
        const char* name;  // the file this run writes; empty: none
        const char* line;
        std::vector<std::string> opened;
    };
    // The plain name is tried first and the stamped one after it. A held log changes that: nothing
    // is renamed and the CSV goes straight to its stamped name, even though its plain name is
    // free.
    const Case cases[] = {
        {{}, true, nullptr, kCsvFileNames, "frametimes.csv", "", {"frametimes.csv"}},
        {{"frametimes.csv"},
         true,
         nullptr,
         kCsvFileNames,
         "frametimes.2026-03-01_14-05-09.csv",
         "frametimes.csv could not be opened (error 32, held open by another program): this run's frame "
         "times are "
         "in frametimes.2026-03-01_14-05-09.csv; frametimes.csv is left as it was",
         {"frametimes.csv", "frametimes.2026-03-01_14-05-09.csv"}},
        {{"Hitchwarden.log"},
         true,
         nullptr,
         kLogFileNames,
         "Hitchwarden.2026-03-01_14-05-09.log",
         "Hitchwarden.log could not be opened (error 32, held open by another program): this run's log is "
         "Hitchwarden.2026-03-01_14-05-09.log; Hitchwarden.log is left as it was",
         {"Hitchwarden.log", "Hitchwarden.2026-03-01_14-05-09.log"}},
        // The stamped name taken too (a second game in the same second): nothing to write, said so.
        {{"frametimes.csv", "frametimes.2026-03-01_14-05-09.csv"},
         true,
         nullptr,
         kCsvFileNames,
         "",
         "frametimes.csv could not be opened (error 32, held open by another program), nor "
         "frametimes.2026-03-01_14-05-09.csv (error 32, held open by another program): this run's frame "
         "times are "
         "not kept",
         {"frametimes.csv", "frametimes.2026-03-01_14-05-09.csv"}},
        // With the log held, last run's CSV stays with it and this run's pair shares a stamp.
        {{"Hitchwarden.log"},
         true,
         "Hitchwarden.log",
         kCsvFileNames,
         "frametimes.2026-03-01_14-05-09.csv",
         "frametimes.csv is left with Hitchwarden.log, which could not be opened: this run's frame times "
         "are in frametimes.2026-03-01_14-05-09.csv",
         {"frametimes.2026-03-01_14-05-09.csv"}},
        {{"Hitchwarden.log"}, false, "Hitchwarden.log", kCsvFileNames, "", "", {}},
        // CSV off: only the rename, and a held file is told as left from an earlier run.
        {{"frametimes.csv"},
         false,
         nullptr,
         kCsvFileNames,
         "",
         "frametimes.csv could not be renamed to frametimes.previous.csv (error 32, held open by another "
         "program): "
         "it is left as it was, from an earlier run",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Created anew for each case, which clears what the last one recorded; its end closes the
        // stream that f still points to.
        FakeFiles files(c.held);
        RunFile f = OpenRunFile(u"C:\\Game", c.names, kStamp, c.create, c.heldLog, FakeFiles::kCalls);
        EXPECT_EQ(f.name, c.name);
        // An empty expected name means that this run writes no such file, and then there must be
        // no stream either.
        EXPECT_EQ(f.stream != nullptr, *c.name != '\0');
        // The file counts as diverted exactly when its name carries the stamp, so an undiverted or
        // missing file must report false.
        EXPECT_EQ(f.diverted, f.name.find(kStamp) != std::string::npos);
        EXPECT_EQ(f.line, c.line);
        EXPECT_EQ(FakeFiles::opened, c.opened);
        EXPECT_EQ(FakeFiles::moves, c.heldLog ? 0 : 1);  // last run's file is left with a held log
    }
}

// The rename fails but the file opens (a viewer that lets writers in): the old text is replaced.
TEST(RunFiles, AFailedRenameOfAWritableFileSaysItIsReplaced) {
    struct OnlyRenameFails {
        static platform::MoveResult Move(const std::u16string&, const std::u16string&) {
            platform::MoveResult r;
            // The source is not marked as missing, so this is a real failure and not the quiet
            // case of a first run.
            r.error = 32;
            return r;
        }
        static std::FILE* Open(const std::u16string&, unsigned long*) { return std::tmpfile(); }
        // Answers yes to any error, yet the expected line has the bare error number without the
        // words about another program: the file could be opened after all.
        static bool Held(unsigned long) { return true; }
    };
    RunFile f =
        OpenRunFile(u"C:\\Game", kLogFileNames, "2026-03-01_14-05-09", true, nullptr,
                    OutputFileCalls{&OnlyRenameFails::Move, &OnlyRenameFails::Open, &OnlyRenameFails::Held});
    ASSERT_NE(f.stream, nullptr);
    // No FakeFiles owns this stream, so the test closes it itself.
    std::fclose(f.stream);
    EXPECT_EQ(f.name, "Hitchwarden.log");
    EXPECT_EQ(f.line,
              "Hitchwarden.log could not be renamed to Hitchwarden.previous.log (error 32): the previous "
              "run's file "
              "is replaced");
}

TEST(RunFiles, StampsAndLongPaths) {
    // Single digits are padded to two, so stamped names have one length and sort by time.
    EXPECT_EQ(FileStamp({2026, 3, 1, 4, 5, 9}), "2026-03-01_04-05-09");
    // 260 characters take the paths below past the length from which the extended form is used.
    const std::u16string longTail(260, u'x');
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"C:\\Games\\Hitchwarden.ini", u"C:\\Games\\Hitchwarden.ini"},  // short: as it is
        {u"C:\\" + longTail, u"\\\\?\\C:\\" + longTail},
        {u"d:/Games/" + longTail, u"\\\\?\\d:\\Games\\" + longTail},
        {u"\\\\server\\share\\" + longTail, u"\\\\?\\UNC\\server\\share\\" + longTail},
        {u"\\\\?\\C:\\" + longTail, u"\\\\?\\C:\\" + longTail},  // already in that form
        {u"Games\\" + longTail, u"Games\\" + longTail},          // relative: left to Windows
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(platform::ExtendedLengthPath(path), expected) << Utf16ToUtf8(path.substr(0, 12));
        // The way back is tested only where the prefix was added here and the path had no forward
        // slash. Slashes are turned into backslashes on the way in, so d:/Games cannot come back
        // as it was.
        if (expected.starts_with(u"\\\\?\\") && !path.starts_with(u"\\\\?\\") &&
            path.find(u'/') == std::u16string::npos) {
            EXPECT_EQ(platform::WithoutExtendedPrefix(expected), path);
        }
    }
    // At the length where Windows' folder limit begins, and one below it.
    EXPECT_EQ(platform::ExtendedLengthPath(u"C:\\" + std::u16string(platform::kLongPathChars - 3, u'x'))
                  .substr(0, 4),
              u"\\\\?\\");
    // The drive part counts 3 characters, so kLongPathChars - 4 more make a path one short of the
    // limit, which stays as it is; the one above reaches the limit exactly.
    EXPECT_EQ(platform::ExtendedLengthPath(u"C:\\" + std::u16string(platform::kLongPathChars - 4, u'x'))
                  .substr(0, 4),
              u"C:\\x");
}

TEST(Context, UtcDates) {
    // The last value is the largest a uint32_t holds. It gives a date in 2106 only if the seconds
    // are not narrowed to a signed 32-bit number on the way, which would turn them negative.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "1970-01-01 00:00:00 UTC"},
        {951782400, "2000-02-29 00:00:00 UTC"},  // a leap day of a year divisible by 400
        {1709301909, "2024-03-01 14:05:09 UTC"},
        {4294967295u, "2106-02-07 06:28:15 UTC"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatUtcDate(seconds), text) << seconds;
}

TEST(Context, LinesForWhatIsKnownOnly) {
    SystemContext c;
    // With nothing filled in there are no lines at all, not lines with blanks in them.
    EXPECT_TRUE(FormatContextLines(c).empty());
    c.exeName = "Game-Win64-Shipping.exe";
    c.fileVersion = "4.27.2.0";
    c.peTimeStamp = 1709301909;
    c.fileSize = 123456789;
    c.loadAddress = 0x140000000;
    c.windowsMajor = 10;
    c.windowsBuild = 19045;
    c.wineVersion = "8.0";
    c.wineHost = "Linux 6.1.0";
    c.cpuBrand = "AMD Ryzen 7 5800X3D 8-Core Processor";
    c.logicalProcessors = 16;
    c.displayAdapter = "NVIDIA GeForce RTX 3080";
    EXPECT_EQ(FormatContextLines(c),
              (std::vector<std::string>{
                  "context: game Game-Win64-Shipping.exe, version 4.27.2.0, built 2024-03-01 14:05:09 UTC, "
                  "123456789 bytes, loaded at 0x140000000",
                  "context: Windows 10.0 build 19045, under Wine 8.0 on Linux 6.1.0",
                  "context: CPU AMD Ryzen 7 5800X3D 8-Core Processor, 16 logical processors",
                  "context: primary display adapter NVIDIA GeForce RTX 3080"}));
    // The two empty fields behave differently: a missing file version is stated in the line, while
    // a missing Wine version drops the whole Wine part, including the host that is still set.
    c.fileVersion.clear();
    c.wineVersion.clear();
    const std::vector<std::string> lines = FormatContextLines(c);
    EXPECT_NE(lines[0].find(", no file version, "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "context: Windows 10.0 build 19045");
}

}  // namespace
}  // namespace hw
