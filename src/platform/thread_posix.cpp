#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "platform/text.h"
#include "platform/thread.h"

namespace hw::platform {

// Kept per thread: the system call costs more than a whole engine tick.
uint32_t CurrentThreadId() {
    thread_local const uint32_t id = static_cast<uint32_t>(gettid());
    return id;
}

void SleepMs(uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

void NameCurrentThread(const wchar_t*) {}

bool ReadThreadDescription(void* thread, std::u16string* out) {
    char name[64] = {};
    if (thread || pthread_getname_np(pthread_self(), name, sizeof name) != 0) return false;
    *out = Utf8ToUtf16(name);
    return true;
}

namespace {

// glibc gives the executable's own thread_local storage its place up front: no allocation.
constexpr uint32_t kThreadWords = 64;
constinit thread_local uint64_t threadWords[kThreadWords] = {};
constinit std::atomic<uint32_t> threadWordsTaken{0};

uint32_t SlotOf(std::atomic<uint32_t>& slot) {
    uint32_t known = slot.load(std::memory_order_acquire);
    if (known != 0) return known - 1;
    uint32_t mine = threadWordsTaken.fetch_add(1);
    if (mine >= kThreadWords) return kThreadWords;
    // A racing thread's slot wins; this one stays unused.
    if (slot.compare_exchange_strong(known, mine + 1, std::memory_order_acq_rel)) return mine;
    return known - 1;
}

}  // namespace

uint64_t ThreadWord::Get() noexcept {
    uint32_t slot = SlotOf(slot_);
    return slot < kThreadWords ? threadWords[slot] : 0;
}

void ThreadWord::Set(uint64_t value) noexcept {
    uint32_t slot = SlotOf(slot_);
    if (slot < kThreadWords) threadWords[slot] = value;
}

}  // namespace hw::platform
