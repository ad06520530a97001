// The sampler's Windows side in a real process under Wine: capturing a thread parked in a known
// call chain and one spinning in code without unwind data, the engine-thread search by
// description, the list of other threads, the wait ranges and the sampler thread's priority.
// Prints one "PASS name" or "FAIL name: why" per check and a summary; tests/e2e/sampler_e2e.cpp
// runs it and reads that output.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/proc_address_win.h"
#include "platform/suspend_win.h"
#include "platform/unwind_guard_win.h"
#include "run_time_code_win.h"
#include "sampler/sampler.h"
#include "platform/thread.h"
#include "sampler/sampler_threads_win.h"
#include "sampler/sampler_win.h"
#include "sampler/stack_capture_win.h"
#include "sampler/system_symbols_win.h"

extern "C" {
// L: cmp byte [rcx],0; je L; ret: a leaf without unwind data that spins until *flag != 0.
void hws_leaf_spin(volatile char* flag);
// A function whose unwind data addresses its frame through rbp, calling a leaf that sets rbp to a
// value outside any stack while it spins on *flag (and puts it back before returning).
void hws_framed_call(volatile char* flag);
extern const char hws_framed_return[];
}
asm(R"(
    .text
    .p2align 4, 0xcc
    .globl hws_leaf_spin
hws_leaf_spin:
    cmpb $0, (%rcx)
    je hws_leaf_spin
    ret
hws_leaf_spin_end:

    .p2align 4, 0xcc
hws_rbp_clobber_spin:
    movq %rbp, %rax
    movq $0x12340, %rbp
1:  cmpb $0, (%rcx)
    je 1b
    movq %rax, %rbp
    ret

    .p2align 4, 0xcc
    .globl hws_framed_call
    .globl hws_framed_return
    .seh_proc hws_framed_call
hws_framed_call:
    pushq %rbp
    .seh_pushreg %rbp
    subq $32, %rsp
    .seh_stackalloc 32
    movq %rsp, %rbp
    .seh_setframe %rbp, 0
    .seh_endprologue
    call hws_rbp_clobber_spin
hws_framed_return:
    nop  # the return address is then no epilog, which an unwinder would emulate from Rsp instead
    addq $32, %rsp
    popq %rbp
    ret
    .seh_endproc
)");

namespace {

int passed = 0;
int failed = 0;

void Check(bool ok, const std::string& name, const std::string& why = "") {
    if (ok) {
        ++passed;
        std::printf("PASS %s\n", name.c_str());
    } else {
        ++failed;
        std::printf("FAIL %s: %s\n", name.c_str(), why.c_str());
    }
    std::fflush(stdout);
}

std::string Hex(const uint64_t* a, int n) {
    std::string s;
    char b[32];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, " %llx", static_cast<unsigned long long>(a[i]));
        s += b;
    }
    return s;
}

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
void Name(HANDLE thread, const wchar_t* name) {
    static auto set = hw::platform::ProcAddress<SetThreadDescriptionFn>(GetModuleHandleW(L"kernel32.dll"),
                                                                        "SetThreadDescription");
    if (set) set(thread, name);
}

// ---- a thread parked in a known call chain
HANDLE parkEvent = nullptr;
std::atomic<bool> parked{false};
volatile uint64_t returnIntoMiddle = 0, returnIntoOuter = 0, returnIntoStart = 0;
volatile int sink = 0;

__attribute__((noinline)) void Inner() {
    returnIntoMiddle = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    parked = true;
    WaitForSingleObject(parkEvent, INFINITE);
    sink = sink + 1;
}
__attribute__((noinline)) void Middle() {
    returnIntoOuter = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    char locals[4096];  // a frame of some size, as real code has
    for (int i = 0; i < 4096; i += 512) locals[i] = static_cast<char>(i);
    sink = sink + locals[1024];
    Inner();
    sink = sink + 1;
}
__attribute__((noinline)) void Outer() {
    returnIntoStart = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    Middle();
    sink = sink + 1;
}
DWORD WINAPI ParkedThread(void*) {
    Outer();
    return 0;
}

// ---- a thread spinning in a leaf
volatile char leafRelease = 0;
std::atomic<bool> leafRunning{false};
volatile uint64_t returnFromLeaf = 0;
__attribute__((noinline)) void CallLeaf() {
    leafRunning = true;
    hws_leaf_spin(&leafRelease);
    sink = sink + 1;
}
DWORD WINAPI LeafThread(void*) {
    CallLeaf();
    return 0;
}

// Finds the return address after the call to hws_leaf_spin in CallLeaf: the first E8 call whose
// target is the leaf.
uint64_t ReturnAfterLeafCall() {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&CallLeaf);
    for (int i = 0; i < 256; ++i) {
        if (p[i] != 0xE8) continue;
        int32_t rel;
        std::memcpy(&rel, p + i + 1, 4);
        if (reinterpret_cast<uintptr_t>(p + i + 5 + rel) == reinterpret_cast<uintptr_t>(&hws_leaf_spin))
            return reinterpret_cast<uintptr_t>(p + i + 5);
    }
    return 0;
}

DWORD WINAPI IdleThread(void*) {
    Sleep(INFINITE);
    return 0;
}

// The system's own walk of the stopped thread's stack in place (RtlLookupFunctionEntry and
// RtlVirtualUnwind): the reference that the walk of the copy, with the project's unwinder, must equal.
int WalkInPlace(HANDLE thread, uint64_t* out, int capacity) {
    hw::ThreadStackInfo info;
    if (!hw::LookUpThreadBlock(thread, info)) return -1;
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) return -1;
    alignas(16) CONTEXT c = {};
    c.ContextFlags = 0x00100003;
    int depth = -1;
    if (GetThreadContext(thread, &c)) {
        const uint64_t base =
            *reinterpret_cast<const uint64_t*>(static_cast<uintptr_t>(info.threadBlock + 8));
        const uint64_t start = c.Rsp;
        depth = 0;
        while (depth < capacity && c.Rip > 0x10000 && c.Rsp >= start && c.Rsp + 8 <= base) {
            out[depth++] = c.Rip;
            DWORD64 imageBase = 0;
            PRUNTIME_FUNCTION f = RtlLookupFunctionEntry(c.Rip, &imageBase, nullptr);
            if (!f) {
                c.Rip = *reinterpret_cast<const DWORD64*>(static_cast<uintptr_t>(c.Rsp));
                c.Rsp += 8;
                continue;
            }
            void* handlerData = nullptr;
            DWORD64 frame = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, c.Rip, f, &c, &handlerData, &frame, nullptr);
        }
    }
    ResumeThread(thread);
    return depth;
}

void CheckParkedCapture() {
    parkEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, &ParkedThread, nullptr, 0, nullptr);
    while (!parked) Sleep(1);
    Sleep(50);  // well inside the wait
    HANDLE h = OpenThread(hw::kSampledThreadAccess, FALSE, GetThreadId(t));
    hw::ThreadStackInfo info;
    uint64_t a[48] = {};
    int depth = hw::CaptureThreadStack(h, info, a, 48);
    const uint64_t expected[3] = {returnIntoMiddle, returnIntoOuter, returnIntoStart};
    int found = 0;
    for (int i = 0; i < depth && found < 3; ++i)
        if (a[i] == expected[found]) ++found;
    Check(depth > 3 && found == 3, "parked chain: return addresses in order",
          "depth " + std::to_string(depth) + ":" + Hex(a, depth) + " expected" + Hex(expected, 3));
    Check(info.stackBase != 0 && info.threadBlock != 0, "parked chain: stack base looked up");

    uint64_t ref[48] = {};
    int refDepth = WalkInPlace(h, ref, 48);
    uint64_t again[48] = {};
    int againDepth = hw::CaptureThreadStack(h, info, again, 48);
    bool same = refDepth == againDepth;
    for (int i = 0; same && i < refDepth; ++i) same = ref[i] == again[i];
    Check(same && refDepth > 0, "copy walk equals the system's in-place walk",
          "in place" + Hex(ref, refDepth) + " / copy" + Hex(again, againDepth));

    uint64_t small[24] = {};
    int smallDepth = hw::CaptureThreadStack(h, info, small, 3);
    Check(smallDepth == 3 && small[0] == again[0] && small[2] == again[2],
          "capacity keeps the innermost frames", std::to_string(smallDepth));

    std::vector<hw::WaitRange> waits = hw::BuildSystemWaitRanges();
    hw::OtherStackSample s;
    s.depth = 1;
    s.addresses[0] = a[0];
    Check(hw::IsWaitingSample(s, waits), "a thread parked in WaitForSingleObject is waiting",
          "stopped at" + Hex(a, 1));

    SetEvent(parkEvent);
    WaitForSingleObject(t, 5000);
    Check(hw::CaptureThreadStack(h, info, a, 48) == 0, "an ended thread yields nothing");
    CloseHandle(h);
    CloseHandle(t);
}

// Starts a thread that spins until released, captures it once while it spins, then releases and
// joins it. Returns the capture's depth.
int CaptureSpinningThread(LPTHREAD_START_ROUTINE start, const std::atomic<bool>& running, volatile char& release,
                          uint64_t (&a)[48]) {
    HANDLE t = CreateThread(nullptr, 0, start, nullptr, 0, nullptr);
    while (!running) Sleep(1);
    Sleep(20);
    HANDLE h = OpenThread(hw::kSampledThreadAccess, FALSE, GetThreadId(t));
    hw::ThreadStackInfo info;
    const int depth = hw::CaptureThreadStack(h, info, a, 48);
    release = 1;
    WaitForSingleObject(t, 5000);
    CloseHandle(h);
    CloseHandle(t);
    return depth;
}

void CheckLeafCapture() {
    uint64_t a[48] = {};
    const int depth = CaptureSpinningThread(&LeafThread, leafRunning, leafRelease, a);
    const uint64_t leaf = reinterpret_cast<uintptr_t>(&hws_leaf_spin);
    const uint64_t ret = ReturnAfterLeafCall();
    Check(depth >= 2 && a[0] >= leaf && a[0] < leaf + 16 && a[1] == ret,
          "leaf: stop address then its return address",
          "depth " + std::to_string(depth) + ":" + Hex(a, depth) + " leaf " + Hex(&leaf, 1) + " ret " +
              Hex(&ret, 1));
}

// ---- a thread whose frame register holds no stack address when its caller is unwound
volatile char framedRelease = 0;
std::atomic<bool> framedRunning{false};
DWORD WINAPI FramedThread(void*) {
    framedRunning = true;
    hws_framed_call(&framedRelease);
    return 0;
}

void CheckFrameRegisterOutsideTheStack() {
    uint64_t a[48] = {};
    // Unwinding hws_framed_call from rbp = 0x12340 would read unmapped memory: the walk ends there.
    const int depth = CaptureSpinningThread(&FramedThread, framedRunning, framedRelease, a);
    const uint64_t ret = reinterpret_cast<uintptr_t>(hws_framed_return);
    Check(depth == 2 && a[1] == ret, "frame register outside the stack copy ends the walk",
          "depth " + std::to_string(depth) + ":" + Hex(a, depth) + " return " + Hex(&ret, 1));
}

void CheckThreadSearchAndList() {
    HANDLE render = CreateThread(nullptr, 0, &IdleThread, nullptr, CREATE_SUSPENDED, nullptr);
    HANDLE rhi = CreateThread(nullptr, 0, &IdleThread, nullptr, CREATE_SUSPENDED, nullptr);
    HANDLE worker = CreateThread(nullptr, 0, &IdleThread, nullptr, CREATE_SUSPENDED, nullptr);
    HANDLE unnamed = CreateThread(nullptr, 0, &IdleThread, nullptr, CREATE_SUSPENDED, nullptr);
    Name(render, L"RenderThread 0");
    Name(rhi, L"RHIThread");
    Name(worker, L"Pool worker \u00e9");
    for (HANDLE h : {render, rhi, worker, unnamed}) ResumeThread(h);
    Sleep(20);

    const char16_t* prefixes[] = {u"RenderThread", u"RHIThread", u"RHISubmissionThread"};
    void* found[3] = {};
    hw::FindEngineThreads(prefixes, found, 3);
    void* foundRender = found[0];
    void* foundRhi = found[1];
    void* foundSubmission = found[2];
    Check(foundRender && GetThreadId(foundRender) == GetThreadId(render), "search: render thread by prefix");
    Check(foundRhi && GetThreadId(foundRhi) == GetThreadId(rhi), "search: RHI thread");
    Check(!foundSubmission, "search: no submission thread");
    std::u16string description;
    Check(hw::platform::ReadThreadDescription(foundRender, &description) && description == u"RenderThread 0",
          "description read");

    hw::SamplerState state;
    hw::InitSamplerState(state, 40, 20, 1000);
    state.tracked[hw::kGameThread].threadId = GetThreadId(unnamed);  // stands in for the game thread
    state.tracked[hw::kRenderThread].handle = foundRender;
    state.tracked[hw::kRhiThread].handle = foundRhi;
    state.otherThreads.push_back(
        hw::MakeOtherThread(OpenThread(hw::kSampledThreadAccess, FALSE, GetThreadId(worker)), 1, "stale"));
    hw::EnumerateOtherThreads(state);
    bool workerNamed = false, selfListed = false, trackedListed = false, stale = false, allOpen = true;
    std::string names;
    for (const hw::OtherThread& t : state.otherThreads) {
        names += " [" + t.name + "]";
        if (t.threadId == GetThreadId(worker)) workerNamed = t.name == "Pool worker \xc3\xa9";
        if (t.threadId == GetCurrentThreadId()) selfListed = true;
        if (t.threadId == GetThreadId(render) || t.threadId == GetThreadId(rhi) ||
            t.threadId == GetThreadId(unnamed))
            trackedListed = true;
        if (t.name == "stale") stale = true;
        if (!t.handle || static_cast<int>(t.samples.size()) != hw::kOtherSampleCap) allOpen = false;
    }
    Check(workerNamed, "list: named by description in UTF-8", names);
    Check(!selfListed && !trackedListed && !stale && allOpen,
          "list: without the caller and the tracked threads", names);

    auto recordOf = [&](HANDLE thread) -> const hw::OtherThread* {
        for (const hw::OtherThread& t : state.otherThreads)
            if (t.threadId == GetThreadId(thread)) return &t;
        return nullptr;
    };
    void* const workerHandle = recordOf(worker) ? recordOf(worker)->handle : nullptr;

    // An unnamed thread other than the tracked ones is listed as "thread <id>".
    state.tracked[hw::kGameThread].threadId = 0;
    hw::EnumerateOtherThreads(state);
    bool fallback = false;
    for (const hw::OtherThread& t : state.otherThreads)
        if (t.threadId == GetThreadId(unnamed))
            fallback = t.name == "thread " + std::to_string(GetThreadId(unnamed));
    Check(fallback, "list: unnamed thread gets its id");

    // A thread already listed keeps its handle. One found without a name is asked once more (a
    // thread may name itself just after it starts); a named one is not.
    Name(unnamed, L"Named late");
    Name(worker, L"Pool worker renamed");
    hw::EnumerateOtherThreads(state);
    const hw::OtherThread* late = recordOf(unnamed);
    const hw::OtherThread* kept = recordOf(worker);
    Check(late && late->name == "Named late", "list: a thread listed unnamed is asked once more",
          late ? late->name : "(gone)");
    Check(kept && kept->handle == workerHandle && kept->name == "Pool worker \xc3\xa9",
          "list: a listed thread keeps its handle and its name", kept ? kept->name : "(gone)");
    Name(unnamed, L"Named again");
    hw::EnumerateOtherThreads(state);
    late = recordOf(unnamed);
    Check(late && late->name == "Named late", "list: then its name is kept", late ? late->name : "(gone)");
}

void CheckWaitRanges() {
    LoadLibraryW(L"win32u.dll");
    std::vector<hw::WaitRange> ranges = hw::BuildSystemWaitRanges();
    std::vector<uint64_t> expected;
    for (const hw::WaitFunctionRow& row : hw::kWaitFunctionTable) {
        HMODULE m = GetModuleHandleW(reinterpret_cast<const wchar_t*>(row.module));
        for (const char* const* n = row.functions; m && *n; ++n)
            if (FARPROC p = GetProcAddress(m, *n)) expected.push_back(reinterpret_cast<uintptr_t>(p));
    }
    bool same = ranges.size() == expected.size();
    for (size_t i = 0; same && i < ranges.size(); ++i)
        same = ranges[i].start == expected[i] && ranges[i].end == expected[i] + 32;
    const uint64_t zwWait =
        reinterpret_cast<uintptr_t>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "ZwWaitForSingleObject"));
    const uint64_t getMessage =
        reinterpret_cast<uintptr_t>(GetProcAddress(GetModuleHandleW(L"win32u.dll"), "NtUserGetMessage"));
    bool hasBoth = false, hasNt = false;
    for (const hw::WaitRange& r : ranges) {
        hasNt = hasNt || r.start == zwWait;
        hasBoth = hasBoth || (getMessage && r.start == getMessage);
    }
    Check(same && hasNt && hasBoth, "wait ranges from ntdll and win32u",
          std::to_string(ranges.size()) + " of " + std::to_string(expected.size()));
    std::printf("wait ranges resolved: %zu\n", ranges.size());
}

void CheckSamplerThread() {
    std::vector<DWORD> before;
    hw::SamplerState probe;
    hw::EnumerateOtherThreads(probe);
    for (const hw::OtherThread& t : probe.otherThreads) before.push_back(t.threadId);
    // Both read by the sampler thread for the rest of the process.
    static hw::TickChannel tick;
    static hw::Sampler sampler;
    hw::StartHitchSampler(sampler, tick, 40.0, 20.0, 0.0);
    hw::StartHitchSampler(sampler, tick, 40.0, 20.0, 0.0);  // a second call starts nothing
    Sleep(50);
    hw::EnumerateOtherThreads(probe);
    int fresh = 0, highest = 0;
    for (const hw::OtherThread& t : probe.otherThreads) {
        bool old = false;
        for (DWORD id : before) old = old || id == t.threadId;
        if (old) continue;
        ++fresh;
        HANDLE h = OpenThread(THREAD_QUERY_INFORMATION, FALSE, t.threadId);
        if (h && GetThreadPriority(h) == THREAD_PRIORITY_HIGHEST) ++highest;
        if (h) CloseHandle(h);
    }
    Check(fresh == 1 && highest == 1, "one sampler thread at the highest priority",
          std::to_string(fresh) + " new, " + std::to_string(highest) + " highest");
}

using hw::testwin::ThunkFn;

std::atomic<bool> stopChurn{false};

DWORD WINAPI ChurnDlls(void*) {
    while (!stopChurn.load()) hw::testwin::LoadAndFreeDllsOnce();
    return 0;
}

struct LookupLoop {
    uint64_t thunk;
    std::atomic<bool> stop;
    std::atomic<long> lookups;
    std::atomic<long> missed;
};

DWORD WINAPI LookUpInALoop(void* param) {
    auto* l = static_cast<LookupLoop*>(param);
    // The bare system look-up under the guard alone, back to back: the tightest race there is.
    // Unguarded, Wine faults here within a fraction of a second.
    while (!l->stop.load()) {
        hw::platform::UnwindLookupGuard guard;
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(l->thunk + 8, &imageBase, nullptr);
        if (!entry || imageBase + entry->BeginAddress != l->thunk) ++l->missed;
        ++l->lookups;
    }
    return 0;
}

struct ThunkedSpin {
    ThunkFn thunk;
    volatile char flag;
    std::atomic<bool> entered;
};

void SpinThroughLeaf(void* param) {
    auto* p = static_cast<ThunkedSpin*>(param);
    p->entered = true;
    hws_leaf_spin(&p->flag);
}

DWORD WINAPI SpinInThunk(void* param) {
    auto* p = static_cast<ThunkedSpin*>(param);
    p->thunk(&SpinThroughLeaf, p);
    return 0;
}

// Under Wine the system's unwind lookup walks the module list without a lock; our captures and
// function look-ups must hold it off while other threads load and free DLLs. Without that this
// loop faults inside the lookup within a second or two.
void CheckLookupsWhileDllsComeAndGo() {
    ThunkedSpin spin{hw::testwin::MakeRunTimeThunk(), 0, false};
    if (!spin.thunk) {
        Check(false, "lookups while DLLs come and go", "no run-time code");
        return;
    }
    HANDLE spinner = CreateThread(nullptr, 0, &SpinInThunk, &spin, 0, nullptr);
    while (!spin.entered) Sleep(1);
    HANDLE churn[3];
    for (HANDLE& h : churn) h = CreateThread(nullptr, 0, &ChurnDlls, nullptr, 0, nullptr);
    const uint64_t thunk = reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(spin.thunk));
    LookupLoop loop{thunk, false, 0, 0};
    HANDLE looker = CreateThread(nullptr, 0, &LookUpInALoop, &loop, 0, nullptr);
    hw::ThreadStackInfo info;
    long captures = 0, shallow = 0;
    // Counts, not a time: a loaded machine is slower, not less thorough.
    hw::platform::ModuleCache modules;
    const hw::SymbolSource symbols = hw::SystemSymbols(modules);
    const DWORD start = GetTickCount();
    while ((captures < 40 || loop.lookups < 300000) && GetTickCount() - start < 90000) {
        uint64_t a[48];
        const int depth = hw::CaptureThreadStack(spinner, info, a, 48);
        ++captures;
        bool throughThunk = false;
        for (int i = 0; i < depth; ++i) throughThunk |= a[i] >= thunk && a[i] < thunk + hw::testwin::kThunkBytes;
        if (depth < 4 || !throughThunk) ++shallow;
        // The report's look-up, with its module pin.
        uint64_t begin = 0;
        if (!symbols.functionStart(symbols.context, thunk + 8, &begin) || begin != thunk) ++loop.missed;
    }
    loop.stop = true;
    stopChurn = true;
    spin.flag = 1;
    WaitForMultipleObjects(3, churn, TRUE, 5000);
    WaitForSingleObject(spinner, 5000);
    WaitForSingleObject(looker, 5000);
    for (HANDLE h : churn) CloseHandle(h);
    CloseHandle(spinner);
    CloseHandle(looker);
    Check(hw::platform::UnwindLookupNeedsLoaderLock(), "the loader lock guards lookups under Wine");
    Check(captures >= 40 && loop.lookups >= 300000 && shallow == 0 && loop.missed == 0,
          "lookups while DLLs come and go",
          std::to_string(captures) + " captures, " + std::to_string(shallow) + " shallow, " +
              std::to_string(loop.lookups.load()) + " look-ups, " + std::to_string(loop.missed.load()) +
              " missed, " + std::to_string(GetTickCount() - start) + " ms");
}

// ---- a thread joining another, as a game thread joins a worker it started
HANDLE joinTarget = nullptr;
HANDLE joinRelease = nullptr;
DWORD WINAPI JoinTargetMain(void*) {
    WaitForSingleObject(joinRelease, INFINITE);
    return 0;
}
DWORD WINAPI JoinerMain(void*) {
    WaitForSingleObject(joinTarget, INFINITE);
    return 0;
}

std::string HexValue(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// Whether the stopped wait tells which handle it waits on: Wine 8 routes WaitForSingleObject through
// NtWaitForMultipleObjects, whose thread context keeps Rdx (the handle array on the caller's stack)
// but not Rcx; on Windows the system call keeps its first argument in R10. And whether the system's
// wait-chain traversal answers at all.
void CheckJoinedThreadFromTheWait() {
    joinRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    joinTarget = CreateThread(nullptr, 0, &JoinTargetMain, nullptr, 0, nullptr);
    Name(joinTarget, L"Join target");
    HANDLE joiner = CreateThread(nullptr, 0, &JoinerMain, nullptr, 0, nullptr);
    Sleep(200);
    HANDLE h = OpenThread(hw::kSampledThreadAccess, FALSE, GetThreadId(joiner));
    hw::ThreadStackInfo info;
    uint64_t a[48];
    hw::CaptureInfo ci;
    const int depth = hw::CaptureThreadStack(h, info, a, 48, &ci);
    const uint64_t target = reinterpret_cast<uintptr_t>(joinTarget);
    std::printf("INFO join: stopped at %s, rcx %s, r10 %s, first of the Rdx array %s; the joined thread's handle %s\n",
                HexValue(ci.rip).c_str(), HexValue(ci.rcx).c_str(), HexValue(ci.r10).c_str(),
                HexValue(ci.firstOfArray).c_str(), HexValue(target).c_str());
    uint64_t handles[2] = {};
    const int n = hw::WaitHandles(ci, handles);
    const bool read = (n > 0 && handles[0] == target) || (n > 1 && handles[1] == target);
    Check(depth > 0 && ci.taken != 0 && read, "join: the handle waited on is read from the stopped wait",
          std::to_string(n) + " candidates " + HexValue(handles[0]) + " " + HexValue(handles[1]));
    uint32_t id = 0;
    std::string name;
    void* opened = hw::OpenThreadOfHandle(target, &id, &name);
    Check(opened && id == GetThreadId(joinTarget) && name == "Join target" && opened != joinTarget,
          "join: the joined thread is opened as our own handle and named", name);
    if (opened) CloseHandle(static_cast<HANDLE>(opened));
    Check(!hw::OpenThreadOfHandle(reinterpret_cast<uintptr_t>(joinRelease), &id, &name) &&
              !hw::OpenThreadOfHandle(0x12345678, &id, &name) &&
              !hw::OpenThreadOfHandle(reinterpret_cast<uintptr_t>(GetCurrentThread()), &id, &name),
          "join: an event, a stale value and the caller itself are no thread to sample");

    // Wait-chain traversal (advapi32): kept out of the sampler unless the system answers.
    using OpenSessionFn = void*(WINAPI*)(DWORD, void*);
    HMODULE advapi = LoadLibraryW(L"advapi32.dll");
    auto openSession = advapi ? hw::platform::ProcAddress<OpenSessionFn>(advapi, "OpenThreadWaitChainSession") : nullptr;
    void* session = openSession ? openSession(0, nullptr) : nullptr;
    std::printf("INFO wait chain: OpenThreadWaitChainSession %s (error %lu)\n",
                session ? "answered" : openSession ? "refused" : "missing", GetLastError());

    SetEvent(joinRelease);
    WaitForSingleObject(joiner, 5000);
    WaitForSingleObject(joinTarget, 5000);
    CloseHandle(h);
    CloseHandle(joiner);
    CloseHandle(joinTarget);
}

}  // namespace

// ---- a suspend that fails is no stopped thread
volatile char spinRelease = 0;
std::atomic<bool> spinRunning{false};
DWORD WINAPI SpinThread(void*) {
    spinRunning = true;
    while (!spinRelease) {
    }
    return 0;
}

// A handle without THREAD_SUSPEND_RESUME, and a thread that has ended, give a failed suspend: the
// capture then reads nothing of the thread (it may be running) and resumes nothing.
void CheckFailedSuspend() {
    using hw::platform::SuspendState;
    HANDLE t = CreateThread(nullptr, 0, &SpinThread, nullptr, 0, nullptr);
    while (!spinRunning) Sleep(1);
    HANDLE full = OpenThread(hw::kSampledThreadAccess, FALSE, GetThreadId(t));
    HANDLE limited = OpenThread(THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION, FALSE, GetThreadId(t));
    Check(hw::platform::SuspendOtherThread(limited) == SuspendState::Failed,
          "suspend without THREAD_SUSPEND_RESUME fails");
    bool scopedStopped;
    {
        hw::platform::ScopedSuspend stop(limited);
        scopedStopped = stop.stopped();
    }
    Check(!scopedStopped, "scoped suspend without THREAD_SUSPEND_RESUME stops nothing");
    Check(!hw::platform::ResumeOtherThread(limited), "a refused resume is told as refused");
    // The thread block looked up through a full handle, so the capture goes on to the suspend.
    hw::ThreadStackInfo info;
    uint64_t a[48] = {};
    const bool looked = hw::LookUpThreadBlock(full, info);
    const int depth = hw::CaptureThreadStack(limited, info, a, 48);
    Check(looked && depth == 0, "a thread that could not be suspended is not captured",
          "depth " + std::to_string(depth));
    const DWORD count = SuspendThread(full);
    ResumeThread(full);
    Check(count == 0, "and it is left running as it was", "suspend count " + std::to_string(count));
    spinRelease = 1;
    WaitForSingleObject(t, 5000);
    Check(hw::platform::SuspendOtherThread(full) == SuspendState::Failed, "suspend of an ended thread fails");
    CloseHandle(limited);
    CloseHandle(full);
    CloseHandle(t);
}

int main() {
    CheckParkedCapture();
    CheckLeafCapture();
    CheckFrameRegisterOutsideTheStack();
    CheckFailedSuspend();
    CheckThreadSearchAndList();
    CheckWaitRanges();
    CheckSamplerThread();
    CheckLookupsWhileDllsComeAndGo();
    CheckJoinedThreadFromTheWait();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
