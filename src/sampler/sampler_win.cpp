#include "sampler/sampler_win.h"

#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/foreign_call.h"
#include "core/immortal.h"
#include "core/log.h"
#include "core/perf_clock.h"
#include "platform/mutex.h"
#include "platform/precise_wait_win.h"
#include "platform/module.h"
#include "platform/proc_address_win.h"
#include "platform/unwind_guard_win.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sampler/export_names.h"
#include "sampler/sampler.h"
#include "sampler/freeze_report.h"
#include "sampler/module_kinds_win.h"
#include "sampler/sampler_loop.h"
#include "sampler/stack_capture_win.h"

namespace hw {
namespace {

constexpr std::size_t kThreadNameBytes = 95;

using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

GetThreadDescriptionFn ResolveGetThreadDescription() {
    static const GetThreadDescriptionFn fn = [] {
        auto f = platform::ProcAddress<GetThreadDescriptionFn>(GetModuleHandleW(L"kernel32.dll"),
                                                               "GetThreadDescription");
        if (!f)
            f = platform::ProcAddress<GetThreadDescriptionFn>(GetModuleHandleW(L"kernelbase.dll"),
                                                              "GetThreadDescription");
        return f;
    }();
    return fn;
}

// Calls visit(thread id) for every thread of this process in snapshot order until it returns
// false. False when no snapshot could be taken.
template <typename Visit>
bool ForEachOwnThread(Visit visit) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    const DWORD process = GetCurrentProcessId();
    THREADENTRY32 entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process) continue;
        if (!visit(static_cast<uint32_t>(entry.th32ThreadID))) break;
    }
    CloseHandle(snapshot);
    return true;
}

// The name a report gives a thread: its description in UTF-8, else "thread <id>". True when the
// thread has a description of its own.
bool NameThread(void* handle, uint32_t id, std::string* name) {
    *name = Utf16ToUtf8(ThreadDescription(handle), kThreadNameBytes);
    if (!name->empty()) return true;
    char fallback[32];
    FormatBounded(fallback, sizeof fallback, "thread %lu", static_cast<unsigned long>(id));
    *name = fallback;
    return false;
}

uint32_t IdOf(void* handle) {
    return handle ? static_cast<uint32_t>(GetThreadId(static_cast<HANDLE>(handle))) : 0;
}

bool FunctionStart(void*, uint64_t address, uint64_t* start) {
    platform::UnwindLookupGuard guard;
    if (!guard.usable()) return false;  // the report keys this address by itself
    ModulePin pin;  // the module may be unloading while the report is built
    pin.Hold(address);
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(address, &imageBase, nullptr);
    if (entry) *start = imageBase + entry->BeginAddress;
    pin.Release();
    return entry != nullptr;
}

bool ModuleOf(void*, uint64_t address, uint64_t* base, std::u16string* path) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(address)), &module) ||
        !module)
        return false;
    *base = reinterpret_cast<uintptr_t>(module);
    *path = platform::ModuleFilePath(module);
    return true;
}

// Whether [address, address + size) is committed memory that may be read. The last readable region
// found is remembered: an image's tables are read in many small pieces.
struct ReadableRegions {
    uint64_t start = 0;
    uint64_t end = 0;
};

bool Readable(void* context, const uint8_t* address, std::size_t size) {
    auto& known = *static_cast<ReadableRegions*>(context);
    uint64_t at = reinterpret_cast<uintptr_t>(address);
    const uint64_t end = at + size;
    if (end < at) return false;
    while (at < end) {
        if (at >= known.start && at < known.end) {
            at = known.end;
            continue;
        }
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<const void*>(static_cast<uintptr_t>(at)), &info, sizeof info) == 0 ||
            info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) || info.Protect == 0)
            return false;
        known.start = reinterpret_cast<uintptr_t>(info.BaseAddress);
        known.end = known.start + info.RegionSize;
    }
    return true;
}

struct CachedImageNames {
    uint64_t base;
    bool usable;
    ImageNames names;
};

// The export tables read so far, one per module base; an image reloaded at the same base is read
// again. Reports may be built on more than one thread, so the cache has a lock of its own (never
// taken while a thread is held stopped).
constinit Immortal<std::vector<CachedImageNames>> imageNameCache;
constinit platform::Mutex imageNameCacheMutex;

bool ExportName(void*, uint64_t base, uint32_t rva, const uint32_t* unwindBegin, std::string* name,
                uint32_t* offset) {
    ModulePin pin;  // the module stays mapped while its tables are read
    pin.Hold(base);
    ReadableRegions regions;
    const ImageReader reader{&regions, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(base)), &Readable};
    uint32_t size = 0, stamp = 0;
    bool found = false;
    if (ReadImageIdentity(reader, &size, &stamp) && rva < size) {
        std::lock_guard<platform::Mutex> hold(imageNameCacheMutex);
        std::vector<CachedImageNames>& cache = *imageNameCache;
        CachedImageNames* entry = nullptr;
        for (CachedImageNames& c : cache)
            if (c.base == base) entry = &c;
        if (!entry || entry->names.sizeOfImage != size || entry->names.timeDateStamp != stamp) {
            if (!entry) entry = &cache.emplace_back(CachedImageNames{base, false, {}});
            entry->usable = ReadImageNames(reader, entry->names);
            entry->names.sizeOfImage = size;
            entry->names.timeDateStamp = stamp;
        }
        if (entry->usable) {
            const ExportHit hit = ExportNameAt(entry->names, rva, unwindBegin);
            if (hit.name) {
                *name = hit.name;
                *offset = hit.offset;
                found = true;
            }
        }
    }
    pin.Release();
    return found;
}

constinit SymbolSource systemSymbols{nullptr,     &FunctionStart,    &ModuleOf,
                                     &ExportName, &SystemModuleKind, &SystemUnixCode};

void* LoadedModule(const char16_t* name) {
    return GetModuleHandleW(reinterpret_cast<const wchar_t*>(name));
}

uint64_t ExportAddress(void* module, const char* name) {
    return reinterpret_cast<uintptr_t>(GetProcAddress(static_cast<HMODULE>(module), name));
}

int Capture(void* handle, ThreadStackInfo& stack, uint64_t* addresses, int capacity, CaptureInfo* info) {
    return CaptureThreadStack(handle, stack, addresses, capacity, info);
}

// The two waits whose first handle tells what a thread waits for. Under Wine (8) every wait of
// kernelbase, WaitForSingleObject's too, goes through NtWaitForMultipleObjects, and the context of a
// thread blocked there keeps Rdx (the handle array, on the caller's stack) but not the first
// argument; on Windows the system call leaves its first argument in R10.
struct WaitEntryPoints {
    uint64_t single = 0;
    uint64_t multiple = 0;
};

const WaitEntryPoints& WaitEntries() {
    static const WaitEntryPoints entries = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return WaitEntryPoints{ExportAddress(ntdll, "NtWaitForSingleObject"),
                               ExportAddress(ntdll, "NtWaitForMultipleObjects")};
    }();
    return entries;
}

bool StoppedIn(uint64_t rip, uint64_t entry) {
    return entry != 0 && rip - entry < 32;  // as a wait range
}

void CloseThreadHandle(void* handle) {
    CloseHandle(static_cast<HANDLE>(handle));
}

uint32_t ThreadIdOf(void* handle) {
    return IdOf(handle);
}

[[noreturn]] void SamplerMain(Sampler& sampler) {
    platform::NameCurrentThread(L"Hitchwarden sampler");
    platform::PreciseWaiter waiter;
    SamplerState& state = sampler.state;
    const TickChannel& tick = *sampler.tick;
    const SamplerPlatform platform{&OpenSampledThread, &FindEngineThreads, &Capture, &EnumerateOtherThreads,
                                   SystemSymbols(), &WaitHandles, &OpenThreadOfHandle, &CloseThreadHandle,
                                   &ThreadIdOf};
    GuardedCall(sampler.feature, [&] {
        state.waitRanges = BuildSystemWaitRanges();
        WaitEntries();
        InitSamplerState(state, sampler.hitchMs, sampler.sampleAfterMs, PerfClock::Frequency());
        InitFreezeCapture(sampler.freeze);
        PrepareStackCapture();
    });
    uint64_t due = 0;
    // An exception (an allocation the heap cannot meet while a report is built) ends the sampling,
    // with one line; the thread then idles, as every thread of ours stays.
    while (GuardedCall(sampler.feature, [&] {
        due = SamplerPoll(state, platform, tick);
        GiveFreezeRoom(sampler.freeze, state);
        // A frozen frame is a long one, so the sampler polls every millisecond through it and the
        // freeze report's window always sees its polls.
        FreezePoll(sampler.freeze, state, platform, tick, sampler.freezeReportSeconds, PerfClock::Now());
    }))
        waiter.WaitUntil(due);
    for (;;) platform::SleepMs(60000);
}

DWORD WINAPI SamplerThreadStart(void* sampler) {
    SamplerMain(*static_cast<Sampler*>(sampler));
}

}  // namespace

int WaitHandles(const CaptureInfo& info, uint64_t* handles) {
    const WaitEntryPoints& w = WaitEntries();
    if (StoppedIn(info.rip, w.multiple)) {
        handles[0] = info.firstOfArray;
        return 1;
    }
    if (StoppedIn(info.rip, w.single)) {
        handles[0] = info.r10;
        handles[1] = info.rcx;
        return 2;
    }
    return 0;
}

void* OpenThreadOfHandle(uint64_t value, uint32_t* threadId, std::string* name) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    const DWORD id = GetThreadId(h);  // 0 for anything that is not a thread
    if (id == 0 || id == GetCurrentThreadId() || GetProcessIdOfThread(h) != GetCurrentProcessId()) return nullptr;
    HANDLE ours = OpenThread(kSampledThreadAccess, FALSE, id);
    if (!ours) return nullptr;
    *threadId = static_cast<uint32_t>(id);
    NameThread(ours, static_cast<uint32_t>(id), name);
    return ours;
}

void* OpenSampledThread(uint32_t threadId) {
    return OpenThread(kSampledThreadAccess, FALSE, threadId);
}

std::u16string ThreadDescription(void* thread) {
    GetThreadDescriptionFn get = ResolveGetThreadDescription();
    if (!get) return {};
    PWSTR text = nullptr;
    std::u16string out;
    if (SUCCEEDED(get(static_cast<HANDLE>(thread), &text)) && text)
        out = reinterpret_cast<const char16_t*>(text);
    if (text) LocalFree(text);
    return out;
}

void FindEngineThreads(const char16_t* const* prefixes, void** handles, int count) {
    const uint32_t self = static_cast<uint32_t>(GetCurrentThreadId());
    ForEachOwnThread([&](uint32_t id) {
        bool wanted = false;
        for (int i = 0; i < count; ++i) wanted |= handles[i] == nullptr;
        if (!wanted) return false;
        if (id == self) return true;
        HANDLE h = OpenThread(kSampledThreadAccess, FALSE, id);
        if (!h) return true;
        const std::u16string description = ThreadDescription(h);
        for (int i = 0; i < count; ++i) {
            if (!handles[i] && description.starts_with(prefixes[i])) {
                handles[i] = h;
                return true;
            }
        }
        CloseHandle(h);
        return true;
    });
}

namespace {

void* OpenOther(void*, uint32_t id) {
    return OpenThread(kSampledThreadAccess, FALSE, id);
}

bool OtherName(void*, void* handle, uint32_t id, std::string* name) {
    return NameThread(handle, id, name);
}

void CloseOther(void*, void* handle) {
    CloseHandle(static_cast<HANDLE>(handle));
}

}  // namespace

void EnumerateOtherThreads(SamplerState& state) {
    const uint32_t skip[] = {static_cast<uint32_t>(GetCurrentThreadId()), state.tracked[kGameThread].threadId,
                             IdOf(state.tracked[kRenderThread].handle),
                             IdOf(state.tracked[kRhiThread].handle),
                             IdOf(state.tracked[kRhiSubmissionThread].handle)};
    std::vector<uint32_t> ids;
    const bool listed = ForEachOwnThread([&](uint32_t id) {
        for (uint32_t s : skip)
            if (s != 0 && s == id) return true;
        ids.push_back(id);
        return true;
    });
    if (!listed) return;  // no snapshot: the list stays as it was
    RebuildOtherThreads(state.otherThreads, ids, OtherThreadSource{nullptr, &OpenOther, &OtherName, &CloseOther});
}

std::vector<WaitRange> BuildSystemWaitRanges() {
    return BuildWaitRanges(ExportLookup{&LoadedModule, &ExportAddress});
}

const SymbolSource& SystemSymbols() {
    return systemSymbols;
}

bool StartHitchSampler(Sampler& sampler, const TickChannel& tick, double hitchMs, double sampleAfterMs,
                       double freezeReportSeconds) {
    // Only the first call stores the thresholds, so a second call cannot race the running thread.
    if (sampler.started.exchange(true)) return false;
    sampler.hitchMs = hitchMs;
    sampler.sampleAfterMs = sampleAfterMs;
    sampler.freezeReportSeconds = freezeReportSeconds;
    sampler.tick = &tick;
    HANDLE thread = CreateThread(nullptr, 0, &SamplerThreadStart, &sampler, 0, nullptr);
    if (!thread) return false;
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    CloseHandle(thread);
    return true;
}

}  // namespace hw
