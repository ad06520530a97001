// The display-mode cache under Wine: a hit against the real numbered EnumDisplaySettingsW query and
// against the floor a hit cannot beat (one uncontended lock and unlock plus a 220-byte copy), and the
// cost a detour adds to a pass-through call. All measured side by side in one run.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "bench_line.h"
#include "heap_count.h"
#include "core/perf_clock.h"
#include "display/display_hooks.h"
#include "display/display_mode_cache.h"
#include "display/display_state.h"
#include "display/display_stats.h"
#include "hook/MinHook.h"
#include "platform/mutex.h"

namespace {


double NowUs() {
    static const double perUs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1e6;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / perUs;
}

// Best of several rounds, in nanoseconds per operation: the least disturbed by the shared machine.
template <typename F>
double NsPerOp(int iterations, F&& op) {
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        double start = NowUs();
        for (int i = 0; i < iterations; ++i) op();
        double ns = (NowUs() - start) * 1000.0 / iterations;
        if (ns < best) best = ns;
    }
    return best;
}

const wchar_t* const kDevice = L"\\\\.\\DISPLAY1";  // longer than a string's inline buffer

int32_t RealQuery(const char16_t* name, uint32_t mode, void* devMode) {
    return EnumDisplaySettingsW(reinterpret_cast<LPCWSTR>(name), mode, static_cast<DEVMODEW*>(devMode));
}

// A cheap function to hook, and a detour with the same frame as the display detours. noipa: callers
// must assume the full calling convention, as they do for a function of another module.
__attribute__((noipa)) int Target(int x) {
    asm volatile("" ::: "memory");
    return x * 3 + 1;
}
int (*TrueTarget)(int) = nullptr;
constinit hw::DisplayState display;
__attribute__((noinline)) int DetourTarget(int x) {
    hw::DisplayCallTimer timer(display.rows[hw::kRowQueryDisplayConfig]);
    return TrueTarget(x);
}

}  // namespace

int main() {
    hw::PerfClock::Init();
    display.modeCacheOn = true;
    const char16_t* device = reinterpret_cast<const char16_t*>(kDevice);

    DEVMODEW mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(kDevice, 1, &mode)) {
        std::printf("display bench: no mode 1 on %ls\n", kDevice);
        return 1;
    }

    // The real numbered query, straight to Windows.
    double realNs = NsPerOp(200, [&] {
        mode.dmSize = sizeof mode;
        EnumDisplaySettingsW(kDevice, 1, &mode);
    });

    // A hit: warmed once, then every call is answered from memory.
    hw::EnumDisplaySettingsThroughCache(display, device, 1, &mode, &RealQuery);
    long allocationsBefore = hwbench::HeapAllocations();
    double hitNs = NsPerOp(200000, [&] {
        mode.dmSize = sizeof mode;
        hw::EnumDisplaySettingsThroughCache(display, device, 1, &mode, &RealQuery);
    });
    long hitAllocations = hwbench::HeapAllocations() - allocationsBefore;

    // The floor: one uncontended lock and unlock around a 220-byte copy.
    static hw::platform::Mutex floorMutex;
    static unsigned char stored[220];
    std::memcpy(stored, &mode, sizeof stored);
    double floorNs = NsPerOp(200000, [&] {
        std::lock_guard lock(floorMutex);
        std::memcpy(&mode, stored, sizeof stored);
        asm volatile("" ::: "memory");
    });

    // The frame a detour adds to a pass-through call (timer, call, return), through the hook engine.
    volatile int sink = 0;
    double plainNs = NsPerOp(1000000, [&] { sink = Target(sink); });
    double detourNs = -1.0;
    MH_STATUS status = MH_Initialize();
    if (status == MH_OK) status = MH_CreateHook(reinterpret_cast<void*>(&Target), reinterpret_cast<void*>(&DetourTarget),
                                                reinterpret_cast<void**>(&TrueTarget));
    if (status == MH_OK) status = MH_EnableHook(reinterpret_cast<void*>(&Target));
    if (status == MH_OK) detourNs = NsPerOp(1000000, [&] { sink = Target(sink); });
    // Most of a detour's cost is its two clock reads.
    volatile uint64_t ticks = 0;
    double clockNs = NsPerOp(1000000, [&] { ticks = hw::PerfClock::Now(); });

    std::printf("display bench (best of 7 rounds, ns per call)\n");
    std::printf("  real numbered EnumDisplaySettingsW  %12.1f ns\n", realNs);
    std::printf("  cache hit                           %12.1f ns   (%ld heap allocations in all hit rounds)\n", hitNs,
                hitAllocations);
    std::printf("  floor: lock+unlock+220-byte copy    %12.1f ns\n", floorNs);
    std::printf("  ratio real / hit                    %12.1f x   (goal >= 100)\n", realNs / hitNs);
    std::printf("  ratio hit / floor                   %12.2f x   (goal <= 4)\n", hitNs / floorNs);
    if (detourNs >= 0) {
        std::printf("  plain call                          %12.1f ns\n", plainNs);
        std::printf("  same call through a timed detour    %12.1f ns   (adds %.1f ns; goal well under 1000)\n", detourNs,
                    detourNs - plainNs);
        std::printf("  of which two clock reads            %12.1f ns\n", 2 * clockNs);
    } else {
        std::printf("  detour overhead: hook failed: %s\n", MH_StatusToString(status));
    }
    std::fflush(stdout);
    hwbench::BenchLine("win: mode-cache hit", hitNs, "ns", "real numbered EnumDisplaySettingsW", realNs, "faster>=100");
    hwbench::BenchLine("win: mode-cache hit", hitNs, "ns", "lock+unlock+220-byte copy", floorNs, "x<=4");
    hwbench::BenchLine("win: mode-cache hit: heap allocations in all hit rounds", static_cast<double>(hitAllocations),
                       "count", "-", 0, "abs<=0");
    if (detourNs >= 0)
        hwbench::BenchLine("win: timed display detour, added cost", detourNs - plainNs, "ns", "plain call", plainNs,
                           "abs<=1000");
    return 0;
}
