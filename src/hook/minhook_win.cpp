// The four MinHook entry points over the trampoline builder, the slot allocator and the freezer.
#include <windows.h>

#include <cstring>
#include <initializer_list>

#include "hook/MinHook.h"
#include "hook/hook_memory.h"
#include "hook/thread_freeze_win.h"
#include "hook/trampoline.h"
#include "platform/mutex.h"
#include "platform/unwind_guard_win.h"

namespace hw::hook {
namespace {

// The product hooks six display functions; 256 is far more than it will ever need, and a fixed
// table keeps the engine free of allocation under its lock. A full table is refused as
// MH_ERROR_TOO_MANY_HOOKS.
constexpr std::size_t kMaxHooks = 256;
constexpr uint64_t kTwoGb = 0x80000000ull;
// Bytes read from a target without an unwind entry (leaf code, whose end is not known): the patch,
// the instructions it splits, and the rest of the function's start, swept for branches back into
// the overwritten bytes. A function with an entry is swept to its end.
constexpr std::size_t kReadAhead = 256;
// The most pages a patch (at most 14 bytes) can touch, and the page size of x64 Windows.
constexpr std::size_t kPatchPages = 2;
constexpr uintptr_t kPageSize = 4096;

// A slot: the relay (jmp to the detour, reached by the 5-byte patch) then the trampoline.
constexpr std::size_t kRelayOffset = 0;
constexpr std::size_t kTrampolineOffset = 16;
static_assert(kTrampolineOffset + kTrampolineCapacity <= kSlotSize);

struct Hook {
    uint8_t* target = nullptr;
    uint64_t detour = 0;
    uint8_t* slot = nullptr;
    std::size_t patchSize = 0;
    bool enabled = false;
    // While the target is being patched: each page it touches and that page's own protection
    // from before any change (VirtualProtect over a range reports the first page's only).
    uintptr_t pages[kPatchPages] = {};
    DWORD savedProtect[kPatchPages] = {};
    std::size_t pageCount = 0;
    Trampoline trampoline;  // its offset map moves stopped threads
};

struct Engine {
    platform::Mutex lock;
    bool initialized = false;
    std::size_t count = 0;
    Hook hooks[kMaxHooks];
    ThreadFreeze freeze;
};

constinit Engine gEngine;

Hook* FindHook(const void* target) {
    for (std::size_t i = 0; i < gEngine.count; ++i)
        if (gEngine.hooks[i].target == target) return &gEngine.hooks[i];
    return nullptr;
}

// VirtualQuery's committed, executable, unguarded pages; the readable bytes from `at` to the end of
// that region.
std::size_t ExecutableBytesAt(const void* at) {
    MEMORY_BASIC_INFORMATION info;
    if (!at || VirtualQuery(at, &info, sizeof info) != sizeof info) return 0;
    const DWORD exec = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if (info.State != MEM_COMMIT || !(info.Protect & exec) || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)))
        return 0;
    return static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize - static_cast<const uint8_t*>(at);
}

// The lowest and highest addresses a slot may occupy so that the 5-byte patch reaches the relay
// (when `near`) and every RIP-relative operand taken over stays reachable from the trampoline.
void SlotWindow(const Trampoline& dry, uint64_t target, bool nearTarget, uint64_t& low, uint64_t& high) {
    low = 0;
    high = ~0ull;
    auto narrow = [&](uint64_t around) {
        // Margins keep every displacement from any byte of the slot inside ±2 GB.
        const uint64_t reach = kTwoGb - kSlotSize * 2;
        if (around > reach && around - reach > low) low = around - reach;
        if (around < ~0ull - reach && around + reach < high) high = around + reach;
    };
    if (nearTarget) narrow(target);
    if (dry.ripCount) {
        narrow(dry.ripLowest);
        narrow(dry.ripHighest);
    }
}

MH_STATUS StatusOf(TrampolineStatus status) {
    switch (status) {
        case TrampolineStatus::JumpsIntoPatch:
        case TrampolineStatus::CallIntoPatch:
            return MH_ERROR_BRANCH_INTO_PATCH;
        default:
            return MH_ERROR_UNSUPPORTED_FUNCTION;
    }
}

// functionLength: bytes from the target to its function's end by the unwind entry; 0 if none.
MH_STATUS CreateLocked(uint8_t* target, void* detour, void** original, std::size_t functionLength) {
    if (!gEngine.initialized) return MH_ERROR_NOT_INITIALIZED;
    if (FindHook(target)) return MH_ERROR_ALREADY_CREATED;
    std::size_t readable = ExecutableBytesAt(target);
    if (!readable || !ExecutableBytesAt(detour)) return MH_ERROR_NOT_EXECUTABLE;
    if (gEngine.count == kMaxHooks) return MH_ERROR_TOO_MANY_HOOKS;
    // The whole function where its end is known (refused by the builder when it runs past the
    // readable pages); else the read-ahead. Padding after a short function is read either way.
    std::size_t size = functionLength > kReadAhead ? functionLength : kReadAhead;
    if (size > readable) size = readable;
    const uint64_t targetAddr = reinterpret_cast<uint64_t>(target);

    // A dry run at the target's own address finds the RIP-relative operands and whether the code
    // can be moved at all; then the real build at the slot's address.
    // The 14-byte patch is the fallback: when no memory lies within 2 GB, or when the code
    // refuses the 5-byte one but can be taken over whole within 14 bytes. A refusal names the
    // last form's reason.
    MH_STATUS failure = MH_ERROR_UNSUPPORTED_FUNCTION;
    for (std::size_t patch : {kPatchRel32, kPatchAbs64}) {
        Trampoline dry = BuildTrampoline(target, size, targetAddr, targetAddr, patch, functionLength);
        if (dry.status != TrampolineStatus::Ok) {
            failure = StatusOf(dry.status);
            continue;
        }
        uint64_t low, high;
        SlotWindow(dry, targetAddr, patch == kPatchRel32, low, high);
        uint8_t* slot = AllocateSlotWithin(low, high);
        if (!slot) {
            failure = MH_ERROR_MEMORY_ALLOC;
            continue;
        }
        const uint64_t slotAddr = reinterpret_cast<uint64_t>(slot);
        Hook& hook = gEngine.hooks[gEngine.count];
        hook.trampoline =
            BuildTrampoline(target, size, targetAddr, slotAddr + kTrampolineOffset, patch, functionLength);
        if (hook.trampoline.status != TrampolineStatus::Ok) return StatusOf(hook.trampoline.status);
        EmitAbsoluteJump(slot + kRelayOffset, reinterpret_cast<uint64_t>(detour));
        std::memcpy(slot + kTrampolineOffset, hook.trampoline.code, hook.trampoline.size);
        FlushInstructionCache(GetCurrentProcess(), slot, kSlotSize);
        hook.target = target;
        hook.detour = reinterpret_cast<uint64_t>(detour);
        hook.slot = slot;
        hook.patchSize = patch;
        hook.enabled = false;
        ++gEngine.count;
        if (original) *original = slot + kTrampolineOffset;
        return MH_OK;
    }
    return failure;
}

// Bytes from target to the end of its function by the unwind entry (the image's exception
// directory, or a table registered at run time); 0 when it has none. Looked up before the engine's
// lock is taken: under Wine the lookup holds the loader lock.
std::size_t FunctionLength(const void* target) {
    platform::UnwindLookupGuard guard;
    if (!target || !guard.usable()) return 0;
    const DWORD64 at = reinterpret_cast<uintptr_t>(target);
    DWORD64 base = 0;
    const RUNTIME_FUNCTION* entry = RtlLookupFunctionEntry(at, &base, nullptr);
    if (!entry || base + entry->EndAddress <= at) return 0;
    return static_cast<std::size_t>(base + entry->EndAddress - at);
}

// Where a thread stopped at target+offset continues: the matching instruction in the trampoline.
// SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
uint64_t MoveIntoTrampoline(std::size_t offset, const void* context) {
    const Hook& hook = *static_cast<const Hook*>(context);
    int at = hook.trampoline.MapOffset(offset);
    return at < 0 ? 0 : reinterpret_cast<uint64_t>(hook.slot + kTrampolineOffset + at);
}

// Moves the threads stopped inside the instructions about to be overwritten into the trampoline,
// then writes the jump over the target's first bytes (made writable beforehand), with every other
// thread stopped. False, and the target left as it was, when a thread could not be moved.
// SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
bool PatchFrozen(Hook& hook) {
    if (!gEngine.freeze.MoveInstructionPointers(reinterpret_cast<uint64_t>(hook.target),
                                                hook.trampoline.takenOver, MoveIntoTrampoline, &hook))
        return false;
    // 5 bytes: E9 rel32 to the relay, which jumps on to the detour; else 14 bytes straight there.
    uint8_t patch[kPatchAbs64];
    if (hook.patchSize == kPatchRel32)
        EmitRelativeJump(patch, reinterpret_cast<uint64_t>(hook.target),
                         reinterpret_cast<uint64_t>(hook.slot + kRelayOffset));
    else
        EmitAbsoluteJump(patch, hook.detour);
    std::memcpy(hook.target, patch, hook.patchSize);
    FlushInstructionCache(GetCurrentProcess(), hook.target, hook.patchSize);
    hook.enabled = true;
    return true;
}

bool Selected(const Hook& hook, const Hook* one) {
    return !hook.enabled && (!one || &hook == one);
}

// Notes each page the patch touches with that page's own protection. Called for every hook of a
// round before any change: two targets on one page would otherwise each see the other's change.
bool NotePages(Hook& hook) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(hook.target) & ~(kPageSize - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(hook.target) + hook.patchSize - 1;
    hook.pageCount = 0;
    for (uintptr_t page = first; page <= last && hook.pageCount < kPatchPages; page += kPageSize) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<void*>(page), &info, sizeof info) != sizeof info) return false;
        hook.pages[hook.pageCount] = page;
        hook.savedProtect[hook.pageCount] = info.Protect;
        ++hook.pageCount;
    }
    return true;
}

// Puts back each noted page's own protection (harmless on a page that was never changed).
void RestorePages(Hook& hook) {
    for (std::size_t i = 0; i < hook.pageCount; ++i) {
        DWORD ignored;
        VirtualProtect(reinterpret_cast<void*>(hook.pages[i]), 1, hook.savedProtect[i], &ignored);
    }
    hook.pageCount = 0;
}

MH_STATUS EnableLocked(void* target) {
    if (!gEngine.initialized) return MH_ERROR_NOT_INITIALIZED;
    Hook* one = nullptr;
    if (target) {  // null: every hook created and not yet enabled (MH_ALL_HOOKS)
        one = FindHook(target);
        if (!one) return MH_ERROR_NOT_CREATED;
        if (one->enabled) return MH_ERROR_ENABLED;
    }
    // Protections change before the freeze and return after it, keeping the frozen window short.
    MH_STATUS status = MH_OK;
    for (std::size_t i = 0; i < gEngine.count && status == MH_OK; ++i)
        if (Selected(gEngine.hooks[i], one) && !NotePages(gEngine.hooks[i])) status = MH_ERROR_MEMORY_PROTECT;
    for (std::size_t i = 0; i < gEngine.count && status == MH_OK; ++i) {
        Hook& hook = gEngine.hooks[i];
        DWORD ignored;
        if (Selected(hook, one) &&
            !VirtualProtect(hook.target, hook.patchSize, PAGE_EXECUTE_READWRITE, &ignored))
            status = MH_ERROR_MEMORY_PROTECT;
    }
    if (status == MH_OK) {
        if (gEngine.freeze.FreezeOthers()) {
            // SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
            for (std::size_t i = 0; i < gEngine.count; ++i)
                if (Selected(gEngine.hooks[i], one) && !PatchFrozen(gEngine.hooks[i])) status = MH_UNKNOWN;
            // A thread Windows would not resume is left stopped: enabling did not end cleanly.
            if (!gEngine.freeze.ResumeAll()) status = MH_UNKNOWN;
        } else {
            status = MH_ERROR_FREEZE_FAILED;
        }
    }
    for (std::size_t i = 0; i < gEngine.count; ++i) RestorePages(gEngine.hooks[i]);
    return status;
}

}  // namespace
}  // namespace hw::hook

using hw::hook::gEngine;

extern "C" MH_STATUS WINAPI MH_Initialize(VOID) {
    gEngine.lock.lock();
    MH_STATUS status = gEngine.initialized ? MH_ERROR_ALREADY_INITIALIZED : MH_OK;
    gEngine.initialized = true;
    gEngine.lock.unlock();
    return status;
}

extern "C" MH_STATUS WINAPI MH_CreateHook(LPVOID pTarget, LPVOID pDetour, LPVOID* ppOriginal) {
    const std::size_t functionLength = hw::hook::FunctionLength(pTarget);
    gEngine.lock.lock();
    MH_STATUS status =
        hw::hook::CreateLocked(static_cast<uint8_t*>(pTarget), pDetour, ppOriginal, functionLength);
    gEngine.lock.unlock();
    return status;
}

extern "C" MH_STATUS WINAPI MH_EnableHook(LPVOID pTarget) {
    gEngine.lock.lock();
    MH_STATUS status = hw::hook::EnableLocked(pTarget);
    gEngine.lock.unlock();
    return status;
}

extern "C" const char* WINAPI MH_StatusToString(MH_STATUS status) {
    switch (status) {
#define HW_MH_NAME(s) \
    case s:           \
        return #s;
        HW_MH_NAME(MH_UNKNOWN)
        HW_MH_NAME(MH_OK)
        HW_MH_NAME(MH_ERROR_ALREADY_INITIALIZED)
        HW_MH_NAME(MH_ERROR_NOT_INITIALIZED)
        HW_MH_NAME(MH_ERROR_ALREADY_CREATED)
        HW_MH_NAME(MH_ERROR_NOT_CREATED)
        HW_MH_NAME(MH_ERROR_ENABLED)
        HW_MH_NAME(MH_ERROR_DISABLED)
        HW_MH_NAME(MH_ERROR_NOT_EXECUTABLE)
        HW_MH_NAME(MH_ERROR_UNSUPPORTED_FUNCTION)
        HW_MH_NAME(MH_ERROR_MEMORY_ALLOC)
        HW_MH_NAME(MH_ERROR_MEMORY_PROTECT)
        HW_MH_NAME(MH_ERROR_MODULE_NOT_FOUND)
        HW_MH_NAME(MH_ERROR_FUNCTION_NOT_FOUND)
        HW_MH_NAME(MH_ERROR_TOO_MANY_HOOKS)
        HW_MH_NAME(MH_ERROR_BRANCH_INTO_PATCH)
        HW_MH_NAME(MH_ERROR_FREEZE_FAILED)
#undef HW_MH_NAME
    }
    return "MH_UNKNOWN";
}
