#include "core/log.h"

#include <cstdarg>
#include <mutex>

#include "platform/mutex.h"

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

std::string ClockStamp() {
    platform::WallTime t = platform::ReadLocalTime();
    char stamp[32];
    FormatBounded(stamp, sizeof stamp, "%02u:%02u:%02u.%03u", unsigned(t.hour), unsigned(t.minute),
                  unsigned(t.second), unsigned(t.milliseconds));
    return std::string(stamp);
}

void LogLine(std::string_view message) {
    std::string stamp = ClockStamp();  // before the lock
    std::lock_guard<platform::Mutex> lock(queues->outputMutex);
    std::string& q = queues->pendingLog;
    q.push_back('[');
    q.append(stamp);
    q.append("] ");
    q.append(message);
    q.push_back('\n');
}

void LogLineF(const char* format, ...) {
    char message[kMessageBufferSize];
    std::va_list args;
    va_start(args, format);
    int n = FormatBoundedV(message, sizeof message, format, args);
    va_end(args);
    if (n >= 0) LogLine(message);
}

void LogRaw(std::string_view text) {
    std::lock_guard<platform::Mutex> lock(queues->outputMutex);
    queues->pendingLog.append(text);
}

void CsvAppend(std::string_view text) {
    std::lock_guard<platform::Mutex> lock(queues->outputMutex);
    queues->pendingCsv.append(text);
}

void FlushOutput() {
    {
        std::lock_guard<platform::Mutex> lock(queues->outputMutex);
        takenLog->swap(queues->pendingLog);
        takenCsv->swap(queues->pendingCsv);
    }
    WriteOut(*takenLog, logFile);
    WriteOut(*takenCsv, csvFile);
}

void SetLogFile(std::FILE* stream) { logFile = stream; }
void SetCsvFile(std::FILE* stream) { csvFile = stream; }

}  // namespace hw
