#include "hook/thread_freeze_win.h"

#include "platform/proc_address_win.h"
#include "platform/suspend_win.h"

// Every function here that runs while other threads are stopped carries the marker of
// platform/suspend_win.h.
//
// The threads are walked with NtGetNextThread rather than a toolhelp snapshot: each rescan runs
// while threads are already stopped, and CreateToolhelp32Snapshot allocates from the process heap
// internally, whose lock a stopped thread may hold. NtGetNextThread hands out one thread handle at a
// time, straight from the kernel (present since Vista, and in Wine).

namespace hw::hook {
namespace {

using NtGetNextThreadFn = LONG(NTAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes,
                                       ULONG flags, HANDLE* next);

constexpr ACCESS_MASK kThreadAccess = platform::kStopReadAndMoveAccess;

NtGetNextThreadFn NextThreadFunction() {
    static NtGetNextThreadFn fn =
        platform::ProcAddress<NtGetNextThreadFn>(GetModuleHandleW(L"ntdll.dll"), "NtGetNextThread");
    return fn;
}

// The process's thread after `current` (nullptr: the first); nullptr when there is none.
// SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
HANDLE NextThread(NtGetNextThreadFn fn, HANDLE current) {
    HANDLE next = nullptr;
    return fn(GetCurrentProcess(), current, kThreadAccess, 0, 0, &next) >= 0 ? next : nullptr;
}

}  // namespace

bool ThreadFreeze::FreezeOthers() {
    NtGetNextThreadFn fn = NextThreadFunction();  // resolved before anything is stopped
    if (!fn) return false;
    count_ = 0;
    const DWORD self = GetCurrentThreadId();
    // SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
    for (int pass = 0; pass < 64; ++pass) {
        bool stoppedAny = false;
        HANDLE cursor = nullptr;
        bool keepCursor = false;
        while (HANDLE thread = NextThread(fn, cursor)) {
            if (cursor && !keepCursor) CloseHandle(cursor);
            cursor = thread;
            keepCursor = false;
            DWORD id = GetThreadId(thread);
            if (id == 0 || id == self) continue;
            bool known = false;
            for (std::size_t i = 0; i < count_ && !known; ++i) known = ids_[i] == id;
            if (known) continue;
            if (count_ == kCapacity) {
                CloseHandle(thread);
                ResumeAll();
                return false;
            }
            // A thread that could not be stopped (already exiting) is not recorded, so never resumed.
            const platform::SuspendState state = platform::SuspendOtherThread(thread);
            if (state == platform::SuspendState::Failed) continue;
            handles_[count_] = thread;
            ids_[count_] = id;
            running_[count_] = state == platform::SuspendState::StoppedRunning;
            ++count_;
            keepCursor = true;
            stoppedAny = true;
        }
        if (cursor && !keepCursor) CloseHandle(cursor);
        if (!stoppedAny) return true;
    }
    // Threads kept appearing on every pass: some may still run, so patching is not safe.
    ResumeAll();
    return false;
}

// SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
bool ThreadFreeze::MoveInstructionPointers(uint64_t from, std::size_t size,
                                           uint64_t (*moveTo)(std::size_t, const void*),
                                           const void* context) {
    bool allMoved = true;
    for (std::size_t i = 0; i < count_; ++i) {
        // A thread that was already suspended is left alone: under Wine a thread created but not
        // yet started is such a thread, and reading its context would wait for ever.
        if (!running_[i]) continue;
        // Read only now that the thread is stopped: GetThreadContext waits for the suspension.
        CONTEXT ctx = {};
        ctx.ContextFlags = platform::kContextControl;
        // A thread stopped on its way out has no context to read and runs no more code of ours.
        if (!GetThreadContext(handles_[i], &ctx)) continue;
        if (ctx.Rip < from || ctx.Rip >= from + size) continue;
        uint64_t to = moveTo(static_cast<std::size_t>(ctx.Rip - from), context);
        ctx.Rip = to;
        if (to == 0 || !SetThreadContext(handles_[i], &ctx)) allMoved = false;
    }
    return allMoved;
}

// SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
bool ThreadFreeze::ResumeAll() {
    bool allResumed = true;
    while (count_ > 0) {
        --count_;
        allResumed &= platform::ResumeOtherThread(handles_[count_]);
        CloseHandle(handles_[count_]);
    }
    return allResumed;
}

}  // namespace hw::hook
