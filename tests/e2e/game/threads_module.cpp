// Threads of the stand-in game for the hitch sampler: the engine's named threads, a named busy
// worker, frames during which the game thread spins in one known function, and a stress mode in
// which threads keep taking the loader, unwind-table, heap and stream locks while they are sampled.
//
//   --engine-threads          "RenderThread 0" and "RHIThread" (idle), "BusyWorker" (spinning)
//   --hitch-spin F:MS[,...]   the frame of the F-th callback spins MS ms in HitchSpin
//   --all-frames-spin MS      every frame spins MS ms in HitchSpin
//   --stress-victims          the three engine threads and two more take locks in a loop
//   --loader-churn N          N threads load and free DLLs in a tight loop, each round through
//                             run-time code; the game thread's spins also run through that code, so
//                             every walk of their stacks looks up an address outside any module
//   --pool-threads N          N more threads that wait for the whole run, as an engine's pools do;
//                             every other one is named "PoolThread <n>"
//   --watchdog-seconds S      end the process if the loop has not ticked for S seconds (default 10)
//   --busy-threads N          N unnamed threads that spin for the whole run, as a game keeps every
//                             core busy (the load beside the game that timing scenarios need)
//   --join-spawned F:MS[,...] in the frame of the F-th callback the game thread starts a thread
//                             "SpawnedWorker" that spins MS ms in SpawnedWork, and joins it
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game_module.h"
#include "platform/proc_address_win.h"
#include "win/run_time_code_win.h"

namespace {

struct ThreadOptions {
    bool engineThreads = false;
    bool idleEngineThreadsOnly = false;
    bool stressVictims = false;
    int loaderChurnThreads = 0;
    int poolThreads = 0;
    int busyThreads = 0;
    std::map<unsigned long long, double> spinFrames;
    std::map<unsigned long long, double> joinFrames;
    double allFramesSpinMs = 0.0;
    double watchdogSeconds = 10.0;
};
ThreadOptions opts;

std::atomic<bool> stopThreads{false};
std::atomic<unsigned long long> framesSeen{0};
std::atomic<long long> busyIterations{0};
std::atomic<long long> victimRounds{0};
std::atomic<long long> churnRounds{0};
std::vector<HANDLE> threads;
HANDLE idleEvent = nullptr;
volatile unsigned long long spinSink = 0;

void Name(HANDLE thread, const wchar_t* name) {
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static auto set = hw::platform::ProcAddress<SetThreadDescriptionFn>(GetModuleHandleW(L"kernel32.dll"),
                                                                        "SetThreadDescription");
    if (set) set(thread, name);
}

uint64_t ImageOffset(const void* code) {
    return reinterpret_cast<uintptr_t>(code) - reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
}

// The game thread's long frame: nearly all of its time in this function's own code (the clock is
// read only every 20000 rounds), so that it tops the game thread's self list.
__attribute__((noinline)) void HitchSpin(double untilMs) {
    for (;;) {
        for (int i = 0; i < 20000; ++i) spinSink = spinSink + 1;
        if (game::NowMs() >= untilMs) return;
    }
}

__attribute__((noinline)) void BusyWorkerSpin() {
    while (!stopThreads.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 20000; ++i) spinSink = spinSink + 1;
        busyIterations.fetch_add(1, std::memory_order_relaxed);
    }
}

DWORD WINAPI BusyWorkerMain(void*) {
    BusyWorkerSpin();
    return 0;
}

DWORD WINAPI LoadMain(void*) {
    while (!stopThreads.load(std::memory_order_relaxed))
        for (int i = 0; i < 20000; ++i) spinSink = spinSink + 1;
    return 0;
}

// The work of a thread started during a frame, which the game thread joins.
__attribute__((noinline)) void SpawnedWork(double untilMs) {
    for (;;) {
        for (int i = 0; i < 20000; ++i) spinSink = spinSink + 1;
        if (game::NowMs() >= untilMs) return;
    }
}

DWORD WINAPI SpawnedMain(void* param) {
    SpawnedWork(*static_cast<double*>(param));
    return 0;
}

DWORD WINAPI IdleMain(void*) {
    WaitForSingleObject(idleEvent, INFINITE);
    return 0;
}

// Code made at run time (see run_time_code_win.h): unwinding through it goes through the system's
// table of registered code, whose lock the victims also take when they add and delete their own tables.
hw::testwin::ThunkFn jitThunk = nullptr;
uint64_t jitThunkAddress = 0;

void MakeJitThunk() {
    jitThunk = hw::testwin::MakeRunTimeThunk();
    jitThunkAddress = reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(jitThunk));
}

struct VictimState {
    int index;
    unsigned char* code;
    RUNTIME_FUNCTION table[1];
    std::FILE* sinkFile;
    long long round;
};

// One round of lock-taking work: a module loaded and freed (loader lock), a function table added
// and removed (the registered-code table's lock), heap traffic, and a line formatted into a stream.
void VictimRound(void* param) {
    auto* v = static_cast<VictimState*>(param);
    const wchar_t* modules[2] = {L"msimg32.dll", L"version.dll"};
    HMODULE m = LoadLibraryW(modules[v->round % 2]);
    if (v->code && RtlAddFunctionTable(v->table, 1, reinterpret_cast<uintptr_t>(v->code)))
        RtlDeleteFunctionTable(v->table);
    std::vector<std::string> junk;
    for (int i = 0; i < 16; ++i) junk.emplace_back(static_cast<size_t>(64 + i * 32), 'x');
    if (v->sinkFile) std::fprintf(v->sinkFile, "victim %d round %lld %zu\n", v->index, v->round, junk.size());
    if (m) FreeLibrary(m);
    ++v->round;
}

DWORD WINAPI VictimMain(void* param) {
    VictimState v{
        static_cast<int>(reinterpret_cast<uintptr_t>(param)), nullptr, {{0x100, 0x180, 0x800}}, nullptr, 0};
    v.code =
        static_cast<unsigned char*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    v.sinkFile = std::fopen("NUL", "w");
    while (!stopThreads.load(std::memory_order_relaxed)) {
        // Through the run-time code, so that it stands on the stack of every round.
        if (jitThunk)
            jitThunk(&VictimRound, &v);
        else
            VictimRound(&v);
        victimRounds.fetch_add(1, std::memory_order_relaxed);
    }
    if (v.sinkFile) std::fclose(v.sinkFile);
    return 0;
}

// Wine's RtlLookupFunctionEntry walks the loader's module list without the loader lock, so a lookup
// racing a DLL load or unload on another thread can fault; a careful caller holds the lock around it.
// Windows' lookup needs no such help, and its ntdll has no wine_get_version.
void LookUpUnderLoaderLock(uint64_t address) {
    using LockFn = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
    using UnlockFn = LONG(NTAPI*)(ULONG, ULONG_PTR);
    static HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    static const bool wine = GetProcAddress(ntdll, "wine_get_version") != nullptr;
    static auto lock = hw::platform::ProcAddress<LockFn>(ntdll, "LdrLockLoaderLock");
    static auto unlock = hw::platform::ProcAddress<UnlockFn>(ntdll, "LdrUnlockLoaderLock");
    ULONG_PTR cookie = 0;
    const bool held = wine && lock && unlock && lock(0, nullptr, &cookie) >= 0;
    DWORD64 imageBase = 0;
    RtlLookupFunctionEntry(address, &imageBase, nullptr);
    if (held) unlock(0, cookie);
}

void ChurnRound(void*) {
    hw::testwin::LoadAndFreeDllsOnce();
}

DWORD WINAPI ChurnMain(void*) {
    while (!stopThreads.load(std::memory_order_relaxed)) {
        if (jitThunk)
            jitThunk(&ChurnRound, nullptr);
        else
            ChurnRound(nullptr);
        churnRounds.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

struct SpinUntil {
    double untilMs;
};

void HitchSpinThunked(void* param) {
    HitchSpin(static_cast<SpinUntil*>(param)->untilMs);
}

// The game thread's spin, through the run-time code where there is some.
void Spin(double untilMs) {
    SpinUntil until{untilMs};
    if (jitThunk)
        jitThunk(&HitchSpinThunked, &until);
    else
        HitchSpin(untilMs);
}

HANDLE Start(LPTHREAD_START_ROUTINE routine, const wchar_t* name, void* param = nullptr) {
    HANDLE h = CreateThread(nullptr, 0, routine, param, 0, nullptr);
    if (h && name) Name(h, name);
    if (h) threads.push_back(h);
    return h;
}

// Written with WriteFile so that it works even if a stopped thread held the C runtime's locks.
void RawLine(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
              nullptr);
}

DWORD WINAPI WatchdogMain(void*) {
    unsigned long long last = framesSeen.load();
    double lastChange = game::NowMs();
    for (;;) {
        Sleep(200);
        unsigned long long now = framesSeen.load();
        if (now != last) {
            last = now;
            lastChange = game::NowMs();
        } else if (game::NowMs() - lastChange > opts.watchdogSeconds * 1000.0) {
            RawLine("game: watchdog: the frame loop stopped ticking\n");
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
}

void ParseFrames(const std::string& list) {
    for (const auto& [frame, ms] : game::ParseFrameList(list)) opts.spinFrames[frame] = ms;
}

int ParseArg(const std::vector<std::string>& args, size_t i) {
    const std::string& a = args[i];
    const std::string next = i + 1 < args.size() ? args[i + 1] : "";
    if (a == "--engine-threads") {
        opts.engineThreads = true;
        return 1;
    }
    if (a == "--idle-engine-threads") {  // the named engine threads without the busy worker
        opts.engineThreads = opts.idleEngineThreadsOnly = true;
        return 1;
    }
    if (a == "--stress-victims") {
        opts.stressVictims = true;
        return 1;
    }
    if (a == "--pool-threads") {
        opts.poolThreads = std::atoi(next.c_str());
        return 2;
    }
    if (a == "--loader-churn") {
        opts.loaderChurnThreads = std::atoi(next.c_str());
        return 2;
    }
    if (a == "--hitch-spin") {
        ParseFrames(next);
        return 2;
    }
    if (a == "--busy-threads") {
        opts.busyThreads = std::atoi(next.c_str());
        return 2;
    }
    if (a == "--join-spawned") {
        for (const auto& [frame, ms] : game::ParseFrameList(next)) opts.joinFrames[frame] = ms;
        return 2;
    }
    if (a == "--all-frames-spin") {
        opts.allFramesSpinMs = std::atof(next.c_str());
        return 2;
    }
    if (a == "--watchdog-seconds") {
        opts.watchdogSeconds = std::atof(next.c_str());
        return 2;
    }
    return 0;
}

bool Active() {
    return opts.engineThreads || opts.stressVictims || opts.loaderChurnThreads > 0 || !opts.spinFrames.empty() ||
           opts.allFramesSpinMs > 0 || opts.poolThreads > 0 || opts.busyThreads > 0 || !opts.joinFrames.empty();
}

void BeforeModLoad() {
    if (!Active()) return;
    game::PrintLine(
        "game: hitch spin at game.exe+0x%llx, busy worker at game.exe+0x%llx, spawned work at game.exe+0x%llx",
        static_cast<unsigned long long>(ImageOffset(reinterpret_cast<const void*>(&HitchSpin))),
        static_cast<unsigned long long>(ImageOffset(reinterpret_cast<const void*>(&BusyWorkerSpin))),
        static_cast<unsigned long long>(ImageOffset(reinterpret_cast<const void*>(&SpawnedWork))));
    idleEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (opts.stressVictims) {
        MakeJitThunk();
        Start(&VictimMain, L"RenderThread 0", reinterpret_cast<void*>(0));
        Start(&VictimMain, L"RHIThread", reinterpret_cast<void*>(1));
        Start(&VictimMain, L"RHISubmissionThread", reinterpret_cast<void*>(2));
        Start(&VictimMain, L"Victim 3", reinterpret_cast<void*>(3));
        Start(&VictimMain, nullptr, reinterpret_cast<void*>(4));
    } else if (opts.loaderChurnThreads > 0) {
        MakeJitThunk();
        for (int i = 0; i < opts.loaderChurnThreads; ++i) Start(&ChurnMain, L"LoaderChurn");
    } else if (opts.engineThreads) {
        Start(&IdleMain, L"RenderThread 0");
        Start(&IdleMain, L"RHIThread");
        if (!opts.idleEngineThreadsOnly) Start(&BusyWorkerMain, L"BusyWorker");
    }
    for (int i = 0; i < opts.poolThreads; ++i) {
        const std::wstring name = L"PoolThread " + std::to_wstring(i / 2);
        Start(&IdleMain, i % 2 == 0 ? name.c_str() : nullptr);
    }
    if (opts.poolThreads > 0) game::PrintLine("game: %d pool threads started", opts.poolThreads);
    for (int i = 0; i < opts.busyThreads; ++i) Start(&LoadMain, nullptr);
    if (opts.busyThreads > 0) game::PrintLine("game: %d busy threads started", opts.busyThreads);
}

void BeforeLoop() {
    if (!Active()) return;
    HANDLE h = CreateThread(nullptr, 0, &WatchdogMain, nullptr, 0, nullptr);
    if (h) CloseHandle(h);
}

void PerFrame(unsigned long long call) {
    if (!Active()) return;
    framesSeen.fetch_add(1, std::memory_order_relaxed);
    if (opts.stressVictims && jitThunkAddress) {
        // The game thread needs the registered-code table too: if a thread held stopped kept its
        // lock, the frame loop would stop here and the watchdog would end the run.
        LookUpUnderLoaderLock(jitThunkAddress + 8);
    }
    auto joined = opts.joinFrames.find(call);
    if (joined != opts.joinFrames.end()) {
        double until = game::NowMs() + joined->second;
        HANDLE h = CreateThread(nullptr, 0, &SpawnedMain, &until, 0, nullptr);
        if (h) {
            Name(h, L"SpawnedWorker");
            WaitForSingleObject(h, INFINITE);
            CloseHandle(h);
        }
        game::PrintLine("game: joined a spawned worker in frame %llu after %.1f ms", call, joined->second);
        opts.joinFrames.erase(joined);
    }
    auto it = opts.spinFrames.find(call);
    if (it != opts.spinFrames.end()) {
        Spin(game::NowMs() + it->second);
        game::PrintLine("game: hitch spin frame %llu of %.1f ms", call, it->second);
        opts.spinFrames.erase(it);
    } else if (opts.allFramesSpinMs > 0 && call > 0) {
        Spin(game::NowMs() + opts.allFramesSpinMs);
    }
}

void Report() {
    if (!Active()) return;
    stopThreads = true;
    if (idleEvent) SetEvent(idleEvent);
    for (HANDLE h : threads) {
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
    game::PrintLine("game: frames %llu, busy worker rounds %lld, victim rounds %lld, churn rounds %lld",
                    framesSeen.load(), busyIterations.load(), victimRounds.load(), churnRounds.load());
}

const bool registered = game::RegisterModule(
    game::GameModule{"threads", &ParseArg, &BeforeModLoad, &BeforeLoop, &PerFrame, &Report});

}  // namespace
