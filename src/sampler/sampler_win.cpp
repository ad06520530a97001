// The sampler thread's life on Windows: its start, and the loop around the portable poll.
#include "sampler/sampler_win.h"

#include <windows.h>

#include "core/foreign_call.h"
#include "core/perf_clock.h"
#include "platform/precise_wait_win.h"
#include "platform/thread.h"
#include "sampler/freeze_report.h"
#include "sampler/sampler.h"
#include "sampler/sampler_loop.h"
#include "sampler/sampler_threads_win.h"
#include "sampler/stack_capture_win.h"
#include "sampler/system_symbols_win.h"

namespace hw {
namespace {

void* LoadedModule(const char16_t* name) {
    return GetModuleHandleW(reinterpret_cast<const wchar_t*>(name));
}

uint64_t ExportAddress(void* module, const char* name) {
    return reinterpret_cast<uintptr_t>(GetProcAddress(static_cast<HMODULE>(module), name));
}

int Capture(void* handle, ThreadStackInfo& stack, uint64_t* addresses, int capacity, CaptureInfo* info) {
    return CaptureThreadStack(handle, stack, addresses, capacity, info);
}

// The two waits whose first handle tells what a thread waits for. Under Wine (8) every wait of
// kernelbase, WaitForSingleObject's too, goes through NtWaitForMultipleObjects, and the context of a
// thread blocked there keeps Rdx (the handle array, on the caller's stack) but not the first
// argument; on Windows the system call leaves its first argument in R10.
struct WaitEntryPoints {
    uint64_t single = 0;
    uint64_t multiple = 0;
};

const WaitEntryPoints& WaitEntries() {
    static const WaitEntryPoints entries = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return WaitEntryPoints{ExportAddress(ntdll, "NtWaitForSingleObject"),
                               ExportAddress(ntdll, "NtWaitForMultipleObjects")};
    }();
    return entries;
}

bool StoppedIn(uint64_t rip, uint64_t entry) {
    return entry != 0 && rip - entry < 32;  // as a wait range
}

[[noreturn]] void SamplerMain(Sampler& sampler) {
    platform::NameCurrentThread(L"Hitchwarden sampler");
    platform::PreciseWaiter waiter;
    SamplerState& state = sampler.state;
    const TickChannel& tick = *sampler.tick;
    const SamplerPlatform platform{&OpenSampledThread,
                                   &FindEngineThreads,
                                   &Capture,
                                   &EnumerateOtherThreads,
                                   SystemSymbols(sampler.modules),
                                   &WaitHandles,
                                   &OpenThreadOfHandle,
                                   &CloseSampledThread,
                                   &SampledThreadId};
    GuardedCall(sampler.feature, [&] {
        state.waitRanges = BuildSystemWaitRanges();
        WaitEntries();
        InitSamplerState(state, sampler.hitchMs, sampler.sampleAfterMs, PerfClock::Frequency());
        InitFreezeCapture(sampler.freeze);
        PrepareStackCapture();
    });
    uint64_t due = 0;
    // An exception (an allocation the heap cannot meet while a report is built) ends the sampling,
    // with one line; the thread then idles, as every thread of ours stays.
    while (GuardedCall(sampler.feature, [&] {
        due = SamplerPoll(state, platform, tick);
        GiveFreezeRoom(sampler.freeze, state);
        // A frozen frame is a long one, so the sampler polls every millisecond through it and the
        // freeze report's window always sees its polls.
        FreezePoll(sampler.freeze, state, platform, tick, sampler.freezeReportSeconds, PerfClock::Now());
        // A report is built within one poll; by the next a module may be gone and another mapped
        // where it was.
        sampler.modules.ForgetRanges();
    }))
        waiter.WaitUntil(due);
    for (;;) platform::SleepMs(60000);
}

DWORD WINAPI SamplerThreadStart(void* sampler) {
    SamplerMain(*static_cast<Sampler*>(sampler));
}

}  // namespace

int WaitHandles(const CaptureInfo& info, uint64_t* handles) {
    const WaitEntryPoints& w = WaitEntries();
    if (StoppedIn(info.rip, w.multiple)) {
        handles[0] = info.firstOfArray;
        return 1;
    }
    if (StoppedIn(info.rip, w.single)) {
        handles[0] = info.r10;
        handles[1] = info.rcx;
        return 2;
    }
    return 0;
}

std::vector<WaitRange> BuildSystemWaitRanges() {
    return BuildWaitRanges(ExportLookup{&LoadedModule, &ExportAddress});
}

bool StartHitchSampler(Sampler& sampler, const TickChannel& tick, double hitchMs, double sampleAfterMs,
                       double freezeReportSeconds) {
    // Only the first call stores the thresholds, so a second call cannot race the running thread.
    if (sampler.started.exchange(true)) return false;
    sampler.hitchMs = hitchMs;
    sampler.sampleAfterMs = sampleAfterMs;
    sampler.freezeReportSeconds = freezeReportSeconds;
    sampler.tick = &tick;
    HANDLE thread = CreateThread(nullptr, 0, &SamplerThreadStart, &sampler, 0, nullptr);
    if (!thread) return false;
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    CloseHandle(thread);
    return true;
}

}  // namespace hw
