#include "hook/thread_freeze_win.h"

#include "platform/proc_address_win.h"

// Every function here that runs while other threads are stopped carries this marker:
// FROZEN-WINDOW: no heap allocation, no locks another thread may hold.
//
// The threads are walked with NtGetNextThread rather than a toolhelp snapshot: each rescan runs
// while threads are already stopped, and CreateToolhelp32Snapshot allocates from the process heap
// internally, whose lock a stopped thread may hold. NtGetNextThread hands out one thread handle at a
// time, straight from the kernel (present since Vista, and in Wine).

namespace hw::hook {
namespace {

using NtGetNextThreadFn = LONG(NTAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes,
                                       ULONG flags, HANDLE* next);

constexpr ACCESS_MASK kThreadAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION;

NtGetNextThreadFn NextThreadFunction() {
    static NtGetNextThreadFn fn =
        platform::ProcAddress<NtGetNextThreadFn>(GetModuleHandleW(L"ntdll.dll"), "NtGetNextThread");
    return fn;
}

// The process's thread after `current` (nullptr: the first); nullptr when there is none.
// FROZEN-WINDOW: no heap allocation, no locks another thread may hold.
HANDLE NextThread(NtGetNextThreadFn fn, HANDLE current) {
    HANDLE next = nullptr;
    return fn(GetCurrentProcess(), current, kThreadAccess, 0, 0, &next) >= 0 ? next : nullptr;
}

enum class Suspended { Failed, Now, Already };

// SuspendThread reports failure as (DWORD)-1, else the suspend count it found.
// FROZEN-WINDOW: no heap allocation, no locks another thread may hold.
Suspended Suspend(HANDLE thread) {
    DWORD previous = SuspendThread(thread);
    if (previous == static_cast<DWORD>(-1)) return Suspended::Failed;
    return previous == 0 ? Suspended::Now : Suspended::Already;
}

}  // namespace

bool ThreadFreeze::FreezeOthers() {
    NtGetNextThreadFn fn = NextThreadFunction();  // resolved before anything is stopped
    if (!fn) return false;
    count_ = 0;
    const DWORD self = GetCurrentThreadId();
    // FROZEN-WINDOW: no heap allocation, no locks another thread may hold.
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
            const Suspended state = Suspend(thread);
            if (state == Suspended::Failed) continue;
            handles_[count_] = thread;
            ids_[count_] = id;
            running_[count_] = state == Suspended::Now;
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

// FROZEN-WINDOW: no heap allocation, no locks another thread may hold.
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
        ctx.ContextFlags = CONTEXT_CONTROL;
        if (!GetThreadContext(handles_[i], &ctx)) {
            allMoved = false;  // where it stands is unknown, so it may stand in the range
            continue;
        }
        if (ctx.Rip < from || ctx.Rip >= from + size) continue;
        uint64_t to = moveTo(static_cast<std::size_t>(ctx.Rip - from), context);
        ctx.Rip = to;
        if (to == 0 || !SetThreadContext(handles_[i], &ctx)) allMoved = false;
    }
    return allMoved;
}

// FROZEN-WINDOW: no heap allocation, no locks another thread may hold.
void ThreadFreeze::ResumeAll() {
    while (count_ > 0) {
        --count_;
        ResumeThread(handles_[count_]);
        CloseHandle(handles_[count_]);
    }
}

}  // namespace hw::hook
