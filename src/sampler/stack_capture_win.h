#pragma once
// Capturing another thread's stack on Windows x64: the thread is stopped only long enough to read
// its registers and copy the used part of its stack; the walk runs over the copy after it resumed.
// One capturing thread at a time (the sampler thread): the copy buffer is shared.
#include <cstddef>
#include <cstdint>

#include "sampler/sampler_state.h"
#include "sampler/stack_walk.h"

namespace hw {

// A reference on the module that contains an address, so that it cannot be unloaded while its
// unwind data is read; held until another module is asked for or Release (there is no destructor:
// a module-level pin must not call FreeLibrary at process exit). Not for use while any thread is
// suspended (it takes the loader lock).
class ModulePin {
public:
    constexpr ModulePin() = default;
    ModulePin(const ModulePin&) = delete;
    ModulePin& operator=(const ModulePin&) = delete;
    void Hold(uint64_t address);
    void Release();
    // True when [address, address + size) lies inside the module held.
    bool Covers(uint64_t address, std::size_t size) const;

private:
    void* module_ = nullptr;
    uint64_t base_ = 0;
    uint64_t size_ = 0;
};


// Room for the used part of one stack; deeper stacks are copied from their top (Rsp) this far.
inline constexpr std::size_t kStackCopyBytes = 512 * 1024;

// Allocates the copy buffer once (and resolves NtQueryInformationThread). False if it cannot.
bool PrepareStackCapture();

// Fills stack.threadBlock (the thread's environment block) when it is 0. False if not found.
bool LookUpThreadBlock(void* thread, ThreadStackInfo& stack);

// What the stopped thread left: its registers and a copy of its stack from Rsp up.
struct StoppedThreadCopy {
    WalkRegisters registers;
    StackCopy stack;
    uint64_t taken = 0;  // performance counter once the thread was stopped
    uint64_t held = 0;   // ticks held stopped, as CaptureInfo::held counts them
};

// Suspends the thread, reads its registers and stack bounds, copies its used stack into the
// buffer, resumes it. Needs PrepareStackCapture and a looked-up thread block. Updates
// stack.stackBase. False (and the thread resumed, if it was stopped) when nothing was captured.
bool CopyStoppedThread(void* thread, ThreadStackInfo& stack, StoppedThreadCopy& out);

// The walk's seam over the system's unwind tables: RtlLookupFunctionEntry, and reads of the unwind
// data and code inside the module held (or in committed memory for code registered at run time).
const UnwindOps& SystemUnwindOps();

// The whole capture: thread block lookup, stop-and-copy, walk. Returns the depth (0: nothing).
// info, when given, gets when the thread was stopped and the registers a wait's arguments are in.
int CaptureThreadStack(void* thread, ThreadStackInfo& stack, uint64_t* addresses, int capacity,
                       CaptureInfo* info = nullptr);

}  // namespace hw
