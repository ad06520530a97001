/*
 * Queues log and CSV text and checks what a flush then writes. LogLine, LogLineF, LogRaw and
 * CsvAppend only add to queues that the whole process shares; FlushOutput, or FlushToStrings in
 * its place, takes the text out. Each test that queues text therefore flushes first, to be rid of
 * what an earlier test left behind. The last test puts a blocking stream under the log to show
 * that queuing does not wait for a flush in progress.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "test_support.h"

namespace hw {
namespace {

using test::FlushToStrings;

// As with snprintf, the result is the length the whole text needed, 2000, not the 1023 bytes
// stored, so it must not be used as the length of the buffer's text.
TEST(FormatBounded, CutsAt1023BytesAndReportsFullLength) {
    char buf[kMessageBufferSize];
    std::string big(2000, 'x');
    int n = FormatBounded(buf, sizeof buf, "%s", big.c_str());
    EXPECT_EQ(n, 2000);
    EXPECT_EQ(std::string(buf), std::string(1023, 'x'));
}

// The limit covers the message alone: 15 characters of stamp, 1023 of text and the newline make a
// line of 1039.
TEST(Log, LongMessageIsCutButKeepsStampAndNewline) {
    test::FakeLocalTime t({9, 5, 3, 42});
    FlushToStrings();
    std::string big(2000, 'y');
    LogLineF("%s", big.c_str());
    EXPECT_EQ(FlushToStrings().log, "[09:05:03.042] " + std::string(1023, 'y') + "\n");
}

TEST(Log, RawTextWithoutNewlineRunsIntoTheNextLine) {
    test::FakeLocalTime t({0, 0, 0, 0});  // just after midnight the stamp starts again at zero
    FlushToStrings();
    LogRaw("partial ");
    LogLine("frame statistics on");
    EXPECT_EQ(FlushToStrings().log, "partial [00:00:00.000] frame statistics on\n");
}

TEST(Log, EmptyQueuesWriteNothing) {
    FlushToStrings();
    test::Flushed f = FlushToStrings();
    EXPECT_EQ(f.log, "");
    EXPECT_EQ(f.csv, "");
}

TEST(Log, TextQueuedWhileStreamIsNullIsDropped) {
    FlushToStrings();
    LogLine("lost");
    CsvAppend("1,2,3\n");
    FlushOutput();  // no streams: the text goes
    EXPECT_EQ(FlushToStrings().log, "");
}

TEST(Log, LinesFromManyThreadsStayWholeAndInOrderPerThread) {
    FlushToStrings();
    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) LogLineF("thread %d line %d end", t, i);
        });
    for (auto& th : threads) th.join();
    std::string log = FlushToStrings().log;
    // The line number due next from each thread. Threads may interleave freely, but each one's
    // numbers must rise by one from 0.
    std::vector<int> next(kThreads, 0);
    size_t pos = 0, count = 0;
    while (pos < log.size()) {
        size_t nl = log.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        std::string line = log.substr(pos, nl - pos);
        int t = -1, i = -1;
        // The starred fields are matched but not counted, hence 2. The text after the last number
        // does not affect the count either, so the " end" is checked separately.
        ASSERT_EQ(std::sscanf(line.c_str(), "[%*2d:%*2d:%*2d.%*3d] thread %d line %d end", &t, &i), 2) << line;
        ASSERT_TRUE(line.ends_with(" end")) << line;
        EXPECT_EQ(i, next[t]++);
        pos = nl + 1;
        ++count;
    }
    // Catches lines lost at the end of a thread's run, which leave no gap in the numbers.
    EXPECT_EQ(count, size_t(kThreads * kLines));
}

// A stream whose writes block until released, standing in for a stalled disk.
struct StalledDisk {
    std::atomic<bool> writing{false};
    std::atomic<bool> release{false};
    static ssize_t Write(void* cookie, const char*, size_t size) {
        auto* self = static_cast<StalledDisk*>(cookie);
        // Set before the wait, so the test knows that the flush is inside the write.
        self->writing = true;
        while (!self->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return static_cast<ssize_t>(size);
    }
};

TEST(Log, CallersNeverWaitOnTheDisk) {
    FlushToStrings();
    StalledDisk disk;
    cookie_io_functions_t io{nullptr, &StalledDisk::Write, nullptr, nullptr};
    std::FILE* stream = fopencookie(&disk, "w", io);
    ASSERT_NE(stream, nullptr);
    SetLogFile(stream);
    LogLine("first");
    std::thread worker([] { FlushOutput(); });  // blocks inside the write
    while (!disk.writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // While the flush is stuck on the disk, other threads still queue text at once.
    std::thread caller([] {
        LogLine("second");
        CsvAppend("1,2,3\n");
    });
    // Must come before the release: if queuing waited for the disk, this join would never return
    // and the test would hang.
    caller.join();
    disk.release = true;
    worker.join();
    // The log must let go of the stream before it is closed, or a later flush would write to a
    // closed file.
    SetLogFile(nullptr);
    std::fclose(stream);
    EXPECT_NE(FlushToStrings().log.find("] second\n"), std::string::npos);
}

}  // namespace
}  // namespace hw
