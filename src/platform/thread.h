#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace hw::platform {

uint32_t CurrentThreadId();
void SleepMs(uint32_t milliseconds);
// Names the calling thread where the system supports it (debuggers, profilers, and the host's own
// thread list under Wine, which the idle benchmark reads); nothing happens otherwise.
void NameCurrentThread(const wchar_t* name);
// The description of a thread of this process (null: the calling thread), as its name was set:
// GetThreadDescription, resolved at run time (kernel32, else kernelbase); natively the calling
// thread's pthread name. False when none could be read; a thread never named reads as empty.
bool ReadThreadDescription(void* thread, std::u16string* out);

// One word per thread, kept in the system's own thread slots: reading and writing it never allocate
// and never change the thread's last-error code. For code that runs on the game's threads, where
// thread_local will not do: mingw-w64 allocates a thread's copy on its first use and aborts the
// process when that allocation fails. Every thread reads 0 until it writes its own; with no slot
// left, writes are lost and reads give 0.
class ThreadWord {
public:
    uint64_t Get() noexcept;
    void Set(uint64_t value) noexcept;

private:
    std::atomic<uint32_t> slot_{0};  // the slot's number + 1; 0 until the first use takes one
};

}  // namespace hw::platform
