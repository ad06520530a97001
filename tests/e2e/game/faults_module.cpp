// The stand-in game under faults and long runs:
//
//   --private-bytes-every S   print the process's private bytes every S seconds and at the end
//   --exiting-threads         threads that start, spin a few ms and exit, over and over
//   --many-threads N          N more threads in the process (idle, a few waking every millisecond)
//   --hold-log SHARE          before the mod loads, another process opens Hitchwarden.log for
//                             reading with share mode "rw" (readers and writers) or "r" (readers
//                             only) and holds it until the game ends
//   --hold-file NAME SHARE    the same for the file NAME of the game's folder (a spreadsheet
//                             showing frametimes.csv holds it with share "r")
//   --display-soak            eight threads query the display for the whole run while another
//                             changes the mode every 5 s
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game_module.h"

namespace {

struct FaultOptions {
    double privateBytesEvery = 0.0;
    bool exitingThreads = false;
    int manyThreads = 0;
    std::string holdLog;  // the share mode; empty: nothing held
    std::string holdName = "Hitchwarden.log";
    bool displaySoak = false;
};
FaultOptions opts;

std::atomic<bool> stop{false};
std::vector<HANDLE> threads;
std::atomic<long long> threadsExited{0};
std::atomic<long long> displayCalls{0};
std::atomic<long long> displayFailures{0};
std::atomic<int> modeChanges{0};
std::atomic<int> modeChangeFailures{0};
std::atomic<double> modeChangerSeconds{0.0};
HANDLE idleEvent = nullptr;
PROCESS_INFORMATION holder{};
HANDLE holderRelease = nullptr;
double startMs = 0.0, nextBytesMs = 0.0;

HANDLE Start(LPTHREAD_START_ROUTINE routine, void* param = nullptr) {
    HANDLE h = CreateThread(nullptr, 0, routine, param, 0, nullptr);
    if (h) threads.push_back(h);
    return h;
}

// Committed memory private to the process, counted region by region: Wine leaves the counters'
// PrivateUsage at 0, and the walk gives the same figure on Windows.
size_t PrivateBytes() {
    size_t total = 0;
    MEMORY_BASIC_INFORMATION info;
    for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;
         at = static_cast<const char*>(info.BaseAddress) + info.RegionSize)
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    return total;
}

__attribute__((noinline)) DWORD WINAPI ShortLivedMain(void*) {
    double until = game::NowMs() + 1.0 + (GetCurrentThreadId() % 4);
    volatile unsigned long long sink = 0;
    while (game::NowMs() < until) sink = sink + 1;
    threadsExited.fetch_add(1);
    return 0;
}

DWORD WINAPI SpawnerMain(void*) {
    while (!stop.load()) {
        HANDLE h = CreateThread(nullptr, 0, &ShortLivedMain, nullptr, 0, nullptr);
        if (!h) continue;
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    return 0;
}

DWORD WINAPI IdleMain(void* param) {
    // Every tenth thread wakes each millisecond, so the sampler finds some of them running.
    const bool waker = reinterpret_cast<uintptr_t>(param) % 10 == 0;
    while (WaitForSingleObject(idleEvent, waker ? 1 : INFINITE) == WAIT_TIMEOUT) {
    }
    return 0;
}

DEVMODEW FreshMode() {
    DEVMODEW m;
    std::memset(&m, 0, sizeof m);
    m.dmSize = sizeof m;
    return m;
}

DWORD WINAPI DisplayCallerMain(void*) {
    while (!stop.load()) {
        DEVMODEW m = FreshMode();
        if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &m)) displayFailures.fetch_add(1);
        displayCalls.fetch_add(1);
        for (DWORD n = 0; n < 4 && !stop.load(); ++n) {
            m = FreshMode();
            EnumDisplaySettingsW(nullptr, n, &m);
            displayCalls.fetch_add(1);
        }
        Sleep(1);
    }
    return 0;
}

DWORD WINAPI ModeChangerMain(void*) {
    DEVMODEW current = FreshMode(), other = FreshMode();
    EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current);
    bool haveOther = false;
    for (DWORD n = 0; !haveOther; ++n) {
        DEVMODEW m = FreshMode();
        if (!EnumDisplaySettingsW(nullptr, n, &m)) break;
        if (m.dmBitsPerPel == current.dmBitsPerPel &&
            (m.dmPelsWidth != current.dmPelsWidth || m.dmPelsHeight != current.dmPelsHeight)) {
            other = m;
            other.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
            haveOther = true;
        }
    }
    // A change every 5 s of the game's clock; the thread also reports how long it ran, so that the
    // count can be checked against its own time, whatever the machine's load did to the loop.
    const double changerStartMs = game::NowMs();
    double nextMs = changerStartMs + 5000.0;
    for (int i = 0; haveOther; ++i) {
        while (game::NowMs() < nextMs) {
            if (stop.load()) {
                ChangeDisplaySettingsW(nullptr, 0);
                modeChangerSeconds = (game::NowMs() - changerStartMs) / 1000.0;
                return 0;
            }
            Sleep(100);
        }
        nextMs += 5000.0;
        LONG r = ChangeDisplaySettingsW(i % 2 == 0 ? &other : nullptr, 0);
        (r == DISP_CHANGE_SUCCESSFUL ? modeChanges : modeChangeFailures).fetch_add(1);
    }
    return 0;
}

// The holder process: opens the file for reading as a viewer does, says so, and holds it.
[[noreturn]] void HoldAndExit(const std::string& share, const std::string& name) {
    DWORD mode = share == "rw" ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : FILE_SHARE_READ;
    const std::wstring wideName(name.begin(), name.end());
    HANDLE f = CreateFileW(wideName.c_str(), GENERIC_READ, mode, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"HitchwardenTestHolderReady");
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, L"HitchwardenTestHolderRelease");
    if (ready) SetEvent(ready);
    if (release) WaitForSingleObject(release, 600000);
    ExitProcess(f == INVALID_HANDLE_VALUE ? 2 : 0);
}

void StartHolder() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"HitchwardenTestHolderReady");
    holderRelease = CreateEventW(nullptr, TRUE, FALSE, L"HitchwardenTestHolderRelease");
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --hold-log-child " +
                       std::wstring(opts.holdLog.begin(), opts.holdLog.end()) + L" " +
                       std::wstring(opts.holdName.begin(), opts.holdName.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &holder)) {
        game::PrintLine("game: holder process failed to start (%lu)", GetLastError());
        return;
    }
    DWORD w = WaitForSingleObject(ready, 20000);
    game::PrintLine("game: another process holds %s for reading (share %s): %s", opts.holdName.c_str(),
                    opts.holdLog.c_str(), w == WAIT_OBJECT_0 ? "ready" : "not ready");
}

int ParseArg(const std::vector<std::string>& args, size_t i) {
    const std::string& a = args[i];
    const std::string next = i + 1 < args.size() ? args[i + 1] : "";
    if (a == "--hold-log-child") HoldAndExit(next, i + 2 < args.size() ? args[i + 2] : "Hitchwarden.log");
    if (a == "--private-bytes-every") return opts.privateBytesEvery = std::atof(next.c_str()), 2;
    if (a == "--many-threads") return opts.manyThreads = std::atoi(next.c_str()), 2;
    if (a == "--hold-log") return opts.holdLog = next, 2;
    if (a == "--hold-file" && i + 2 < args.size()) return opts.holdName = next, opts.holdLog = args[i + 2], 3;
    if (a == "--exiting-threads") return opts.exitingThreads = true, 1;
    if (a == "--display-soak") return opts.displaySoak = true, 1;
    return 0;
}

void BeforeModLoad() {
    if (!opts.holdLog.empty()) StartHolder();
    if (opts.manyThreads > 0) {
        idleEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        int started = 0;
        for (int t = 0; t < opts.manyThreads; ++t)
            if (Start(&IdleMain, reinterpret_cast<void*>(static_cast<uintptr_t>(t)))) ++started;
        game::PrintLine("game: %d more threads started", started);
    }
}

void BeforeLoop() {
    if (opts.exitingThreads) Start(&SpawnerMain);
    if (opts.displaySoak) {
        for (int t = 0; t < 8; ++t) Start(&DisplayCallerMain);
        Start(&ModeChangerMain);
    }
    startMs = nextBytesMs = game::NowMs();
}

void PerFrame(unsigned long long call) {
    if (opts.privateBytesEvery <= 0 || game::NowMs() < nextBytesMs) return;
    game::PrintLine("game: private bytes at %.0f s (tick %llu): %zu", (game::NowMs() - startMs) / 1000.0, call,
                    PrivateBytes());
    nextBytesMs += opts.privateBytesEvery * 1000.0;
}

void Report() {
    // While every thread still runs, as during the loop.
    if (opts.privateBytesEvery > 0) game::PrintLine("game: private bytes at the end: %zu", PrivateBytes());
    stop = true;
    if (idleEvent) SetEvent(idleEvent);
    for (HANDLE h : threads) {
        WaitForSingleObject(h, 10000);
        CloseHandle(h);
    }
    if (opts.exitingThreads) game::PrintLine("game: short-lived threads exited %lld", threadsExited.load());
    if (opts.manyThreads > 0) game::PrintLine("game: %zu threads joined", threads.size());
    if (opts.displaySoak)
        game::PrintLine("game: display soak calls %lld, failures %lld, mode changes %d, failed changes %d, "
                        "changer ran %.1f s",
                        displayCalls.load(), displayFailures.load(), modeChanges.load(), modeChangeFailures.load(),
                        modeChangerSeconds.load());
    if (holderRelease) {
        SetEvent(holderRelease);
        WaitForSingleObject(holder.hProcess, 10000);
        DWORD code = 1;
        GetExitCodeProcess(holder.hProcess, &code);
        game::PrintLine("game: holder process ended with %lu", code);
    }
}

const bool registered = game::RegisterModule({"faults", &ParseArg, &BeforeModLoad, &BeforeLoop, &PerFrame, &Report});

}  // namespace
