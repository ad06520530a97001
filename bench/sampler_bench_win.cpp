// The sampler under Wine: how long a capture holds its thread stopped, against a bare
// suspend + GetThreadContext + resume; the whole capture with its walk; the time to build a report
// from full sample buffers with the system's symbol lookups; and the memory the sampler reserves.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "bench_line.h"
#include "core/perf_clock.h"
#include "core/tick_channel.h"
#include "platform/precise_wait_win.h"
#include "sampler/hitch_report.h"
#include "sampler/sampler_loop.h"
#include "sampler/sampler_state.h"
#include "sampler/sampler_threads_win.h"
#include "sampler/sampler_win.h"
#include "sampler/stack_capture_win.h"
#include "sampler/system_symbols_win.h"

namespace {

std::atomic<bool> stop{false};
volatile unsigned long long sink = 0;

// A running thread with a stack of some depth and size: 24 frames of 2 KiB locals each.
__attribute__((noinline)) void Deep(int depth) {
    volatile char locals[2048];
    locals[0] = static_cast<char>(depth);
    if (depth > 0) {
        Deep(depth - 1);
    } else {
        while (!stop.load(std::memory_order_relaxed)) sink = sink + 1;
    }
    sink = sink + static_cast<unsigned long long>(locals[0]);
}

DWORD WINAPI Target(void*) {
    Deep(24);
    return 0;
}

double Ms(LARGE_INTEGER a, LARGE_INTEGER b, double freq) {
    return (b.QuadPart - a.QuadPart) * 1000.0 / freq;
}

struct Series {
    std::vector<double> us;
    double Median() {
        std::sort(us.begin(), us.end());
        return us.empty() ? 0 : us[us.size() / 2];
    }
    double Mean() const {
        double s = 0;
        for (double v : us) s += v;
        return us.empty() ? 0 : s / static_cast<double>(us.size());
    }
};

// ---- the sampler's pace through a long frame: the real poll loop over real threads

std::atomic<bool> paceStop{false};
HANDLE releaseIdle = nullptr;

DWORD WINAPI PaceSpinner(void*) {
    // Busy like the game thread in a long frame, a few frames deep.
    while (!paceStop.load(std::memory_order_relaxed)) sink = sink + 1;
    return 0;
}
// The game thread's progress: what it got done shows what the sampler's stops cost it, whatever a
// capture's own clock says.
alignas(64) std::atomic<uint64_t> gameProgress{0};
DWORD WINAPI PaceGame(void*) {
    // A counter of its own: sharing the busy worker's would make each thread's progress depend on
    // whether the other runs at the same time.
    volatile uint64_t own = 0;
    while (!paceStop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 1000; ++i) own = own + 1;
        gameProgress.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}
// The game thread's progress per ms over ms of wall time with no sampler.
double UnsampledProgress(double ms) {
    const uint64_t from = gameProgress.load();
    const uint64_t start = hw::PerfClock::Now();
    Sleep(static_cast<DWORD>(ms));
    const uint64_t end = hw::PerfClock::Now();
    return static_cast<double>(gameProgress.load() - from) / (static_cast<double>(end - start) / hw::PerfClock::TicksPerMs());
}
DWORD WINAPI PaceIdle(void*) {
    WaitForSingleObject(releaseIdle, INFINITE);
    return 0;
}

struct PaceProbe {
    HANDLE game = nullptr;
    double freq = 1;
    uint64_t gameCaptures = 0, renderCaptures = 0;
    uint64_t gameHeld = 0;       // ticks
    uint64_t trackedTicks = 0;   // whole captures of tracked threads, walk included
    uint64_t trackedHeld = 0;
    uint64_t trackedCaptures = 0;
    uint64_t otherTicks = 0, otherCaptures = 0;
    uint64_t enumerationTicks = 0;
    int enumerations = 0;
    std::vector<HANDLE> tracked;  // game, render, RHI
};
PaceProbe probe;

int ProbedCapture(void* handle, hw::ThreadStackInfo& stack, uint64_t* addresses, int capacity, hw::CaptureInfo* info) {
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    const int depth = hw::CaptureThreadStack(handle, stack, addresses, capacity, info);
    QueryPerformanceCounter(&b);
    const uint64_t ticks = static_cast<uint64_t>(b.QuadPart - a.QuadPart);
    const bool isTracked = capacity == hw::kTrackedStackCapacity;
    if (isTracked) {
        probe.trackedTicks += ticks;
        probe.trackedHeld += info ? info->held : 0;
        ++probe.trackedCaptures;
    } else {
        probe.otherTicks += ticks;
        ++probe.otherCaptures;
    }
    if (depth > 0 && handle == probe.game) {
        ++probe.gameCaptures;
        probe.gameHeld += info ? info->held : 0;
    } else if (depth > 0 && isTracked && probe.tracked.size() > 1 &&
               GetThreadId(static_cast<HANDLE>(handle)) == GetThreadId(probe.tracked[1])) {
        ++probe.renderCaptures;
    }
    return depth;
}

void ProbedEnumerate(hw::SamplerState& state) {
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    hw::EnumerateOtherThreads(state);
    QueryPerformanceCounter(&b);
    probe.enumerationTicks += static_cast<uint64_t>(b.QuadPart - a.QuadPart);
    ++probe.enumerations;
}

void* ProbedOpen(uint32_t id) {
    return hw::OpenSampledThread(id);
}

// A sampler loop on this thread, as SamplerMain runs it, through one long frame of frameMs.
void MeasurePace(double freq, double frameMs) {
    hw::PerfClock::Init();
    releaseIdle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    auto start = [&](LPTHREAD_START_ROUTINE fn, const wchar_t* name) {
        HANDLE th = CreateThread(nullptr, 0, fn, nullptr, 0, nullptr);
        using SetFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
        static auto set = reinterpret_cast<SetFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
        if (th && name && set) set(th, name);
        threads.push_back(th);
        return th;
    };
    HANDLE game = start(&PaceGame, L"GameThread");
    // The game thread busy, the render and RHI threads waiting for it, as in a long game-thread
    // frame; a pool of idle threads and one busy worker beside them.
    HANDLE render = start(&PaceIdle, L"RenderThread 0");
    HANDLE rhi = start(&PaceIdle, L"RHIThread");
    for (int i = 0; i < 12; ++i) start(&PaceIdle, i % 2 ? L"PoolThread" : nullptr);
    start(&PaceSpinner, L"BusyWorker");
    Sleep(100);
    probe.freq = freq;
    probe.tracked = {game, render, rhi};

    static hw::TickChannel tick;
    static hw::SamplerState state;
    static hw::platform::ModuleCache modules;
    state.waitRanges = hw::BuildSystemWaitRanges();
    hw::InitSamplerState(state, 40.0, 20.0, hw::PerfClock::Frequency());
    hw::PrepareStackCapture();
    const hw::SamplerPlatform platform{&ProbedOpen, &hw::FindEngineThreads, &ProbedCapture, &ProbedEnumerate,
                                       hw::SystemSymbols(modules), &hw::WaitHandles, &hw::OpenThreadOfHandle,
                                       [](void* h) { CloseHandle(static_cast<HANDLE>(h)); },
                                       [](void* h) { return static_cast<uint32_t>(GetThreadId(static_cast<HANDLE>(h))); }};
    // The first tick: the engine threads are searched and listed at its boundary.
    tick.Publish(hw::PerfClock::Now());
    tick.gameThreadId.store(static_cast<uint32_t>(GetThreadId(game)));
    hw::SamplerPoll(state, platform, tick);
    // Side by side: the game thread's progress without the sampler before the frame (here) and
    // after it, against its progress while sampled.
    const double unsampledBefore = UnsampledProgress(frameMs / 2);
    tick.Publish(hw::PerfClock::Now());
    tick.gameThreadId.store(static_cast<uint32_t>(GetThreadId(game)));
    hw::SamplerPoll(state, platform, tick);
    probe.game = state.tracked[hw::kGameThread].handle;
    probe.gameCaptures = probe.renderCaptures = probe.gameHeld = probe.trackedTicks = probe.trackedHeld = 0;
    probe.trackedCaptures = probe.otherTicks = probe.otherCaptures = probe.enumerationTicks = 0;
    probe.enumerations = 0;

    // The long frame: from its start, frameMs of polls, each at the time the previous one asked for.
    const uint64_t frameStart = tick.start.load();
    const uint64_t frameEnd = frameStart + static_cast<uint64_t>(frameMs * hw::PerfClock::TicksPerMs());
    const uint64_t sampleFrom = frameStart + hw::SampleAfterTicks(state.thresholds);
    hw::platform::PreciseWaiter waiter;
    uint64_t polls = 0, pollTicks = 0, waitTicks = 0, lateTicks = 0;
    uint64_t progressFrom = 0, progressAt = 0;
    uint64_t due = hw::PerfClock::Now();
    for (;;) {
        const uint64_t before = hw::PerfClock::Now();
        if (before >= frameEnd) break;
        waiter.WaitUntil(due);
        const uint64_t woke = hw::PerfClock::Now();
        waitTicks += woke - before;
        const uint64_t asked = std::max(due, before);  // a due time already past asks for no wait
        if (woke > asked) lateTicks += woke - asked;
        if (woke >= frameEnd) break;
        if (woke >= sampleFrom && progressAt == 0) {
            progressFrom = gameProgress.load();
            progressAt = woke;
        }
        due = hw::SamplerPoll(state, platform, tick);
        if (woke >= sampleFrom) ++polls;
        pollTicks += hw::PerfClock::Now() - woke;
    }
    const double sampledProgress = static_cast<double>(gameProgress.load() - progressFrom) /
                                   (static_cast<double>(hw::PerfClock::Now() - progressAt) / hw::PerfClock::TicksPerMs());
    const double unsampledAfter = UnsampledProgress(frameMs / 2);
    const double unsampled = (unsampledBefore + unsampledAfter) / 2.0;
    const double lostShare = unsampled > 0 ? (1.0 - sampledProgress / unsampled) * 100.0 : 0.0;
    const double sampledMs = (static_cast<double>(frameEnd - sampleFrom)) / hw::PerfClock::TicksPerMs();
    auto ms = [&](uint64_t ticks) { return static_cast<double>(ticks) * 1000.0 / freq; };
    const double perTenMs = static_cast<double>(probe.gameCaptures) * 10.0 / sampledMs;
    const double renderPerTenMs = static_cast<double>(probe.renderCaptures) * 10.0 / sampledMs;
    const double captureMs = probe.trackedCaptures ? ms(probe.trackedTicks) / static_cast<double>(probe.trackedCaptures) : 0;
    const double heldMs = probe.trackedCaptures ? ms(probe.trackedHeld) / static_cast<double>(probe.trackedCaptures) : 0;
    // What the captures allow the game thread: a poll per millisecond at best, no faster than the
    // tracked threads' captures can follow one another, and no more stopped time than a tenth of its
    // own hold.
    const double tracked = 3.0;
    const double gameHeldMs = probe.gameCaptures ? ms(probe.gameHeld) / static_cast<double>(probe.gameCaptures) : 0;
    const double floorPeriodMs = std::max({1.0, captureMs * tracked, gameHeldMs / 0.10});
    const double floorPerTenMs = 10.0 / floorPeriodMs;
    const double heldShare = ms(probe.gameHeld) * 100.0 / sampledMs;
    std::printf("sampler pace through one %.0f ms frame (sampled %.0f ms, %llu polls):\n", frameMs, sampledMs,
                static_cast<unsigned long long>(polls));
    std::printf("  per tracked capture: %.0f us in all, of which %.0f us held stopped (as counted) and %.0f us waiting for the"
                " stop, walking (loader lock, unwind look-ups)\n",
                captureMs * 1000.0, heldMs * 1000.0, (captureMs - heldMs) * 1000.0);
    std::printf("  where the time went: tracked captures %.0f ms (%llu), other threads %.0f ms (%llu captures),"
                " list rebuilds %.0f ms (%d), rest of the polls %.0f ms, waiting %.0f ms (of which %.0f ms past the"
                " time asked)\n",
                ms(probe.trackedTicks), static_cast<unsigned long long>(probe.trackedCaptures), ms(probe.otherTicks),
                static_cast<unsigned long long>(probe.otherCaptures), ms(probe.enumerationTicks), probe.enumerations,
                ms(pollTicks) - ms(probe.trackedTicks) - ms(probe.otherTicks) - ms(probe.enumerationTicks),
                ms(waitTicks), ms(lateTicks));
    std::printf("  game thread: %llu samples, %.2f per 10 ms (render thread %.2f); the captures allow %.2f per 10 ms;"
                " held %.0f us per capture, %.1f%% of the frame\n",
                static_cast<unsigned long long>(probe.gameCaptures), perTenMs, renderPerTenMs, floorPerTenMs,
                gameHeldMs * 1000.0, heldShare);
    hwbench::BenchLine("win: sampler pace, game-thread samples per 10 ms of a long frame", perTenMs, "count",
                       "what this run's capture cost allows", floorPerTenMs, "x>=0.7");
    hwbench::BenchLine("win: sampler pace, share of a long frame the game thread is held stopped", heldShare, "%", "-",
                       0, "abs<=10");
    std::printf("  game thread's progress per ms: %.1f sampled, %.1f and %.1f without the sampler before and after;"
                " %.1f%% lost\n",
                sampledProgress, unsampledBefore, unsampledAfter, lostShare);
    hwbench::BenchLine("win: sampler pace, the game thread's progress lost while sampled (against unsampled, same run)",
                       lostShare, "%", "-", 0, "-");
    paceStop = true;
    SetEvent(releaseIdle);
}

}  // namespace

int main() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    const double freq = static_cast<double>(f.QuadPart);
    HANDLE t = CreateThread(nullptr, 0, &Target, nullptr, 0, nullptr);
    Sleep(100);
    HANDLE h = OpenThread(hw::kSampledThreadAccess, FALSE, GetThreadId(t));
    hw::PrepareStackCapture();
    hw::ThreadStackInfo info;
    hw::LookUpThreadBlock(h, info);

    Series bare, copy, whole;
    size_t copiedBytes = 0;
    int depth = 0;
    const int rounds = 300;
    int copyFailures = 0, emptyCaptures = 0;
    auto measureBare = [&] {
        LARGE_INTEGER a, b;
        alignas(16) CONTEXT c = {};
        c.ContextFlags = 0x00100003;
        QueryPerformanceCounter(&a);
        SuspendThread(h);
        GetThreadContext(h, &c);
        ResumeThread(h);
        QueryPerformanceCounter(&b);
        bare.us.push_back(Ms(a, b, freq) * 1000.0);
    };
    auto measureCopy = [&] {
        LARGE_INTEGER a, b;
        hw::StoppedThreadCopy out;
        QueryPerformanceCounter(&a);
        bool ok = hw::CopyStoppedThread(h, info, out);
        QueryPerformanceCounter(&b);
        if (!ok) ++copyFailures;
        copy.us.push_back(Ms(a, b, freq) * 1000.0);
        copiedBytes = out.stack.size;
    };
    auto measureWhole = [&] {
        LARGE_INTEGER a, b;
        uint64_t addresses[48];
        QueryPerformanceCounter(&a);
        depth = hw::CaptureThreadStack(h, info, addresses, 48);
        QueryPerformanceCounter(&b);
        if (depth == 0) ++emptyCaptures;
        whole.us.push_back(Ms(a, b, freq) * 1000.0);
    };
    for (int i = 0; i < rounds; ++i) {
        // Interleaved in alternating order, each after the thread has run for a while, so that all
        // three see the same machine and none profits from a thread that has not run since the last.
        Sleep(1);
        if (i % 2)
            measureBare();
        else
            measureCopy();
        Sleep(1);
        if (i % 2)
            measureCopy();
        else
            measureBare();
        Sleep(1);
        measureWhole();
    }
    std::printf("  copies that failed: %d, captures that yielded nothing: %d\n", copyFailures, emptyCaptures);
    std::printf("sampler capture under Wine (%d rounds, %zu stack bytes copied, depth %d):\n", rounds,
                copiedBytes, depth);
    std::printf("  thread held stopped, bare suspend+context+resume: median %8.1f us  mean %8.1f us\n",
                bare.Median(), bare.Mean());
    std::printf(
        "  thread held stopped, with the stack copy:          median %8.1f us  mean %8.1f us  ratio %.3f "
        "(goal <= 1.20)\n",
        copy.Median(), copy.Mean(), copy.Median() / bare.Median());
    std::printf(
        "  whole capture incl. walk after resume:            median %8.1f us  mean %8.1f us  ratio %.3f\n",
        whole.Median(), whole.Mean(), whole.Median() / bare.Median());

    // A report from full buffers: every tracked thread 400 samples of the captured stack (varied at
    // the top), 16 other threads of 48 samples each.
    uint64_t real[48] = {};
    int realDepth = hw::CaptureThreadStack(h, info, real, 48);
    hw::SamplerState state;
    hw::InitSamplerState(state, 40.0, 20.0, static_cast<uint64_t>(f.QuadPart));
    for (hw::TrackedThread& tt : state.tracked) {
        hw::GiveSampleRoom(tt, hw::kTrackedSampleCap);  // every engine thread found
        for (int i = 0; i < hw::kTrackedSampleCap; ++i) {
            hw::StackSample& s = tt.samples[static_cast<size_t>(i)];
            s.depth = realDepth;
            for (int k = 0; k < realDepth; ++k) s.addresses[static_cast<size_t>(k)] = real[k];
            s.addresses[0] += static_cast<uint64_t>(i % 7);
        }
        tt.sampleCount = hw::kTrackedSampleCap;
    }
    for (int n = 0; n < 16; ++n) {
        hw::OtherThread o = hw::MakeOtherThread(nullptr, static_cast<uint32_t>(n), "worker");
        for (int i = 0; i < hw::kOtherSampleCap; ++i) {
            hw::OtherStackSample& s = o.samples[static_cast<size_t>(i)];
            s.depth = std::min(realDepth, hw::kOtherStackCapacity);
            for (int k = 0; k < s.depth; ++k) s.addresses[static_cast<size_t>(k)] = real[k];
        }
        o.sampleCount = hw::kOtherSampleCap;
        state.otherThreads.push_back(o);
    }
    state.waitRanges = hw::BuildSystemWaitRanges();
    // Best of five reports: one run alone says more about the shared machine than about the code.
    double reportMs = 1e30, firstReportMs = 0.0;
    std::string report;
    // Export names stay known between reports, module ranges do not: as the sampler keeps them.
    hw::platform::ModuleCache reportModules;
    for (int round = 0; round < 5; ++round) {
        for (hw::OtherThread& o : state.otherThreads) o.sampleCount = hw::kOtherSampleCap;  // a report resets them
        reportModules.ForgetRanges();
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        report = hw::FormatHitchReport(state, 120.0, 1, hw::SystemSymbols(reportModules));
        QueryPerformanceCounter(&b);
        reportMs = std::min(reportMs, Ms(a, b, freq));
        if (round == 0) firstReportMs = Ms(a, b, freq);
    }
    std::size_t named = 0;  // entries that carry a name from an export table: " (Name" after the offset
    for (std::size_t at = report.find("+0x"); at != std::string::npos; at = report.find("+0x", at + 3)) {
        std::size_t gap = report.find_first_not_of("0123456789abcdef", at + 3);
        named += gap != std::string::npos && report.compare(gap, 2, " (") == 0 && report.compare(gap + 2, 7, "waiting") != 0;
    }
    std::printf("  report from full buffers (4 x 400 x %d, 16 x 48), system symbols and export names: %.2f ms (best of 5), "
                "%zu bytes, %zu named entries\n",
                realDepth, reportMs, report.size(), named);
    const double holdUs = copy.Median(), bareUs = bare.Median();
    hwbench::BenchLine("win: thread held stopped per capture (median)", holdUs, "us", "bare suspend+context+resume",
                       bareUs, "x<=1.2");
    hwbench::BenchLine("win: hitch report from full buffers, system symbols and export names", reportMs, "ms", "-", 0, "abs<=10");
    // The first report of a process also pays for the system's first look-ups (module names, unwind
    // tables) and reads the export tables of the modules it names; a game's first hitch report is such a one.
    hwbench::BenchLine("win: first hitch report of the process, reading export tables", firstReportMs, "ms", "-", 0,
                       "abs<=10");

    const size_t tracked = 4 * hw::kTrackedSampleCap * sizeof(hw::StackSample);
    const size_t perOther = hw::kOtherSampleCap * sizeof(hw::OtherStackSample);
    const size_t copyBuffer = hw::kStackCopyBytes;
    std::printf(
        "sampler memory: tracked samples %zu bytes (4 x 400 x %zu), per other thread %zu bytes (48 x %zu),"
        " stack copy buffer %zu bytes; with 32 other threads %zu bytes in all\n",
        tracked, sizeof(hw::StackSample), perOther, sizeof(hw::OtherStackSample), copyBuffer,
        tracked + 32 * perOther + copyBuffer);
    stop = true;
    WaitForSingleObject(t, 5000);
    MeasurePace(freq, 1000.0);
    return 0;
}
