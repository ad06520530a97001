// The cost of waking alone: one thread that does what the sampler does while frames are short
// (wait until a due time with the mod's own waiter, read the counter, work out the next due time)
// and nothing else. The idle benchmark measures its CPU time and wake-ups from the host and sets
// the mod's figures beside them: no sampler that wakes once per frame can cost less than this.
//
//   wake_floor.exe SECONDS [PERIOD_MS]   (PERIOD_MS defaults to one frame at 60 fps)
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/precise_wait_win.h"
#include "platform/thread.h"

namespace {

double periodMs = 1000.0 / 60.0;

DWORD WINAPI FloorMain(void*) {
    hw::platform::NameCurrentThread(L"wake floor");
    hw::platform::PreciseWaiter waiter;
    const auto period = static_cast<uint64_t>(periodMs * static_cast<double>(hw::platform::CounterFrequency()) / 1000.0);
    uint64_t due = hw::platform::ReadCounter();
    for (;;) {
        due += period;
        waiter.WaitUntil(due);
        const uint64_t now = hw::platform::ReadCounter();
        if (now > due + period) due = now;  // late by more than a period: no catching up
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (argc > 2) periodMs = std::atof(argv[2]);
    HANDLE thread = CreateThread(nullptr, 0, &FloorMain, nullptr, 0, nullptr);
    if (!thread) return 1;
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);  // as the sampler's
    std::printf("floor: waking every %.3f ms for %.0f s\n", periodMs, seconds);
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(seconds * 1000.0));
    return 0;
}
