#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#if defined(__clang__)
#define HW_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))  // clang knows no gnu_printf
#else
#define HW_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#endif

namespace hw {

// Messages with fields are formatted into buffers of this size, so none is longer than 1023 bytes.
inline constexpr std::size_t kMessageBufferSize = 1024;

// snprintf's bounded formatting: output longer than size - 1 bytes is cut there, the buffer is
// always terminated. Returns -1 if formatting fails, else the length the whole output would have had.
int FormatBounded(char* buffer, std::size_t size, const char* format, ...) HW_PRINTF(3, 4);
int FormatBoundedV(char* buffer, std::size_t size, const char* format, std::va_list args);

// The local wall-clock time as HH:MM:SS.mmm (12 characters, so no allocation).
std::string ClockStamp();

// Queues "[stamp] message\n". Any thread; never waits on the disk.
void LogLine(std::string_view message);
// FormatBounded into a 1024-byte buffer, then LogLine. The format is always a literal of ours.
void LogLineF(const char* format, ...) HW_PRINTF(1, 2);
// Queues the text as it stands (callers add their own stamp and newline). One call stays together.
void LogRaw(std::string_view text);
// LogRaw, and the worker is woken to write the log within a few milliseconds: for hitch lines and
// reports, the evidence that a crash or a kill a moment later must not take with it.
void LogRawNow(std::string_view text);
// Queues text for frametimes.csv.
void CsvAppend(std::string_view text);

// Writes out both queues (log first), each with one fwrite and one fflush; nothing when empty.
// Text whose stream is null is dropped. Worker thread only.
void FlushOutput();
// Writes out the log queue alone (the CSV keeps its once-a-second batching). Worker thread only.
void FlushLog();
// The worker's sleep: up to milliseconds, cut short by LogRawNow. True when it was cut short.
bool WaitForUrgentOutput(uint32_t milliseconds);

// At process exit, when Windows has already ended every other thread (one of them may have died
// holding a lock of ours): writes what is queued, then lastLines (a stack buffer is fine: nothing
// here allocates) to the log, then the CSV. Each lock is only tried, for a short bound; what
// cannot be had is skipped. False when nothing could be written.
bool FlushOutputAtExit(std::string_view lastLines);

// The queues' lock, for tests that hold it as a thread that died holding it would.
void LockOutputQueuesForTests();
void UnlockOutputQueuesForTests();

// The output streams, set once by start-up; null until then or when the file could not be opened.
void SetLogFile(std::FILE* stream);
void SetCsvFile(std::FILE* stream);

}  // namespace hw
