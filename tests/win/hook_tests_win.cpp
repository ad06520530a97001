// The hook engine in a real process under Wine: real user32 and setupapi functions, functions with
// awkward first instructions written here in assembly, and other threads calling a target while it
// is being enabled. Prints one "PASS name" or "FAIL name: why" per check, then a summary line;
// tests/e2e/hook_e2e.cpp runs it and reads that output.
#include <windows.h>
// after windows.h, which it needs
#include <setupapi.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hook/MinHook.h"
#include "hook/hook_memory.h"
#include "hook/trampoline.h"
#include "platform/proc_address_win.h"

extern "C" {
int64_t hwt_value = 1000;
// mov rax,[rip+hwt_value]; add rax,rcx; ret                       -> 1000 + x
int64_t hwt_rip_load(int64_t x);
// test ecx,ecx; je (short) ; lea eax,[rcx+rcx]; ret; mov eax,-1; ret  -> x ? 2x : -1
int64_t hwt_short_jcc(int64_t x);
// call hwt_add7 (first instruction); add eax,eax; ret               -> 2(x+7)
int64_t hwt_call_first(int64_t x);
// lea eax,[rcx+1]; ret; then int3 padding: 4 bytes, shorter than the patch  -> x+1
int64_t hwt_tiny(int64_t x);
// mov eax,ecx; L: add eax,1 (x5); cmp eax,100; jl L; ret: the jl at offset 20 lands inside
// either patch (an 11-byte loop would fit whole in the 14-byte one and be taken over)
int64_t hwt_back_jump(int64_t x);
// L: cmp byte [rcx],0; je L; mov eax,7; ret: spins inside its first 5 bytes until *flag != 0
int64_t hwt_park(volatile char* flag);
// Nine copies of: nop x4; lea eax,[rcx+1]; ret, for threads calling while the hook goes in.
int64_t hwt_hot0(int64_t x);
int64_t hwt_hot1(int64_t x);
int64_t hwt_hot2(int64_t x);
int64_t hwt_hot3(int64_t x);
int64_t hwt_hot4(int64_t x);
int64_t hwt_hot5(int64_t x);
int64_t hwt_hot6(int64_t x);
int64_t hwt_hot7(int64_t x);
int64_t hwt_hot8(int64_t x);
// mov eax,ecx; L: add eax,1 (at +2, inside the 5-byte patch); 100 x add eax,0; cmp eax,100; jl L
// (at +308, past the 256 bytes read ahead); ret. With an unwind entry, so its end is known.
int64_t hwt_long_loop(int64_t x);
}

// Each function starts 16-byte aligned after int3 padding, as compilers lay them out.
asm(R"(
    .text
    .p2align 4, 0xcc
    .globl hwt_rip_load
hwt_rip_load:
    movq hwt_value(%rip), %rax
    addq %rcx, %rax
    ret

    .p2align 4, 0xcc
    .globl hwt_short_jcc
hwt_short_jcc:
    testl %ecx, %ecx
    je 1f
    leal (%rcx,%rcx), %eax
    ret
1:  movl $-1, %eax
    ret

    .p2align 4, 0xcc
hwt_add7:
    leal 7(%rcx), %eax
    ret

    .p2align 4, 0xcc
    .globl hwt_call_first
hwt_call_first:
    call hwt_add7
    addl %eax, %eax
    ret

    .p2align 4, 0xcc
    .globl hwt_tiny
hwt_tiny:
    leal 1(%rcx), %eax
    ret
    .fill 12, 1, 0xcc

    .p2align 4, 0xcc
    .globl hwt_back_jump
hwt_back_jump:
    movl %ecx, %eax
1:  addl $1, %eax
    addl $1, %eax
    addl $1, %eax
    addl $1, %eax
    addl $1, %eax
    cmpl $100, %eax
    jl 1b
    ret

    .p2align 4, 0xcc
    .globl hwt_park
hwt_park:
1:  cmpb $0, (%rcx)
    je 1b
    movl $7, %eax
    ret

    .p2align 4, 0xcc
    .globl hwt_long_loop
    .def hwt_long_loop; .scl 2; .type 32; .endef
    .seh_proc hwt_long_loop
hwt_long_loop:
    .seh_endprologue
    movl %ecx, %eax
1:  addl $1, %eax
    .rept 100
    addl $0, %eax
    .endr
    cmpl $100, %eax
    jl 1b
    ret
    .seh_endproc

    .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8
    .p2align 4, 0xcc
    .globl hwt_hot\n
hwt_hot\n:
    nop
    nop
    nop
    nop
    leal 1(%rcx), %eax
    ret
    .endr
    .p2align 4, 0xcc
)");

namespace {

constexpr int64_t kMarker = 1000000;  // the detours add this to what the original returns
int gPassed = 0;
int gFailed = 0;

void Check(bool ok, const char* name, const char* fmt = "", long long a = 0, long long b = 0) {
    if (ok) {
        ++gPassed;
        std::printf("PASS %s\n", name);
    } else {
        ++gFailed;
        std::printf("FAIL %s: ", name);
        std::printf(fmt, a, b);
        std::printf("\n");
    }
    std::fflush(stdout);
}

void CheckStatus(MH_STATUS got, MH_STATUS want, const char* name) {
    if (got == want) {
        Check(true, name);
    } else {
        ++gFailed;
        std::printf("FAIL %s: %s, expected %s\n", name, MH_StatusToString(got), MH_StatusToString(want));
        std::fflush(stdout);
    }
}

// One detour per slot: counts its calls and adds the marker to what the original returns.
using IntFn = int64_t (*)(int64_t);
template <int Slot>
struct Detour {
    static inline IntFn original = nullptr;
    static inline std::atomic<long> calls{0};
    static int64_t Call(int64_t x) {
        calls.fetch_add(1, std::memory_order_relaxed);
        return original(x) + kMarker;
    }
};

template <int Slot>
void HookAndCompare(const char* name, IntFn target, const int64_t (&inputs)[3]) {
    int64_t before[3];
    for (int i = 0; i < 3; ++i) before[i] = target(inputs[i]);
    char label[128];
    std::snprintf(label, sizeof label, "%s: create", name);
    CheckStatus(MH_CreateHook(reinterpret_cast<void*>(target), reinterpret_cast<void*>(&Detour<Slot>::Call),
                              reinterpret_cast<void**>(&Detour<Slot>::original)),
                MH_OK, label);
    if (!Detour<Slot>::original) return;
    bool disabledSame = true;
    for (int i = 0; i < 3; ++i) disabledSame &= target(inputs[i]) == before[i];
    std::snprintf(label, sizeof label, "%s: starts disabled", name);
    Check(disabledSame && Detour<Slot>::calls == 0, label);
    std::snprintf(label, sizeof label, "%s: enable", name);
    CheckStatus(MH_EnableHook(reinterpret_cast<void*>(target)), MH_OK, label);
    for (int i = 0; i < 3; ++i) {
        std::snprintf(label, sizeof label, "%s(%lld) through the detour", name,
                      static_cast<long long>(inputs[i]));
        Check(target(inputs[i]) == before[i] + kMarker, label, "got %lld, expected %lld", target(inputs[i]),
              before[i] + kMarker);
        std::snprintf(label, sizeof label, "%s(%lld) through the trampoline", name,
                      static_cast<long long>(inputs[i]));
        Check(Detour<Slot>::original(inputs[i]) == before[i], label, "got %lld, expected %lld",
              Detour<Slot>::original(inputs[i]), before[i]);
    }
    std::snprintf(label, sizeof label, "%s: enable again", name);
    CheckStatus(MH_EnableHook(reinterpret_cast<void*>(target)), MH_ERROR_ENABLED, label);
    std::snprintf(label, sizeof label, "%s: create again", name);
    void* ignored = nullptr;
    CheckStatus(MH_CreateHook(reinterpret_cast<void*>(target), reinterpret_cast<void*>(&Detour<Slot>::Call),
                              &ignored),
                MH_ERROR_ALREADY_CREATED, label);
}

void StatusesAndErrors() {
    const struct {
        MH_STATUS status;
        const char* text;
    } names[] = {
        {MH_UNKNOWN, "MH_UNKNOWN"},
        {MH_OK, "MH_OK"},
        {MH_ERROR_ALREADY_INITIALIZED, "MH_ERROR_ALREADY_INITIALIZED"},
        {MH_ERROR_NOT_INITIALIZED, "MH_ERROR_NOT_INITIALIZED"},
        {MH_ERROR_ALREADY_CREATED, "MH_ERROR_ALREADY_CREATED"},
        {MH_ERROR_NOT_CREATED, "MH_ERROR_NOT_CREATED"},
        {MH_ERROR_ENABLED, "MH_ERROR_ENABLED"},
        {MH_ERROR_DISABLED, "MH_ERROR_DISABLED"},
        {MH_ERROR_NOT_EXECUTABLE, "MH_ERROR_NOT_EXECUTABLE"},
        {MH_ERROR_UNSUPPORTED_FUNCTION, "MH_ERROR_UNSUPPORTED_FUNCTION"},
        {MH_ERROR_MEMORY_ALLOC, "MH_ERROR_MEMORY_ALLOC"},
        {MH_ERROR_MEMORY_PROTECT, "MH_ERROR_MEMORY_PROTECT"},
        {MH_ERROR_MODULE_NOT_FOUND, "MH_ERROR_MODULE_NOT_FOUND"},
        {MH_ERROR_FUNCTION_NOT_FOUND, "MH_ERROR_FUNCTION_NOT_FOUND"},
        {MH_ERROR_TOO_MANY_HOOKS, "MH_ERROR_TOO_MANY_HOOKS"},
        {MH_ERROR_BRANCH_INTO_PATCH, "MH_ERROR_BRANCH_INTO_PATCH"},
        {MH_ERROR_FREEZE_FAILED, "MH_ERROR_FREEZE_FAILED"},
    };
    bool allNamed = true;
    for (const auto& n : names) allNamed &= std::strcmp(MH_StatusToString(n.status), n.text) == 0;
    Check(allNamed, "each status's text is its name");

    void* original = nullptr;
    CheckStatus(MH_CreateHook(reinterpret_cast<void*>(&hwt_tiny), reinterpret_cast<void*>(&Detour<0>::Call),
                              &original),
                MH_ERROR_NOT_INITIALIZED, "create before initialize");
    CheckStatus(MH_Initialize(), MH_OK, "initialize");
    CheckStatus(MH_Initialize(), MH_ERROR_ALREADY_INITIALIZED, "initialize twice");
    CheckStatus(MH_CreateHook(&hwt_value, reinterpret_cast<void*>(&Detour<0>::Call), &original),
                MH_ERROR_NOT_EXECUTABLE, "create on data");
    CheckStatus(MH_CreateHook(nullptr, reinterpret_cast<void*>(&Detour<0>::Call), &original),
                MH_ERROR_NOT_EXECUTABLE, "create on null");
    CheckStatus(MH_CreateHook(reinterpret_cast<void*>(&hwt_tiny), &hwt_value, &original),
                MH_ERROR_NOT_EXECUTABLE, "create with a data detour");
    CheckStatus(MH_EnableHook(reinterpret_cast<void*>(&hwt_rip_load)), MH_ERROR_NOT_CREATED,
                "enable before create");
}

void AwkwardStarts() {
    HookAndCompare<1>("rip-relative load", &hwt_rip_load, {0, 5, -2000});
    HookAndCompare<2>("short jcc", &hwt_short_jcc, {0, 3, -4});
    HookAndCompare<3>("call first", &hwt_call_first, {0, 1, 100});
    HookAndCompare<4>("shorter than the patch", &hwt_tiny, {0, 41, -1});

    void* original = nullptr;
    CheckStatus(MH_CreateHook(reinterpret_cast<void*>(&hwt_back_jump),
                              reinterpret_cast<void*>(&Detour<5>::Call), &original),
                MH_ERROR_BRANCH_INTO_PATCH, "jump back into the patch refused");
    Check(hwt_back_jump(5) == 100, "refused function untouched", "got %lld", hwt_back_jump(5));
    // The back-edge lies past the bytes read ahead; the function's unwind entry gives its end.
    CheckStatus(MH_CreateHook(reinterpret_cast<void*>(&hwt_long_loop),
                              reinterpret_cast<void*>(&Detour<5>::Call), &original),
                MH_ERROR_BRANCH_INTO_PATCH, "jump back into the patch from past 256 bytes refused");
    Check(hwt_long_loop(5) == 100, "long refused function untouched", "got %lld", hwt_long_loop(5));
}

// Two hooks enabled in one round, the second one's patch crossing into the next page: afterwards
// each page has the protection it had before (a crossing patch once saved the first page's state,
// already made writable by the first hook, and put it back on both).
void PatchAcrossAPage() {
    auto* base =
        static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base) {
        Check(false, "page-crossing patch: memory");
        return;
    }
    std::memset(base, 0xCC, 2 * 4096);
    // lea rax,[rcx+1]; ret at +0x100 (first page) and lea rax,[rcx+2]; ret at +0xFFE (crossing).
    const uint8_t first[] = {0x48, 0x8D, 0x41, 0x01, 0xC3};
    const uint8_t crossing[] = {0x48, 0x8D, 0x41, 0x02, 0xC3};
    std::memcpy(base + 0x100, first, sizeof first);
    std::memcpy(base + 0xFFE, crossing, sizeof crossing);
    DWORD old;
    VirtualProtect(base, 2 * 4096, PAGE_EXECUTE_READ, &old);
    FlushInstructionCache(GetCurrentProcess(), base, 2 * 4096);
    auto protection = [](const void* at) {
        MEMORY_BASIC_INFORMATION info{};
        VirtualQuery(at, &info, sizeof info);
        return static_cast<long long>(info.Protect);
    };
    const long long before0 = protection(base), before1 = protection(base + 4096);
    auto* a = reinterpret_cast<IntFn>(reinterpret_cast<void*>(base + 0x100));
    auto* b = reinterpret_cast<IntFn>(reinterpret_cast<void*>(base + 0xFFE));
    CheckStatus(MH_CreateHook(reinterpret_cast<void*>(a), reinterpret_cast<void*>(&Detour<6>::Call),
                              reinterpret_cast<void**>(&Detour<6>::original)),
                MH_OK, "page-crossing patch: create on the first page");
    CheckStatus(MH_CreateHook(reinterpret_cast<void*>(b), reinterpret_cast<void*>(&Detour<7>::Call),
                              reinterpret_cast<void**>(&Detour<7>::original)),
                MH_OK, "page-crossing patch: create across the pages");
    CheckStatus(MH_EnableHook(nullptr), MH_OK, "page-crossing patch: both enabled in one round");
    Check(a(1) == 2 + kMarker && b(1) == 3 + kMarker, "page-crossing patch: both reach their detours");
    Check(protection(base) == before0, "page-crossing patch: first page's protection as before",
          "0x%llx, before 0x%llx", protection(base), before0);
    Check(protection(base + 4096) == before1, "page-crossing patch: second page's protection as before",
          "0x%llx, before 0x%llx", protection(base + 4096), before1);
}

// The table of hooks is fixed (256); the one past it is refused with its own status.
void TableFull() {
    uint8_t* base = reinterpret_cast<uint8_t*>(LoadLibraryW(L"kernelbase.dll"));
    auto* nt =
        reinterpret_cast<IMAGE_NT_HEADERS64*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto* exports = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    auto* rvas = reinterpret_cast<DWORD*>(base + exports->AddressOfFunctions);
    long created = 0, full = 0, other = 0;
    for (DWORD i = 0; i < exports->NumberOfFunctions && full < 3; ++i) {
        const DWORD rva = rvas[i];
        if (!rva || (rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size)) continue;
        void* original = nullptr;
        const MH_STATUS st = MH_CreateHook(base + rva, reinterpret_cast<void*>(&Detour<8>::Call), &original);
        if (st == MH_OK) {
            ++created;
        } else if (st == MH_ERROR_TOO_MANY_HOOKS) {
            ++full;
        } else if (full) {
            ++other;  // once full, every further hook is refused as full
        }
    }
    Check(full == 3 && other == 0 && created > 100, "table full: refused as MH_ERROR_TOO_MANY_HOOKS",
          "%lld created before it was full, %lld other refusals after", created, other);
}

// Every exported function of the system DLLs a mod hooks: the trampoline builds (dry run, nothing
// patched, each function swept to its end) for nearly all, and refusals are statuses, never crashes.
void ExportSweep() {
    for (const wchar_t* name : {L"user32.dll", L"setupapi.dll", L"kernelbase.dll", L"gdi32.dll"}) {
        uint8_t* base = reinterpret_cast<uint8_t*>(LoadLibraryW(name));
        if (!base) continue;
        auto* nt =
            reinterpret_cast<IMAGE_NT_HEADERS64*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        auto* exports = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
        auto* rvas = reinterpret_cast<DWORD*>(base + exports->AddressOfFunctions);
        long built = 0, refused = 0;
        for (DWORD i = 0; i < exports->NumberOfFunctions; ++i) {
            const DWORD rva = rvas[i];
            if (!rva || (rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size))
                continue;  // forwarder
            uint8_t* fn = base + rva;
            MEMORY_BASIC_INFORMATION info;
            VirtualQuery(fn, &info, sizeof info);
            if (!(info.Protect & (PAGE_EXECUTE_READ | PAGE_EXECUTE | PAGE_EXECUTE_READWRITE)))
                continue;  // data
            std::size_t readable = static_cast<uint8_t*>(info.BaseAddress) + info.RegionSize - fn;
            const uint64_t at = reinterpret_cast<uint64_t>(fn);
            // As the engine reads it: to the function's end by its unwind entry, else 256 bytes.
            DWORD64 imageBase = 0;
            const RUNTIME_FUNCTION* entry = RtlLookupFunctionEntry(at, &imageBase, nullptr);
            const std::size_t length =
                entry && imageBase + entry->EndAddress > at ? imageBase + entry->EndAddress - at : 0;
            const std::size_t wanted = length > 256 ? length : 256;
            if (readable > wanted) readable = wanted;
            hw::hook::Trampoline t =
                hw::hook::BuildTrampoline(fn, readable, at, at - 0x10000000, hw::hook::kPatchRel32, length);
            (t.status == hw::hook::TrampolineStatus::Ok ? built : refused) += 1;
        }
        char label[96];
        std::snprintf(label, sizeof label, "exports of %ls: %ld built, %ld refused", name, built, refused);
        Check(built > 100 && refused * 100 <= built, label);
    }
}

// Trampoline memory lands inside the window asked for, or nowhere.
void SlotPlacement() {
    const uint64_t image = reinterpret_cast<uint64_t>(GetModuleHandleW(nullptr));
    const struct {
        const char* name;
        uint64_t low, high;
        bool expectSlot;
    } windows[] = {
        {"slot below the image", image - (1ull << 30), image - (1ull << 29), true},
        {"slot above the image", image + (1ull << 29), image + (1ull << 30), true},
        {"slot in an empty window", image, image, false},
        {"slot inside the image only", image, image + 4096, false},
    };
    for (const auto& w : windows) {
        uint8_t* slot = hw::hook::AllocateSlotWithin(w.low, w.high);
        const uint64_t at = reinterpret_cast<uint64_t>(slot);
        bool ok =
            w.expectSlot ? (slot && at >= w.low && at + hw::hook::kSlotSize <= w.high) : slot == nullptr;
        Check(ok, w.name, "slot at %llx", static_cast<long long>(at));
    }
    // Slots from one block are handed out once each.
    uint8_t* a = hw::hook::AllocateSlotWithin(image - (1ull << 30), image - (1ull << 29));
    uint8_t* b = hw::hook::AllocateSlotWithin(image - (1ull << 30), image - (1ull << 29));
    Check(a && b && a != b && (a > b ? a - b : b - a) >= static_cast<long long>(hw::hook::kSlotSize),
          "slots do not overlap");
}

// Real system functions: the hooked call, the trampoline and the unhooked call agree.
using EnumDisplaySettingsFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DEVMODEW*);
EnumDisplaySettingsFn gEnumOriginal = nullptr;
std::atomic<long> gEnumCalls{0};
BOOL WINAPI EnumDetour(LPCWSTR device, DWORD mode, DEVMODEW* dm) {
    gEnumCalls.fetch_add(1);
    return gEnumOriginal(device, mode, dm);
}

using GetClassDevsFn = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
GetClassDevsFn gClassDevsOriginal = nullptr;
std::atomic<long> gClassDevsCalls{0};
HDEVINFO WINAPI ClassDevsDetour(const GUID* guid, PCWSTR enumerator, HWND parent, DWORD flags) {
    gClassDevsCalls.fetch_add(1);
    return gClassDevsOriginal(guid, enumerator, parent, flags);
}

struct ModeList {
    int count = 0;
    DWORD modes[64][4] = {};  // width, height, bits, frequency
};
ModeList Modes(EnumDisplaySettingsFn fn) {
    ModeList list;
    DEVMODEW dm;
    for (DWORD i = 0; list.count < 64; ++i) {
        std::memset(&dm, 0, sizeof dm);
        dm.dmSize = sizeof dm;
        if (!fn(nullptr, i, &dm)) break;
        DWORD* m = list.modes[list.count++];
        m[0] = dm.dmPelsWidth, m[1] = dm.dmPelsHeight, m[2] = dm.dmBitsPerPel, m[3] = dm.dmDisplayFrequency;
    }
    return list;
}
bool SameModes(const ModeList& a, const ModeList& b) {
    return a.count == b.count && std::memcmp(a.modes, b.modes, sizeof a.modes) == 0;
}

long DeviceCount(HDEVINFO set) {
    if (set == INVALID_HANDLE_VALUE) return -1;
    SP_DEVINFO_DATA data;
    data.cbSize = sizeof data;
    long n = 0;
    while (SetupDiEnumDeviceInfo(set, static_cast<DWORD>(n), &data)) ++n;
    SetupDiDestroyDeviceInfoList(set);
    return n;
}

// E9 rel32 at the target, landing on a relay jump (FF 25) outside the target's module.
bool NearPatch(void* target) {
    const uint8_t* p = static_cast<const uint8_t*>(target);
    if (p[0] != 0xE9) return false;
    int32_t rel;
    std::memcpy(&rel, p + 1, 4);
    const uint8_t* relay = p + 5 + rel;
    return relay[0] == 0xFF && relay[1] == 0x25;
}

void SystemFunctions() {
    auto enumReal = hw::platform::ProcAddress<EnumDisplaySettingsFn>(GetModuleHandleW(L"user32.dll"),
                                                                     "EnumDisplaySettingsW");
    ModeList unhooked = Modes(&EnumDisplaySettingsW);
    CheckStatus(MH_CreateHook(reinterpret_cast<void*>(enumReal), reinterpret_cast<void*>(&EnumDetour),
                              reinterpret_cast<void**>(&gEnumOriginal)),
                MH_OK, "EnumDisplaySettingsW: create");
    CheckStatus(MH_EnableHook(reinterpret_cast<void*>(enumReal)), MH_OK, "EnumDisplaySettingsW: enable");
    if (gEnumOriginal) {
        ModeList hooked = Modes(&EnumDisplaySettingsW);  // through the import, as a game calls it
        long calls = gEnumCalls.load();
        ModeList viaTrampoline = Modes(gEnumOriginal);
        Check(unhooked.count > 0 && SameModes(unhooked, hooked), "EnumDisplaySettingsW through the detour",
              "%lld modes unhooked, %lld hooked", unhooked.count, hooked.count);
        Check(calls == hooked.count + 1, "EnumDisplaySettingsW: every call reached the detour",
              "%lld calls, %lld", calls, hooked.count + 1);
        Check(SameModes(unhooked, viaTrampoline) && gEnumCalls.load() == calls,
              "EnumDisplaySettingsW through the trampoline");
        Check(NearPatch(reinterpret_cast<void*>(enumReal)),
              "EnumDisplaySettingsW: 5-byte patch to a relay within 2 GB");
    }

    HMODULE setupapi = LoadLibraryW(L"setupapi.dll");
    auto classDevsReal = hw::platform::ProcAddress<GetClassDevsFn>(setupapi, "SetupDiGetClassDevsW");
    const DWORD flags = DIGCF_ALLCLASSES | DIGCF_PRESENT;
    long unhookedDevices = DeviceCount(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, flags));
    CheckStatus(
        MH_CreateHook(reinterpret_cast<void*>(classDevsReal), reinterpret_cast<void*>(&ClassDevsDetour),
                      reinterpret_cast<void**>(&gClassDevsOriginal)),
        MH_OK, "SetupDiGetClassDevsW: create");
    CheckStatus(MH_EnableHook(reinterpret_cast<void*>(classDevsReal)), MH_OK, "SetupDiGetClassDevsW: enable");
    if (gClassDevsOriginal) {
        long hooked = DeviceCount(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, flags));
        long calls = gClassDevsCalls.load();
        long viaTrampoline = DeviceCount(gClassDevsOriginal(nullptr, nullptr, nullptr, flags));
        Check(unhookedDevices >= 0 && hooked == unhookedDevices && calls == 1,
              "SetupDiGetClassDevsW through the detour", "%lld devices, %lld unhooked", hooked,
              unhookedDevices);
        Check(viaTrampoline == unhookedDevices && gClassDevsCalls.load() == 1,
              "SetupDiGetClassDevsW through the trampoline");
        Check(NearPatch(reinterpret_cast<void*>(classDevsReal)),
              "SetupDiGetClassDevsW: 5-byte patch to a relay within 2 GB");
    }

    // The other display and device functions a mod hooks are accepted too (created, not enabled).
    const struct {
        const wchar_t* module;
        const char* name;
    } others[] = {
        {L"user32.dll", "EnumDisplaySettingsExW"},   {L"user32.dll", "EnumDisplayDevicesW"},
        {L"user32.dll", "ChangeDisplaySettingsW"},   {L"user32.dll", "ChangeDisplaySettingsExW"},
        {L"setupapi.dll", "SetupDiGetClassDevsExW"}, {L"setupapi.dll", "SetupDiEnumDeviceInfo"},
    };
    for (const auto& o : others) {
        void* fn = hw::platform::ProcAddress<void*>(LoadLibraryW(o.module), o.name);
        void* original = nullptr;
        char label[96];
        std::snprintf(label, sizeof label, "%s accepted", o.name);
        CheckStatus(MH_CreateHook(fn, reinterpret_cast<void*>(&EnumDetour), &original), MH_OK, label);
    }
}

// A thread spinning inside the target's first five bytes while the patch goes in: it must be moved
// into the trampoline and finish there (7, not the detour's answer, and no crash).
volatile char gParkFlag = 0;
std::atomic<int> gParked{0};
int64_t gParkResult = 0;
DWORD WINAPI ParkThread(void*) {
    gParked = 1;
    gParkResult = hwt_park(&gParkFlag);
    return 0;
}

using ParkFn = int64_t (*)(volatile char*);
ParkFn gParkOriginal = nullptr;
int64_t ParkDetour(volatile char* flag) {
    return gParkOriginal(flag) + kMarker;
}

void ThreadInsideThePatch() {
    HANDLE t = CreateThread(nullptr, 0, ParkThread, nullptr, 0, nullptr);
    while (!gParked) Sleep(1);
    Sleep(50);
    CheckStatus(MH_CreateHook(reinterpret_cast<void*>(&hwt_park), reinterpret_cast<void*>(&ParkDetour),
                              reinterpret_cast<void**>(&gParkOriginal)),
                MH_OK, "spinning thread: create");
    CheckStatus(MH_EnableHook(reinterpret_cast<void*>(&hwt_park)), MH_OK, "spinning thread: enable");
    gParkFlag = 1;
    bool finished = WaitForSingleObject(t, 5000) == WAIT_OBJECT_0;
    CloseHandle(t);
    Check(finished && gParkResult == 7, "spinning thread moved into the trampoline",
          "finished %lld, result %lld", finished, gParkResult);
    Check(hwt_park(&gParkFlag) == 7 + kMarker, "spinning thread: later calls reach the detour");
}

// Threads calling the target in a tight loop while it is hooked and enabled: each answer is the
// original's or the detour's, and once enabled, only the detour's.
struct HotRun {
    IntFn target;
    std::atomic<bool> stop{false};
    std::atomic<bool> enabled{false};
    std::atomic<long> wrong{0};
    std::atomic<long> calls{0};
};

bool HotCall(HotRun& run, int64_t x);

DWORD WINAPI HotThread(void* arg) {
    HotRun& run = *static_cast<HotRun*>(arg);
    for (int64_t x = 0; !run.stop.load(std::memory_order_relaxed); ++x) HotCall(run, x);
    return 0;
}

// Short-lived threads, started one after another for as long as the round lasts: threads appear
// and end while the others are being stopped.
std::atomic<long> gShortLived{0};
DWORD WINAPI ShortLivedThread(void* arg) {
    for (int64_t x = 0; x < 200; ++x) HotCall(*static_cast<HotRun*>(arg), x);
    gShortLived.fetch_sub(1);
    return 0;
}
DWORD WINAPI SpawnerThread(void* arg) {
    HotRun& run = *static_cast<HotRun*>(arg);
    while (!run.stop.load()) {
        gShortLived.fetch_add(1);
        HANDLE t = CreateThread(nullptr, 0, ShortLivedThread, arg, 0, nullptr);
        if (t)
            CloseHandle(t);
        else
            gShortLived.fetch_sub(1);
        Sleep(0);
    }
    while (gShortLived.load() > 0) Sleep(1);
    return 0;
}

bool HotCall(HotRun& run, int64_t x) {
    bool after = run.enabled.load();
    int64_t got = run.target(x);
    bool ok = got == x + 1 + kMarker || (!after && got == x + 1);
    if (!ok) run.wrong.fetch_add(1);
    run.calls.fetch_add(1, std::memory_order_relaxed);
    return ok;
}

template <int Slot>
void HotRound(IntFn target, bool withSpawner = false) {
    constexpr int kThreads = 4;
    HotRun run;
    run.target = target;
    HANDLE threads[kThreads];
    for (HANDLE& t : threads)
        t = CreateThread(nullptr, 0, (&t == &threads[0] && withSpawner) ? SpawnerThread : HotThread, &run, 0,
                         nullptr);
    // Hook only once the threads are really calling, and stop only once the detour has been
    // reached many times (the machine may be busy: waits, not fixed sleeps).
    auto waitFor = [](auto done) {
        for (int i = 0; i < 5000 && !done(); ++i) Sleep(1);
    };
    waitFor([&] { return run.calls.load() >= 2000; });
    MH_STATUS created =
        MH_CreateHook(reinterpret_cast<void*>(target), reinterpret_cast<void*>(&Detour<Slot>::Call),
                      reinterpret_cast<void**>(&Detour<Slot>::original));
    MH_STATUS enabled = MH_EnableHook(reinterpret_cast<void*>(target));
    run.enabled = true;
    waitFor([&] { return Detour<Slot>::calls.load() >= 2000; });
    run.stop = true;
    WaitForMultipleObjects(kThreads, threads, TRUE, 10000);
    for (HANDLE t : threads) CloseHandle(t);
    char label[80];
    std::snprintf(label, sizeof label, "threads calling while enabled, round %d%s", Slot - 10,
                  withSpawner ? ", threads starting and ending" : "");
    Check(created == MH_OK && enabled == MH_OK && run.wrong == 0 && Detour<Slot>::calls > 0, label,
          "%lld wrong answers of %lld", run.wrong.load(), run.calls.load());
}

void ThreadsWhileEnabling() {
    HotRound<10>(&hwt_hot0);
    HotRound<11>(&hwt_hot1);
    HotRound<12>(&hwt_hot2);
    HotRound<13>(&hwt_hot3);
    HotRound<14>(&hwt_hot4);
    HotRound<15>(&hwt_hot5);
    HotRound<16>(&hwt_hot6, true);
    HotRound<17>(&hwt_hot7, true);
    HotRound<18>(&hwt_hot8, true);
}

}  // namespace

int main() {
    StatusesAndErrors();
    AwkwardStarts();
    PatchAcrossAPage();
    SlotPlacement();
    ExportSweep();
    SystemFunctions();
    ThreadInsideThePatch();
    ThreadsWhileEnabling();
    TableFull();  // last: it fills the table
    std::printf("hook tests: %d passed, %d failed\n", gPassed, gFailed);
    return gFailed == 0 ? 0 : 1;
}
