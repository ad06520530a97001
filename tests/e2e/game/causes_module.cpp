// Hitch causes made as an Unreal game makes them: the engine's named threads hand work to each
// other through events (as FEvent does), a lock (as FCriticalSection), a thread joined during the
// frame, a read on a loading thread, a graphics driver's DLL, and display calls. Each cause makes
// one frame about MS long and prints which thread held that frame and where, from the game's own
// record, so a scenario can hold the mod's verdict against it.
//
//   --cause NAME:F:MS[,...]  frame F made about MS long by cause NAME (below)
//   --load-threads N         N threads named "BusyWorker <n>" spin for the whole run (a loaded machine)
//
// Causes: spin (the game thread in its own function), clock and heap (in a function that reads the
// clock, or allocates and frees, in a loop), render (waiting for the render thread, busy), rhi (the
// render thread waiting for the RHI thread, busy in the driver), taskgraph (waiting for a task
// thread, busy), join (joining a thread started during the frame, busy), fileread (waiting for the
// loading thread, blocked reading a pipe that is fed slowly), lock (waiting on a critical section
// held by a busy worker), gpu (game waits for render, render for RHI, RHI on a timer in the driver),
// display (the game thread in setup-API and display-settings calls).
#include <windows.h>
#include <setupapi.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game_module.h"
#include "platform/proc_address_win.h"

namespace {

struct Cause {
    std::string name;
    unsigned long long frame;
    double ms;
};

struct CauseOptions {
    std::vector<Cause> causes;
    int busyThreads = 0;
};
CauseOptions opts;

volatile unsigned long long sink = 0;
std::atomic<bool> stopping{false};
std::vector<HANDLE> ownThreads;
std::vector<std::string> records;  // what held each cause's frame, as the game knows it

void Name(HANDLE thread, const wchar_t* name) {
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static auto set = hw::platform::ProcAddress<SetThreadDescriptionFn>(GetModuleHandleW(L"kernel32.dll"),
                                                                        "SetThreadDescription");
    if (set) set(thread, name);
}

HANDLE Start(LPTHREAD_START_ROUTINE routine, const wchar_t* name, void* param) {
    HANDLE h = CreateThread(nullptr, 0, routine, param, 0, nullptr);
    if (h) {
        Name(h, name);
        ownThreads.push_back(h);
    }
    return h;
}

// "module+0xoffset" of code, as the mod labels it.
std::string CodeLabel(const void* code, HMODULE module, const char* moduleName) {
    char text[128];
    std::snprintf(text, sizeof text, "%s+0x%llx", moduleName,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(code) -
                                                  reinterpret_cast<uintptr_t>(module)));
    return text;
}

std::string GameCode(const void* code, const char* function) {
    return CodeLabel(code, GetModuleHandleW(nullptr), "game.exe") + " (" + function + ")";
}

// Spins until the game's clock passes untilMs, reading it only every 20000 rounds: nearly all the
// time is in the caller's own code.
#define SPIN_UNTIL(untilMs)                                       \
    for (;;) {                                                    \
        for (int i = 0; i < 20000; ++i) sink = sink + 1;          \
        if (game::NowMs() >= (untilMs)) break;                    \
    }

// The functions that hold the frames. Each is its own function, never inlined, so that its start is
// what the game prints and what the mod should name.
__attribute__((noinline)) void CauseGameSpin(double untilMs) { SPIN_UNTIL(untilMs); }

__attribute__((noinline)) void CauseClockLoop(double untilMs) {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    const double ticksPerMs = static_cast<double>(f.QuadPart) / 1000.0;
    do {
        QueryPerformanceCounter(&c);
        sink = sink + static_cast<unsigned long long>(c.QuadPart & 1);
    } while (static_cast<double>(c.QuadPart) / ticksPerMs < untilMs);
}

__attribute__((noinline)) void CauseHeapLoop(double untilMs) {
    HANDLE heap = GetProcessHeap();
    for (unsigned round = 0;; ++round) {
        void* a = HeapAlloc(heap, 0, 64 + (round % 64) * 48);
        void* b = std::malloc(32 + (round % 32) * 96);
        if (a) static_cast<unsigned char*>(a)[0] = static_cast<unsigned char>(round);
        if (b) static_cast<unsigned char*>(b)[0] = static_cast<unsigned char>(round);
        std::free(b);
        if (a) HeapFree(heap, 0, a);
        if (round % 64 == 0 && game::NowMs() >= untilMs) return;
    }
}

__attribute__((noinline)) void CauseRenderWork(double untilMs) { SPIN_UNTIL(untilMs); }
__attribute__((noinline)) void CauseTaskWork(double untilMs) { SPIN_UNTIL(untilMs); }
__attribute__((noinline)) void CauseJoinedWork(double untilMs) { SPIN_UNTIL(untilMs); }
__attribute__((noinline)) void CauseLockedWork(double untilMs) { SPIN_UNTIL(untilMs); }
__attribute__((noinline)) void BusyLoadSpin() {
    while (!stopping.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 20000; ++i) sink = sink + 1;
    }
}

// The driver stand-in, loaded from the game's folder before the mod.
using DriverSubmitFn = void (*)(double);
using DriverWaitFn = unsigned long (*)(double);
HMODULE driver = nullptr;
DriverSubmitFn driverSubmit = nullptr;
DriverWaitFn driverWait = nullptr;

// setupapi, loaded before the mod so that no frame pays for the load.
using GetClassDevsW = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
using DestroyList = BOOL(WINAPI*)(HDEVINFO);
GetClassDevsW getClassDevs = nullptr;
DestroyList destroyList = nullptr;

__attribute__((noinline)) int CauseDisplayCalls(double untilMs) {
    static const GUID displayClass = {0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    int calls = 0;
    for (unsigned round = 0; game::NowMs() < untilMs; ++round) {
        // A device-class enumeration now and then (each can take tens of ms under Wine), the
        // current display mode in between.
        if (round % 4 == 0 && getClassDevs && destroyList) {
            HDEVINFO list = getClassDevs(&displayClass, nullptr, nullptr, DIGCF_PRESENT);
            if (list != INVALID_HANDLE_VALUE) destroyList(list);
        } else {
            DEVMODEW mode;
            std::memset(&mode, 0, sizeof mode);
            mode.dmSize = sizeof mode;
            EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode);
        }
        ++calls;
    }
    return calls;
}

// An engine thread that sleeps on its work event and runs the job it is handed, then signals done:
// the way the render thread, the RHI thread and the task threads take commands.
struct EngineThread {
    const wchar_t* name;
    HANDLE work = nullptr;
    HANDLE done = nullptr;
    void (*job)(double) = nullptr;
    double untilMs = 0.0;
};
EngineThread renderThread{L"RenderThread 1"};
EngineThread rhiThread{L"RHIThread"};
EngineThread taskThread{L"TaskGraphThreadNP 0"};
EngineThread foregroundWorker{L"Foreground Worker #0"};
EngineThread loadingThread{L"FAsyncLoadingThread"};
EngineThread* engineThreads[] = {&renderThread, &rhiThread, &taskThread, &foregroundWorker, &loadingThread};

DWORD WINAPI EngineThreadMain(void* param) {
    auto* t = static_cast<EngineThread*>(param);
    for (;;) {
        WaitForSingleObject(t->work, INFINITE);
        if (stopping.load()) return 0;
        if (t->job) t->job(t->untilMs);
        SetEvent(t->done);
    }
}

void Hand(EngineThread& t, void (*job)(double), double untilMs) {
    t.job = job;
    t.untilMs = untilMs;
    SetEvent(t.work);
}

// Hands the job over and waits for it to be done, as FEvent::Wait does.
__attribute__((noinline)) void RunAndWait(EngineThread& t, void (*job)(double), double untilMs) {
    Hand(t, job, untilMs);
    WaitForSingleObject(t.done, INFINITE);
}

__attribute__((noinline)) void RhiSubmit(double untilMs) {
    if (driverSubmit) driverSubmit(untilMs);
}
__attribute__((noinline)) void RhiWaitForGpu(double untilMs) {
    const double left = untilMs - game::NowMs();
    if (driverWait && left > 0) driverWait(left);
}
__attribute__((noinline)) void RenderSubmitToRhi(double untilMs) { RunAndWait(rhiThread, &RhiSubmit, untilMs); }
__attribute__((noinline)) void RenderWaitForRhiFence(double untilMs) {
    RunAndWait(rhiThread, &RhiWaitForGpu, untilMs);
}

// The lock, as FCriticalSection, and the event that says the worker holds it.
CRITICAL_SECTION sharedLock;
HANDLE lockTaken = nullptr;

__attribute__((noinline)) void HoldLockWhileBusy(double untilMs) {
    EnterCriticalSection(&sharedLock);
    SetEvent(lockTaken);
    CauseLockedWork(untilMs);
    LeaveCriticalSection(&sharedLock);
}

// The loading thread reads a package from a pipe that a feeder fills in four pieces spread over the
// frame, so the time goes into the read itself.
HANDLE pipeRead = nullptr;
HANDLE pipeWrite = nullptr;
constexpr DWORD kPieceBytes = 4096;
constexpr int kPieces = 4;
std::atomic<long long> bytesRead{0};

__attribute__((noinline)) void LoadPackage(double) {
    static char buffer[kPieceBytes * kPieces];
    DWORD have = 0;
    while (have < sizeof buffer) {
        DWORD got = 0;
        if (!ReadFile(pipeRead, buffer + have, sizeof buffer - have, &got, nullptr) || got == 0) break;
        have += got;
    }
    bytesRead += have;
}

struct FeedPlan {
    double startMs;
    double ms;
};

DWORD WINAPI FeederMain(void* param) {
    const FeedPlan plan = *static_cast<FeedPlan*>(param);
    delete static_cast<FeedPlan*>(param);
    static char piece[kPieceBytes];
    for (int i = 1; i <= kPieces; ++i) {
        const double at = plan.startMs + plan.ms * i / kPieces;
        const double left = at - game::NowMs();
        if (left > 0) Sleep(static_cast<DWORD>(left));
        DWORD written = 0;
        WriteFile(pipeWrite, piece, sizeof piece, &written, nullptr);
    }
    return 0;
}

DWORD WINAPI JoinedThreadMain(void* param) {
    CauseJoinedWork(*static_cast<double*>(param));
    return 0;
}

DWORD WINAPI BusyLoadMain(void*) {
    BusyLoadSpin();
    return 0;
}

int ParseArg(const std::vector<std::string>& args, size_t i) {
    const std::string& a = args[i];
    const std::string next = i + 1 < args.size() ? args[i + 1] : "";
    if (a == "--load-threads") {
        opts.busyThreads = std::atoi(next.c_str());
        return 2;
    }
    if (a != "--cause") return 0;
    size_t pos = 0;
    while (pos < next.size()) {
        size_t comma = next.find(',', pos);
        const std::string item = next.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const size_t c1 = item.find(':');
        const size_t c2 = c1 == std::string::npos ? c1 : item.find(':', c1 + 1);
        if (c2 != std::string::npos)
            opts.causes.push_back({item.substr(0, c1), std::strtoull(item.c_str() + c1 + 1, nullptr, 10),
                                   std::atof(item.c_str() + c2 + 1)});
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return 2;
}

bool Wants(const char* name) {
    for (const Cause& c : opts.causes)
        if (c.name == name) return true;
    return false;
}

void BeforeModLoad() {
    if (opts.causes.empty() && opts.busyThreads == 0) return;
    for (int i = 0; i < opts.busyThreads; ++i)
        Start(&BusyLoadMain, (L"BusyWorker " + std::to_wstring(i)).c_str(), nullptr);
    if (opts.causes.empty()) return;
    for (EngineThread* t : engineThreads) {
        t->work = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        t->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        Start(&EngineThreadMain, t->name, t);
    }
    // The rest of an engine's threads, waiting as they do between tasks.
    static HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < 4; ++i)
        Start([](void*) -> DWORD { return WaitForSingleObject(never, INFINITE); },
              (L"PoolThread " + std::to_wstring(i)).c_str(), nullptr);
    InitializeCriticalSection(&sharedLock);
    lockTaken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!CreatePipe(&pipeRead, &pipeWrite, nullptr, kPieceBytes * kPieces * 2))
        game::PrintLine("game: cause pipe failed (%lu)", GetLastError());
    if (Wants("rhi") || Wants("gpu")) {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring p = path;
        p = p.substr(0, p.find_last_of(L"\\/") + 1) + L"gpudriver_standin.dll";
        driver = LoadLibraryW(p.c_str());
        driverSubmit = hw::platform::ProcAddress<DriverSubmitFn>(driver, "DriverSubmitCommands");
        driverWait = hw::platform::ProcAddress<DriverWaitFn>(driver, "DriverWaitForGpu");
        if (!driverSubmit || !driverWait) game::PrintLine("game: cause driver stand-in missing (%lu)", GetLastError());
    }
    if (Wants("display")) {
        HMODULE setupapi = LoadLibraryW(L"setupapi.dll");
        getClassDevs = hw::platform::ProcAddress<GetClassDevsW>(setupapi, "SetupDiGetClassDevsW");
        destroyList = hw::platform::ProcAddress<DestroyList>(setupapi, "SetupDiDestroyDeviceInfoList");
        // The first enumeration of a process sets the setup API up; a game's start-up pays for it.
        CauseDisplayCalls(game::NowMs() + 1.0);
    }
    game::PrintLine("game: causes ready, %zu engine threads, %d busy threads", std::size(engineThreads),
                    opts.busyThreads);
}

std::string DriverCode(void* fn, const char* function) {
    return CodeLabel(reinterpret_cast<void*>(fn), driver, "gpudriver_standin.dll") + " (" + function + ")";
}

// Makes the cause's frame; returns which thread held it and where, as the game knows it.
std::string MakeCause(const Cause& c, double untilMs, double frameStartMs) {
    if (c.name == "spin") {
        CauseGameSpin(untilMs);
        return "\"game thread\" in " + GameCode(reinterpret_cast<void*>(&CauseGameSpin), "CauseGameSpin");
    }
    if (c.name == "clock") {
        CauseClockLoop(untilMs);
        return "\"game thread\" in " + GameCode(reinterpret_cast<void*>(&CauseClockLoop), "CauseClockLoop");
    }
    if (c.name == "heap") {
        CauseHeapLoop(untilMs);
        return "\"game thread\" in " + GameCode(reinterpret_cast<void*>(&CauseHeapLoop), "CauseHeapLoop");
    }
    if (c.name == "render") {
        RunAndWait(renderThread, &CauseRenderWork, untilMs);
        return "\"RenderThread 1\" in " + GameCode(reinterpret_cast<void*>(&CauseRenderWork), "CauseRenderWork");
    }
    if (c.name == "rhi") {
        RunAndWait(renderThread, &RenderSubmitToRhi, untilMs);
        return "\"RHIThread\" in " + DriverCode(reinterpret_cast<void*>(driverSubmit), "DriverSubmitCommands");
    }
    if (c.name == "taskgraph") {
        RunAndWait(taskThread, &CauseTaskWork, untilMs);
        return "\"TaskGraphThreadNP 0\" in " + GameCode(reinterpret_cast<void*>(&CauseTaskWork), "CauseTaskWork");
    }
    if (c.name == "join") {
        static double until;
        until = untilMs;
        HANDLE h = CreateThread(nullptr, 0, &JoinedThreadMain, &until, CREATE_SUSPENDED, nullptr);
        if (!h) return "\"nobody\" in (CreateThread failed)";
        Name(h, L"StartupWorker 1");
        ResumeThread(h);
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
        return "\"StartupWorker 1\" in " + GameCode(reinterpret_cast<void*>(&CauseJoinedWork), "CauseJoinedWork");
    }
    if (c.name == "fileread") {
        auto* plan = new FeedPlan{frameStartMs, c.ms};
        HANDLE feeder = CreateThread(nullptr, 0, &FeederMain, plan, 0, nullptr);
        if (!feeder) {  // nothing would ever fill the pipe
            delete plan;
            return "\"nobody\" in (CreateThread failed)";
        }
        RunAndWait(loadingThread, &LoadPackage, untilMs);
        // Joined after the run: the feeder stands in for a disk, which the game thread never waits for.
        ownThreads.push_back(feeder);
        return "\"FAsyncLoadingThread\" in file reads (ReadFile)";
    }
    if (c.name == "lock") {
        Hand(foregroundWorker, &HoldLockWhileBusy, untilMs);
        WaitForSingleObject(lockTaken, INFINITE);
        EnterCriticalSection(&sharedLock);
        LeaveCriticalSection(&sharedLock);
        WaitForSingleObject(foregroundWorker.done, INFINITE);
        return "\"Foreground Worker #0\" in " + GameCode(reinterpret_cast<void*>(&CauseLockedWork), "CauseLockedWork");
    }
    if (c.name == "gpu") {
        RunAndWait(renderThread, &RenderWaitForRhiFence, untilMs);
        return "\"RHIThread\" in a timer wait called from " +
               DriverCode(reinterpret_cast<void*>(driverWait), "DriverWaitForGpu");
    }
    if (c.name == "display") {
        const int calls = CauseDisplayCalls(untilMs);
        return "\"game thread\" in display calls (SetupDiGetClassDevsW, EnumDisplaySettingsW; " +
               std::to_string(calls) + " calls)";
    }
    return "\"nobody\" in (unknown cause " + c.name + ")";
}

void PerFrame(unsigned long long call) {
    for (const Cause& c : opts.causes) {
        if (c.frame != call || call == 0) continue;
        unsigned long long frame = 0;
        double startMs = 0.0;
        game::CurrentFrame(&frame, &startMs);
        const std::string held = MakeCause(c, startMs + c.ms, startMs);
        // Printed at the end: a write to a slow stdout pipe inside the frame would be part of it.
        char line[512];
        std::snprintf(line, sizeof line, "game: cause %s frame %llu of %.1f ms held by %s", c.name.c_str(), call,
                      game::NowMs() - startMs, held.c_str());
        records.push_back(line);
    }
}

void Report() {
    for (const std::string& r : records) game::PrintLine("%s", r.c_str());
    if (ownThreads.empty()) return;
    stopping = true;
    for (EngineThread* t : engineThreads)
        if (t->work) SetEvent(t->work);
    // The pool threads wait for good; the process ends them.
    game::PrintLine("game: causes done, %lld bytes read by the loading thread", bytesRead.load());
}

const bool registered =
    game::RegisterModule(game::GameModule{"causes", &ParseArg, &BeforeModLoad, nullptr, &PerFrame, &Report});

}  // namespace
