// A real allocation failure inside Hitchwarden.dll, with nothing in the DLL to help: once the DLL is
// loaded, the entries of its import table for the C runtime's allocation functions (its statically
// linked C++ runtime reaches malloc through them as well) are pointed at wrappers here. A wrapper
// forwards to the C runtime, except that the first call made on an armed thread returns NULL.
//
//   --fail-alloc-display F  at frame F, on the game thread: one first-seen EnumDisplaySettingsW mode
//                           query (the cache's store of the answer allocates) with the failure armed;
//                           its answer and a whole enumeration afterwards are compared with Windows'
//                           own, read before the DLL was loaded
//   --fail-alloc-trace F    at frame F, on a thread named "QVL Device Scan": SetupDiGetClassDevsW with
//                           the failure armed (the enumeration trace's line allocates; needs the
//                           hitch sampler), then again unarmed; both lists are checked for validity
//   --fail-alloc-tick F     armed on the game thread from after the F-th engine tick until after the
//                           next one, whose work (a hitch line, with --long F:MS) allocates
#include <windows.h>
#include <setupapi.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "game_module.h"
#include "platform/proc_address_win.h"

namespace {

struct AllocFaultOptions {
    unsigned long long displayFrame = 0;
    unsigned long long tickFrame = 0;
    unsigned long long traceFrame = 0;
};
AllocFaultOptions opts;

using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
MallocFn realMalloc = nullptr;
CallocFn realCalloc = nullptr;
ReallocFn realRealloc = nullptr;

HMODULE mod = nullptr;
std::atomic<DWORD> armedThread{0};
std::atomic<int> injected{0};
std::atomic<uintptr_t> injectedFrom{0};  // where the failed call returns to (operator new for C++)
std::string patched;                      // the names whose entries now point here

// True for the one call that is to fail: the first on the armed thread.
bool TakeArmed(void* returnAddress) {
    DWORD self = GetCurrentThreadId();
    if (armedThread.load() != self || !armedThread.compare_exchange_strong(self, 0)) return false;
    injectedFrom.store(reinterpret_cast<uintptr_t>(returnAddress));
    injected.fetch_add(1);
    return true;
}

__attribute__((noinline)) void* __cdecl FailingMalloc(size_t n) {
    if (TakeArmed(__builtin_return_address(0))) return nullptr;
    return realMalloc(n);
}

__attribute__((noinline)) void* __cdecl FailingCalloc(size_t count, size_t n) {
    if (TakeArmed(__builtin_return_address(0))) return nullptr;
    return realCalloc(count, n);
}

// A failed realloc leaves the block as it was, so returning NULL here is the real failure's shape.
__attribute__((noinline)) void* __cdecl FailingRealloc(void* block, size_t n) {
    if (TakeArmed(__builtin_return_address(0))) return nullptr;
    return realRealloc(block, n);
}

// Points the module's import-table entry for dll!name at replacement; returns the entry's old value.
void* PatchImport(HMODULE module, const char* dll, const char* name, void* replacement) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return nullptr;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0 || d->OriginalFirstThunk == 0)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + d->FirstThunk);
        for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
            if (IMAGE_SNAP_BY_ORDINAL64(names[i].u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
            void** slot = reinterpret_cast<void**>(&slots[i].u1.Function);
            DWORD old = 0;
            if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return nullptr;
            // One aligned pointer store: the DLL's threads calling through it see the old or the new.
            void* previous = __atomic_exchange_n(slot, replacement, __ATOMIC_SEQ_CST);
            VirtualProtect(slot, sizeof *slot, old, &old);
            patched += patched.empty() ? name : std::string(" ") + name;
            return previous;
        }
    }
    return nullptr;
}

void PatchAllocationImports() {
    if (mod) return;
    mod = GetModuleHandleW(L"Hitchwarden.dll");
    if (!mod) {
        game::PrintLine("game: alloc fault: Hitchwarden.dll not loaded");
        return;
    }
    HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
    // Each original is kept before the entry changes, so the wrapper never sees a null one.
    realMalloc = hw::platform::ProcAddress<MallocFn>(crt, "malloc");
    realCalloc = hw::platform::ProcAddress<CallocFn>(crt, "calloc");
    realRealloc = hw::platform::ProcAddress<ReallocFn>(crt, "realloc");
    if (!realMalloc || !realCalloc || !realRealloc) {
        game::PrintLine("game: alloc fault: msvcrt's allocation functions not found");
        return;
    }
    PatchImport(mod, "msvcrt.dll", "malloc", reinterpret_cast<void*>(&FailingMalloc));
    PatchImport(mod, "msvcrt.dll", "calloc", reinterpret_cast<void*>(&FailingCalloc));
    PatchImport(mod, "msvcrt.dll", "realloc", reinterpret_cast<void*>(&FailingRealloc));
    game::PrintLine("game: alloc fault: Hitchwarden.dll imports patched: %s", patched.c_str());
}

void Arm() {
    PatchAllocationImports();
    armedThread.store(GetCurrentThreadId());
}

// Disarms (if the failure was not taken) and says where it was taken.
void SayInjected(const char* where) {
    armedThread.store(0);
    uintptr_t from = injectedFrom.load();
    uintptr_t base = reinterpret_cast<uintptr_t>(mod);
    game::PrintLine("game: alloc fault in %s: injected %d (from Hitchwarden.dll+0x%llx)", where, injected.load(),
                    static_cast<unsigned long long>(from >= base ? from - base : 0));
}

struct ModeAnswer {
    BOOL result;
    DEVMODEW mode;
};
std::vector<ModeAnswer> referenceModes;  // Windows' own, read before the DLL (and its hooks) loaded

ModeAnswer QueryMode(DWORD n) {
    ModeAnswer a{FALSE, {}};
    a.mode.dmSize = sizeof a.mode;
    a.result = EnumDisplaySettingsW(nullptr, n, &a.mode);
    return a;
}

std::vector<ModeAnswer> EnumerateModes() {
    std::vector<ModeAnswer> out;
    for (DWORD n = 0;; ++n) {
        out.push_back(QueryMode(n));
        if (!out.back().result || n > 1000) break;
    }
    return out;
}

// Byte for byte, dmSize and dmDriverExtra aside (Wine writes its own dmSize).
bool SameAnswer(const ModeAnswer& reference, const ModeAnswer& got) {
    if (got.result != reference.result) return false;
    if (!got.result) return true;
    DEVMODEW a = got.mode, b = reference.mode;
    a.dmSize = b.dmSize = 0;
    a.dmDriverExtra = b.dmDriverExtra = 0;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void FailInDisplayCall() {
    Arm();
    ModeAnswer first = QueryMode(0);
    SayInjected("display call");
    bool firstSame = !referenceModes.empty() && SameAnswer(referenceModes[0], first);
    std::vector<ModeAnswer> later = EnumerateModes();
    bool laterSame = later.size() == referenceModes.size();
    for (size_t i = 0; laterSame && i < later.size(); ++i) laterSame = SameAnswer(referenceModes[i], later[i]);
    game::PrintLine("game: alloc fault display answer %s, later answers %s (%zu modes)", firstSame ? "equal" : "differ",
                    laterSame ? "equal" : "differ", later.size() - 1);
}

using GetClassDevsW = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
using DestroyList = BOOL(WINAPI*)(HDEVINFO);
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

void FailInTracedEnumeration() {
    PatchAllocationImports();
    std::thread t([] {
        auto setDescription = hw::platform::ProcAddress<SetDescription>(GetModuleHandleW(L"kernel32.dll"),
                                                                        "SetThreadDescription");
        if (setDescription) setDescription(GetCurrentThread(), L"QVL Device Scan");
        HMODULE setupapi = LoadLibraryW(L"setupapi.dll");
        auto get = hw::platform::ProcAddress<GetClassDevsW>(setupapi, "SetupDiGetClassDevsW");
        auto destroy = hw::platform::ProcAddress<DestroyList>(setupapi, "SetupDiDestroyDeviceInfoList");
        if (!get || !destroy) {
            game::PrintLine("game: alloc fault: setupapi functions missing");
            return;
        }
        static const GUID displayClass = {0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
        int valid = 0;
        for (int i = 0; i < 2; ++i) {
            if (i == 0) armedThread.store(GetCurrentThreadId());
            HDEVINFO list = get(&displayClass, L"PCI", nullptr, DIGCF_PRESENT);
            if (i == 0) SayInjected("enumeration trace");
            if (list != INVALID_HANDLE_VALUE && destroy(list)) ++valid;
        }
        game::PrintLine("game: alloc fault setupapi lists valid %d of 2", valid);
    });
    t.join();
}

int ParseArg(const std::vector<std::string>& args, size_t i) {
    const std::string& a = args[i];
    const char* next = i + 1 < args.size() ? args[i + 1].c_str() : "";
    if (a == "--fail-alloc-display") opts.displayFrame = std::strtoull(next, nullptr, 10);
    else if (a == "--fail-alloc-trace") opts.traceFrame = std::strtoull(next, nullptr, 10);
    else if (a == "--fail-alloc-tick") opts.tickFrame = std::strtoull(next, nullptr, 10);
    else return 0;
    return 2;
}

void BeforeModLoad() {
    if (opts.displayFrame) referenceModes = EnumerateModes();
}

void BeforeLoop() {
    if (opts.displayFrame || opts.tickFrame || opts.traceFrame) PatchAllocationImports();
}

void PerFrame(unsigned long long call) {
    if (call == 0) return;
    if (call == opts.displayFrame) FailInDisplayCall();
    if (call == opts.traceFrame) FailInTracedEnumeration();
    // The host calls the tick on this thread: armed now, the next engine tick's first allocation fails.
    if (call == opts.tickFrame) Arm();
    if (opts.tickFrame && call == opts.tickFrame + 1) SayInjected("engine tick");
}

const bool registered = game::RegisterModule({"alloc fault", &ParseArg, &BeforeModLoad, &BeforeLoop, &PerFrame, nullptr});

}  // namespace
