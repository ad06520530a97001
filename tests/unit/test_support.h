#pragma once
// Shared fixtures of the native tests: a scratch folder, controllable clocks, and the log read back
// through the real flush.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/localtime.h"

namespace hw::test {

// A fresh empty folder under the system's temporary folder, removed at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    std::u16string u16(const std::string& name = "") const;
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// The performance counter reads this value while a FakeClock is alive (frequency 1e9 per second).
class FakeClock {
public:
    FakeClock();
    ~FakeClock();
    void Set(uint64_t ticks);
    void AdvanceMs(double ms);
    uint64_t Now() const;
};

// Local time is fixed at the given value while a FakeLocalTime is alive.
class FakeLocalTime {
public:
    explicit FakeLocalTime(platform::WallTime t);
    ~FakeLocalTime();
    void Set(platform::WallTime t);
};

// Flushes the queued log and CSV text through FlushOutput into temporary streams and returns what
// was written.
struct Flushed {
    std::string log;
    std::string csv;
};
Flushed FlushToStrings();

// Heap allocations (operator new) made so far by the calling thread: the test binary counts them,
// so a test can show that a path allocates nothing.
long AllocationsOnThisThread();

// While it lives, operator new on the calling thread succeeds succeedFirst more times and then throws
// std::bad_alloc once, as a request the heap cannot meet does.
class FailingAllocations {
public:
    explicit FailingAllocations(long succeedFirst);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace hw::test
