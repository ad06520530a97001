#include "core/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "platform/mutex.h"
#include "platform/thread.h"
#include "platform/wake.h"

#include "core/dot_format.h"
#include "core/fast_format.h"
#include "core/immortal.h"
#include "platform/localtime.h"

namespace hw {
namespace {

struct OutputQueues {
    platform::Mutex outputMutex;  // guards pendingLog and pendingCsv only; always the last lock taken
    std::string pendingLog;
    std::string pendingCsv;
};

constinit Immortal<OutputQueues> queues;
// Held by whoever writes the streams, around the swap and the writes: the exit flush must not
// swap back text that a dead worker had taken but not written, nor touch a stream whose own lock
// the worker may have died holding. Taken before outputMutex.
constinit platform::Mutex writeMutex;
constinit platform::WakeSignal urgentOutput;
constinit std::FILE* logFile = nullptr;
constinit std::FILE* csvFile = nullptr;

// The worker's own buffers: swapped with the queues under the lock, written outside it, then
// cleared and kept, so that neither side reallocates once both have grown to a second's text.
constinit Immortal<std::string> takenLog;
constinit Immortal<std::string> takenCsv;

void WriteOut(std::string& text, std::FILE* stream) {
    if (!text.empty() && stream) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    }
    text.clear();
}

}  // namespace

int FormatBoundedV(char* buffer, std::size_t size, const char* format, std::va_list args) {
    if (size == 0) return -1;
    // The common conversions are written by hand; vsnprintf takes the rest.
    if (int fast = FormatFastV(buffer, size, format, args); fast != kFormatNotHandled) return fast;
    // Those always write '.'; the C library follows the game's locale, and a decimal comma would
    // corrupt the CSV's columns.
    if (const char* point = ForeignDecimalPoint()) return FormatDotV(buffer, size, point, format, args);
    int n = std::vsnprintf(buffer, size, format, args);
    buffer[size - 1] = '\0';
    if (n < 0) {
        buffer[0] = '\0';
        return -1;
    }
    return n;
}

int FormatBounded(char* buffer, std::size_t size, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    int n = FormatBoundedV(buffer, size, format, args);
    va_end(args);
    return n;
}

namespace {

constexpr std::size_t kStampChars = 12;  // HH:MM:SS.mmm
// "[" + stamp + "] ": where a message starts in a line buffer.
constexpr std::size_t kLinePrefix = kStampChars + 3;

// The stamp of the current local time, written by hand: snprintf costs more than the time read.
// Fields out of their usual range (never from the system clock) go the bounded-format way, which
// gives them more digits; returns the stamp's length.
std::size_t WriteClockStamp(char* out, std::size_t size) {
    platform::WallTime t = platform::ReadLocalTimeForStamp();
    if (t.hour > 99 || t.minute > 99 || t.second > 99 || t.milliseconds > 999 || size <= kStampChars) {
        int n = FormatBounded(out, size, "%02u:%02u:%02u.%03u", unsigned(t.hour), unsigned(t.minute),
                              unsigned(t.second), unsigned(t.milliseconds));
        return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), size - 1);
    }
    auto two = [](char* p, unsigned v) {
        p[0] = static_cast<char>('0' + v / 10);
        p[1] = static_cast<char>('0' + v % 10);
    };
    two(out, t.hour);
    out[2] = ':';
    two(out + 3, t.minute);
    out[5] = ':';
    two(out + 6, t.second);
    out[8] = '.';
    out[9] = static_cast<char>('0' + t.milliseconds / 100);
    two(out + 10, t.milliseconds % 100u);
    out[kStampChars] = '\0';
    return kStampChars;
}

// Queues a line whose message already sits at line + kLinePrefix: the stamp is written in front
// of it and the newline after it, so the queue takes the line in one append.
void QueueLine(char* line, std::size_t messageLength) {
    char stamp[32];
    std::size_t n = WriteClockStamp(stamp, sizeof stamp);
    if (n != kStampChars) {  // a stamp of unusual width: the slower path
        std::lock_guard<platform::Mutex> lock(queues->outputMutex);
        std::string& q = queues->pendingLog;
        q.push_back('[');
        q.append(stamp, n);
        q.append("] ");
        q.append(line + kLinePrefix, messageLength);
        q.push_back('\n');
        return;
    }
    line[0] = '[';
    std::memcpy(line + 1, stamp, kStampChars);
    line[kStampChars + 1] = ']';
    line[kStampChars + 2] = ' ';
    line[kLinePrefix + messageLength] = '\n';
    std::lock_guard<platform::Mutex> lock(queues->outputMutex);
    queues->pendingLog.append(line, kLinePrefix + messageLength + 1);
}

}  // namespace

std::string ClockStamp() {
    char stamp[32];
    std::size_t n = WriteClockStamp(stamp, sizeof stamp);
    return std::string(stamp, n);
}

void LogLine(std::string_view message) {
    char line[kLinePrefix + kMessageBufferSize + 1];
    if (message.size() < kMessageBufferSize) {
        std::memcpy(line + kLinePrefix, message.data(), message.size());
        QueueLine(line, message.size());
        return;
    }
    char stamp[32];
    std::size_t n = WriteClockStamp(stamp, sizeof stamp);  // before the lock
    std::lock_guard<platform::Mutex> lock(queues->outputMutex);
    std::string& q = queues->pendingLog;
    q.push_back('[');
    q.append(stamp, n);
    q.append("] ");
    q.append(message);
    q.push_back('\n');
}

void LogLineF(const char* format, ...) {
    // Formatted straight into its place in the line: no second copy of the message.
    char line[kLinePrefix + kMessageBufferSize + 1];
    std::va_list args;
    va_start(args, format);
    int n = FormatBoundedV(line + kLinePrefix, kMessageBufferSize, format, args);
    va_end(args);
    if (n < 0) return;
    QueueLine(line, std::strlen(line + kLinePrefix));  // up to a NUL that a field may have put there
}

void LogRaw(std::string_view text) {
    std::lock_guard<platform::Mutex> lock(queues->outputMutex);
    queues->pendingLog.append(text);
}

void LogRawNow(std::string_view text) {
    LogRaw(text);
    urgentOutput.Notify();
}

void CsvAppend(std::string_view text) {
    std::lock_guard<platform::Mutex> lock(queues->outputMutex);
    queues->pendingCsv.append(text);
}

void FlushOutput() {
    std::lock_guard<platform::Mutex> writing(writeMutex);
    {
        std::lock_guard<platform::Mutex> lock(queues->outputMutex);
        takenLog->swap(queues->pendingLog);
        takenCsv->swap(queues->pendingCsv);
    }
    WriteOut(*takenLog, logFile);
    WriteOut(*takenCsv, csvFile);
}

void FlushLog() {
    std::lock_guard<platform::Mutex> writing(writeMutex);
    {
        std::lock_guard<platform::Mutex> lock(queues->outputMutex);
        takenLog->swap(queues->pendingLog);
    }
    WriteOut(*takenLog, logFile);
}

bool WaitForUrgentOutput(uint32_t milliseconds) { return urgentOutput.Wait(milliseconds); }

namespace {

// Other threads are gone at exit, so a held lock stays held: a few tries, then give up.
constexpr int kExitLockTries = 20;

bool TryLockBriefly(platform::Mutex& mutex) {
    for (int i = 0; i < kExitLockTries; ++i) {
        if (mutex.try_lock()) return true;
        platform::SleepMs(1);
    }
    return false;
}

void WriteKept(std::string_view text, std::FILE* stream) {
    if (!text.empty() && stream) std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

bool FlushOutputAtExit(std::string_view lastLines) {
    if (!TryLockBriefly(writeMutex)) return false;
    std::lock_guard<platform::Mutex> writing(writeMutex, std::adopt_lock);
    // Swaps only: no allocation, since the heap's lock may have died with its holder too.
    if (TryLockBriefly(queues->outputMutex)) {
        takenLog->swap(queues->pendingLog);
        takenCsv->swap(queues->pendingCsv);
        queues->outputMutex.unlock();
    }
    WriteKept(*takenLog, logFile);
    WriteKept(lastLines, logFile);
    if (logFile) std::fflush(logFile);
    WriteKept(*takenCsv, csvFile);
    if (csvFile) std::fflush(csvFile);
    takenLog->clear();
    takenCsv->clear();
    return logFile != nullptr;
}

void LockOutputQueuesForTests() { queues->outputMutex.lock(); }
void UnlockOutputQueuesForTests() { queues->outputMutex.unlock(); }

void SetLogFile(std::FILE* stream) { logFile = stream; }
void SetCsvFile(std::FILE* stream) { csvFile = stream; }

}  // namespace hw
