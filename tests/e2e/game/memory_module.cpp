// The game's own private bytes (committed memory no other process shares), printed at the end
// when asked with --memory-report, so that a run with the mod and one without can be compared.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "game_module.h"
#include "platform/proc_address_win.h"

namespace {

bool reportOn = false;

int ParseArg(const std::vector<std::string>& args, size_t index) {
    if (args[index] == "--memory-report") return reportOn = true, 1;
    return 0;
}

// Committed private memory, summed over the address space: what Windows counts as private bytes
// (Wine leaves the PrivateUsage counter at zero).
unsigned long long CommittedPrivateBytes() {
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION info;
    const char* at = nullptr;
    while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return total;
}

int OwnThreadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snapshot);
    return n;
}

DWORD WINAPI ParkedThread(LPVOID event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

// What the system commits for one more thread made the way the mod makes its own (default stack
// size, started at once, then waiting): stack, thread block and the system's per-thread regions.
long long CommittedPerThread() {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!release) return -1;
    HANDLE threads[4] = {};
    const unsigned long long before = CommittedPrivateBytes();
    int made = 0;
    for (HANDLE& h : threads)
        if ((h = CreateThread(nullptr, 0, &ParkedThread, release, 0, nullptr)) != nullptr) ++made;
    Sleep(100);  // every thread has started and is waiting
    const unsigned long long after = CommittedPrivateBytes();
    SetEvent(release);
    for (HANDLE h : threads)
        if (h) {
            WaitForSingleObject(h, 5000);
            CloseHandle(h);
        }
    CloseHandle(release);
    return made ? static_cast<long long>(after - before) / made : -1;
}

void Report() {
    if (!reportOn) return;
    const int threads = OwnThreadCount();
    // Resolved at run time: kernel32 has it as K32GetProcessMemoryInfo, without linking psapi.
    using Fn = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
    auto get = hw::platform::ProcAddress<Fn>(GetModuleHandleW(L"kernel32.dll"), "K32GetProcessMemoryInfo");
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!get || !get(GetCurrentProcess(), reinterpret_cast<PPROCESS_MEMORY_COUNTERS>(&counters), sizeof counters))
        counters = {};
    game::PrintLine("game: private bytes %llu (PrivateUsage counter %llu), working set %llu",
                    CommittedPrivateBytes(), static_cast<unsigned long long>(counters.PrivateUsage),
                    static_cast<unsigned long long>(counters.WorkingSetSize));
    game::PrintLine("game: threads %d, committed per added thread %lld", threads, CommittedPerThread());
}

const bool registered = game::RegisterModule({"memory", &ParseArg, nullptr, nullptr, nullptr, &Report});

}  // namespace
