#pragma once
// The suspended window: the time between stopping another thread of this process and letting it run
// again. The stopped thread may hold any lock (the heap's, the loader's, the C runtime's), so code
// that runs inside the window takes no lock, allocates nothing and logs nothing. Every function that
// runs there carries this marker comment:
//
//   SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
//
// Both the hook engine's freeze (every other thread stopped while code is patched) and the sampler's
// capture (one thread stopped while its registers and stack are copied) stop threads through these
// wrappers only. The two never overlap: the freeze holds the hook engine's lock and runs only before
// the sampler thread exists (the display hooks are enabled during start-up, the sampler is started
// after them), and the freeze stops the sampler thread too if it ever ran later.
#include <windows.h>

namespace hw::platform {

// Access a thread handle needs to be stopped and read (the sampler) or also moved (the hook engine).
inline constexpr ACCESS_MASK kStopAndReadAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION;
inline constexpr ACCESS_MASK kStopReadAndMoveAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION;

// CONTEXT flags: the instruction and stack pointers, flags and segment registers ...
inline constexpr DWORD kContextControl = CONTEXT_CONTROL;
// ... and also the integer registers, which the unwinder needs.
inline constexpr DWORD kContextControlAndIntegers = CONTEXT_CONTROL | CONTEXT_INTEGER;

enum class SuspendState {
    Failed,            // not stopped (it may be exiting): never resume it
    StoppedRunning,    // was running, stopped now
    StoppedSuspended,  // someone else had it suspended already
};

// SuspendThread with its failure value ((DWORD)-1) named.
// SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
SuspendState SuspendOtherThread(HANDLE thread);

// ResumeThread for a thread this code suspended. False when Windows refused: the thread then stays
// stopped, which nothing inside the window can mend, so callers count it for a log line afterwards.
// SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
bool ResumeOtherThread(HANDLE thread);

// Stops a thread for the scope's life and resumes it when the scope ends, never resuming one it did
// not stop. resumeFailed() tells, after Resume or the end, whether the resume was refused.
class ScopedSuspend {
public:
    // SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
    explicit ScopedSuspend(HANDLE thread) : thread_(thread), state_(SuspendOtherThread(thread)) {}
    ~ScopedSuspend() { Resume(); }
    ScopedSuspend(const ScopedSuspend&) = delete;
    ScopedSuspend& operator=(const ScopedSuspend&) = delete;

    bool stopped() const { return state_ != SuspendState::Failed; }
    SuspendState state() const { return state_; }

    // Ends the window now. False when the resume was refused.
    bool Resume() {
        if (state_ == SuspendState::Failed || resumed_) return true;
        resumed_ = true;
        return ResumeOtherThread(thread_);
    }

private:
    HANDLE thread_;
    SuspendState state_;
    bool resumed_ = false;
};

}  // namespace hw::platform
