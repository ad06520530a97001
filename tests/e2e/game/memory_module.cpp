// The game's own private bytes (committed memory no other process shares), printed at the end
// when asked with --memory-report, so that a run with the mod and one without can be compared.
#include <windows.h>
#include <psapi.h>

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

void Report() {
    if (!reportOn) return;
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
}

const bool registered = game::RegisterModule({"memory", &ParseArg, nullptr, nullptr, nullptr, &Report});

}  // namespace
