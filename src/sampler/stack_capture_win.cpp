#include "sampler/stack_capture_win.h"

#include <windows.h>

#include <cstring>

#include "platform/module_pin_win.h"
#include "platform/proc_address_win.h"
#include "platform/suspend_win.h"
#include "platform/unwind_guard_win.h"
#include "sampler/sampler_threads_win.h"

namespace hw {
namespace {

constexpr DWORD kContextFlags = platform::kContextControlAndIntegers;
static_assert(kSampledThreadAccess == platform::kStopAndReadAccess);
constexpr ULONG kThreadBasicInformation = 0;

using NtQueryInformationThreadFn = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

NtQueryInformationThreadFn QueryInformationThread() {
    static const NtQueryInformationThreadFn fn = platform::ProcAddress<NtQueryInformationThreadFn>(
        GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread");
    return fn;
}

constinit unsigned char* copyBuffer = nullptr;

// The fields of the NT_TIB at the start of the environment block.
constexpr std::size_t kTibStackBase = 8;
constexpr std::size_t kTibStackLimit = 16;

// SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
uint64_t ReadTibField(uint64_t threadBlock, std::size_t offset) {
    uint64_t value;
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(threadBlock + offset)),
                sizeof value);
    return value;
}

// SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
void ReadRegisters(const CONTEXT& c, WalkRegisters& r) {
    const DWORD64 regs[16] = {c.Rax, c.Rcx, c.Rdx, c.Rbx, c.Rsp, c.Rbp, c.Rsi, c.Rdi,
                              c.R8,  c.R9,  c.R10, c.R11, c.R12, c.R13, c.R14, c.R15};
    for (int i = 0; i < 16; ++i) r.gpr[i] = regs[i];
    r.rip = c.Rip;
}

bool LookupEntry(void* pin, uint64_t pc, UnwindEntry* out) {
    // The walk runs after the thread resumed, so the module of a captured address may be unloading
    // right now; holding a reference keeps its unwind data mapped through the lookup and the step.
    static_cast<platform::ModulePin*>(pin)->Hold(pc);
    DWORD64 base = 0;
    PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(pc, &base, nullptr);
    if (!entry) return false;
    *out = UnwindEntry{base, entry->BeginAddress, entry->EndAddress, entry->UnwindData};
    return true;
}

// Unwind data and code: inside the module held, or (code registered at run time, in no module)
// in committed readable memory.
bool ReadImage(void* pin, uint64_t address, void* out, std::size_t size) {
    if (!static_cast<const platform::ModulePin*>(pin)->Covers(address, size)) {
        MEMORY_BASIC_INFORMATION info;
        const void* at = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
        if (VirtualQuery(at, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT ||
            (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) ||
            address + size > reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize)
            return false;
    }
    std::memcpy(out, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
    return true;
}

// Sampler thread only: one walk at a time.
constinit platform::ModulePin walkPin;
constinit UnwindOps systemUnwindOps{&walkPin, &LookupEntry, &ReadImage};

}  // namespace

bool PrepareStackCapture() {
    static const bool ready = [] {
        QueryInformationThread();
        platform::UnwindLookupNeedsLoaderLock();
        // Committed zeroed pages of our own, never released.
        copyBuffer = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, kStackCopyBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        return copyBuffer != nullptr;
    }();
    return ready;
}

bool LookUpThreadBlock(void* thread, ThreadStackInfo& stack) {
    if (stack.threadBlock != 0) return true;
    NtQueryInformationThreadFn query = QueryInformationThread();
    if (!query) return false;
    alignas(8) unsigned char info[48] = {};  // THREAD_BASIC_INFORMATION; TebBaseAddress at offset 8
    if (query(static_cast<HANDLE>(thread), kThreadBasicInformation, info, sizeof info, nullptr) < 0)
        return false;
    std::memcpy(&stack.threadBlock, info + 8, sizeof stack.threadBlock);
    return stack.threadBlock != 0;
}

// SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
bool CopyStoppedThread(void* thread, ThreadStackInfo& stack, StoppedThreadCopy& out) {
    if (!copyBuffer || stack.threadBlock == 0) return false;
    alignas(16) CONTEXT context;
    std::memset(&context, 0, sizeof context);
    context.ContextFlags = kContextFlags;

    HANDLE h = static_cast<HANDLE>(thread);
    platform::ScopedSuspend stop(h);
    // From the suspend's return: the wait for the system to deliver the suspend (long on a loaded
    // machine under Wine) passes while the thread still runs or is not scheduled anyway.
    LARGE_INTEGER before;
    QueryPerformanceCounter(&before);
    if (!stop.stopped() || !GetThreadContext(h, &context)) return false;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    out.taken = static_cast<uint64_t>(counter.QuadPart);
    const uint64_t stopTicks = static_cast<uint64_t>(counter.QuadPart - before.QuadPart);
    if (stack.quickestStop == 0 || stopTicks < stack.quickestStop) stack.quickestStop = stopTicks ? stopTicks : 1;
    // The bounds are read now, while the thread cannot leave or switch stacks. Everything from
    // Rsp up to the base is committed only when Rsp lies at or above the limit.
    const uint64_t base = ReadTibField(stack.threadBlock, kTibStackBase);
    const uint64_t limit = ReadTibField(stack.threadBlock, kTibStackLimit);
    stack.stackBase = base;
    const uint64_t rsp = context.Rsp;
    if (base == 0 || rsp < limit || rsp >= base) return false;
    const std::size_t used = static_cast<std::size_t>(base - rsp);
    const std::size_t size = used < kStackCopyBytes ? used : kStackCopyBytes;
    std::memcpy(copyBuffer, reinterpret_cast<const void*>(static_cast<uintptr_t>(rsp)), size);
    ReadRegisters(context, out.registers);
    out.stack = StackCopy{copyBuffer, rsp, size};
    const bool resumed = stop.Resume();  // refused: the copy is of no use, and the next capture tries again
    LARGE_INTEGER after;
    QueryPerformanceCounter(&after);
    out.held = static_cast<uint64_t>(after.QuadPart - counter.QuadPart) + stack.quickestStop;
    return resumed;
}

const UnwindOps& SystemUnwindOps() {
    return systemUnwindOps;
}

int CaptureThreadStack(void* thread, ThreadStackInfo& stack, uint64_t* addresses, int capacity,
                       CaptureInfo* info) {
    if (!PrepareStackCapture() || !LookUpThreadBlock(thread, stack)) return 0;
    StoppedThreadCopy copy;
    if (!CopyStoppedThread(thread, stack, copy)) return 0;
    if (info) {
        const WalkRegisters& r = copy.registers;
        info->taken = copy.taken;
        info->held = copy.held;
        info->rip = r.rip;
        info->rcx = r.gpr[1];
        info->r10 = r.gpr[10];
        // NtWaitForMultipleObjects' handle array, which its callers keep on their own stack.
        const uint64_t rdx = r.gpr[2];
        if (rdx >= copy.stack.originalLow && rdx - copy.stack.originalLow + 8 <= copy.stack.size)
            std::memcpy(&info->firstOfArray, copy.stack.bytes + (rdx - copy.stack.originalLow), 8);
    }
    // The thread runs again; the unwind lookups may now take whatever locks they need. Should the
    // loader lock be refused, the sample keeps only where the thread stood.
    platform::UnwindLookupGuard guard;
    if (!guard.usable()) {
        if (capacity < 1 || copy.registers.rip <= 0x10000) return 0;
        addresses[0] = copy.registers.rip;
        return 1;
    }
    int depth = WalkStack(copy.registers, copy.stack, SystemUnwindOps(), addresses, capacity);
    walkPin.Release();
    return depth;
}

}  // namespace hw
