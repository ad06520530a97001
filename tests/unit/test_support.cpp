/*
 * Replaces the global operator new and delete with malloc-backed versions that count requests per
 * thread and can throw on a chosen one, and implements the test fixtures. The fake clocks keep
 * their values in file-level variables, which hook functions installed by the constructors return
 * and the destructors unhook. Log and CSV text is captured by pointing the real flush at temporary
 * streams and reading them back.
 */
#include "test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <iterator>
#include <random>

#include "core/log.h"
#include "platform/test_hooks_posix.h"
#include "platform/text.h"

namespace {
thread_local long allocationsOnThisThread = 0;
thread_local long allocationsBeforeFailure = -1;  // -1: never fail
}

// Replaced for the whole test binary; sanitizer builds keep their own allocator underneath.
void* operator new(std::size_t n) {
    ++allocationsOnThisThread;
    // With succeedFirst = 2, two requests count down 2, 1, 0 and the third throws. Resetting to -1
    // before the throw lets allocations made while the exception is handled succeed.
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    // malloc(0) may return null, which would look like exhaustion here, so a zero-size request
    // asks for one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
// Counts the request but leaves the failure countdown alone.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++allocationsOnThisThread;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return ::operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace hw::test {
namespace fs = std::filesystem;

long AllocationsOnThisThread() { return allocationsOnThisThread; }

FailingAllocations::FailingAllocations(long succeedFirst) { allocationsBeforeFailure = succeedFirst; }
FailingAllocations::~FailingAllocations() { allocationsBeforeFailure = -1; }

ScratchDir::ScratchDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("hw-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The error_code overload reports a failed removal without throwing a filesystem_error out of
    // the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::u16string ScratchDir::u16(const std::string& name) const {
    return Utf8ToUtf16(name.empty() ? path_.string() : (path_ / name).string());
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out << bytes;
}

std::string ScratchDir::Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {
// Shared by every FakeClock and not reset by its constructor, so a new one starts at the last
// value until Set is called.
uint64_t fakeTicks = 0;
uint64_t ReadFake() { return fakeTicks; }
platform::WallTime fakeWall{};
platform::WallTime ReadFakeWall() { return fakeWall; }

std::string DrainStream(std::FILE* f) {
    std::fflush(f);
    // The stream was just written, so it must be repositioned before it can be read.
    std::rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}
}  // namespace

FakeClock::FakeClock() { platform::SetCounterForTests(&ReadFake); }
FakeClock::~FakeClock() { platform::SetCounterForTests(nullptr); }
void FakeClock::Set(uint64_t ticks) { fakeTicks = ticks; }
// One tick is a nanosecond; adding 0.5 rounds to nearest, so 1.5 ms adds 1500000. ms must not be
// negative, as the cast is to unsigned.
void FakeClock::AdvanceMs(double ms) { fakeTicks += static_cast<uint64_t>(ms * 1e6 + 0.5); }
uint64_t FakeClock::Now() const { return fakeTicks; }

FakeLocalTime::FakeLocalTime(platform::WallTime t) {
    fakeWall = t;
    platform::SetLocalTimeForTests(&ReadFakeWall);
}
FakeLocalTime::~FakeLocalTime() { platform::SetLocalTimeForTests(nullptr); }
void FakeLocalTime::Set(platform::WallTime t) { fakeWall = t; }

Flushed FlushToStrings() {
    std::FILE* log = std::tmpfile();
    std::FILE* csv = std::tmpfile();
    SetLogFile(log);
    SetCsvFile(csv);
    FlushOutput();
    // Detach both streams first, because DrainStream closes them.
    SetLogFile(nullptr);
    SetCsvFile(nullptr);
    return Flushed{DrainStream(log), DrainStream(csv)};
}

}  // namespace hw::test
