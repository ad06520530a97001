#pragma once
// Capturing another thread's stack on Windows x64: the thread is stopped only long enough to read
// its registers and copy the used part of its stack; the walk runs over the copy after it resumed.
// One capturing thread at a time (the sampler thread): the copy buffer is shared.
#include <cstddef>
#include <cstdint>

#include "sampler/sampler_state.h"
#include "sampler/stack_walk.h"

namespace hw {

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
