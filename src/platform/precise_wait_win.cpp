/*
 * Turns a counter deadline into a relative wait. The constructor picks the mechanism once,
 * WaitUntil uses it and drops to Sleep when that call fails, and the destructor gives back what
 * was taken.
 */
#include "platform/precise_wait_win.h"

#include <windows.h>

#include <timeapi.h>

#include "platform/clock.h"
#include "platform/proc_address_win.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace hw::platform {
namespace {
using DelayFn = LONG(NTAPI*)(BOOLEAN alertable, LARGE_INTEGER* interval);
}  // namespace

PreciseWaiter::PreciseWaiter() : ticksPerMs_(static_cast<double>(CounterFrequency()) / 1000.0) {
    if (RunningUnderWine()) {
        delay_ = reinterpret_cast<void*>(ProcAddress<DelayFn>(GetModuleHandleW(L"ntdll.dll"), "NtDelayExecution"));
        if (delay_) return;
    }
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    // Kept so that timeEndPeriod is called only to match a timeBeginPeriod that succeeded.
    if (!timer_) raisedResolution_ = timeBeginPeriod(1) == TIMERR_NOERROR;
}

PreciseWaiter::~PreciseWaiter() {
    if (timer_) CloseHandle(static_cast<HANDLE>(timer_));
    if (raisedResolution_) timeEndPeriod(1);
}

void PreciseWaiter::WaitUntil(uint64_t dueCounter) {
    const uint64_t now = ReadCounter();
    // Compared as signed: for a deadline already past, the unsigned difference wraps to a huge
    // wait.
    if (static_cast<int64_t>(dueCounter - now) <= 0) return;
    const double ms = static_cast<double>(dueCounter - now) / ticksPerMs_;
    LARGE_INTEGER relative;
    // For example, 2.5 ms becomes -25000.
    relative.QuadPart = -static_cast<LONGLONG>(ms * 10000.0 + 0.5);  // 100 ns units, negative: relative
    if (relative.QuadPart < 0) {
        // A negative NTSTATUS is a failure and falls through.
        if (delay_ && reinterpret_cast<DelayFn>(delay_)(FALSE, &relative) >= 0) return;
        if (timer_ && SetWaitableTimer(static_cast<HANDLE>(timer_), &relative, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(static_cast<HANDLE>(timer_), INFINITE);
            return;
        }
    }
    Sleep(static_cast<DWORD>(ms + 0.999));  // rounded up: never back before it is due
}

}  // namespace hw::platform
