// A stand-in for a graphics driver's user-mode DLL: the RHI thread calls into it to submit work
// (busy in the driver's own code) or to wait for the GPU (a timer wait called from the driver).
// Its functions are exported, and the compiler gives them unwind entries, as a shipped driver's are.
#include <windows.h>

namespace {

volatile unsigned long long driverSink = 0;

double NowMs() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

}  // namespace

extern "C" {

// Busy in the driver's own code until the given time (the game's clock, in ms), reading the clock
// only every 20000 rounds so that the time is the driver's.
__declspec(dllexport) __attribute__((noinline)) void DriverSubmitCommands(double untilMs) {
    for (;;) {
        for (int i = 0; i < 20000; ++i) driverSink = driverSink + 1;
        if (NowMs() >= untilMs) return;
    }
}

// Waits for the "GPU": a waitable timer that fires after the given time, as a driver waits for a
// fence. Returns the wait's result.
__declspec(dllexport) __attribute__((noinline)) unsigned long DriverWaitForGpu(double ms) {
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (!timer) return WAIT_FAILED;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms * 10000.0);
    DWORD result = WAIT_FAILED;
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) result = WaitForSingleObject(timer, INFINITE);
    CloseHandle(timer);
    return result;
}

}  // extern "C"
