/*
 * Finds, opens and names threads of the current process. Two searches share one filtered walk over
 * a system snapshot: one fills missing engine handles by description prefix, the other gathers ids
 * and hands them to RebuildOtherThreads with callbacks to open, name and close. Both searches and
 * the handle lookup leave out the calling thread, which could not resume itself once suspended.
 */
#include "sampler/sampler_threads_win.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstring>

#include "core/log.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sampler/sampler_loop.h"

namespace hw {
namespace {

constexpr std::size_t kThreadNameBytes = 95;

// Calls visit(thread id) for every thread of this process in snapshot order until it returns
// false. False when no snapshot could be taken.
template <typename Visit>
bool ForEachOwnThread(Visit visit) {
    // A thread snapshot covers the whole system whatever process id is passed, so the loop must
    // filter by owner.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    const DWORD process = GetCurrentProcessId();
    THREADENTRY32 entry;
    std::memset(&entry, 0, sizeof entry);
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process) continue;
        if (!visit(static_cast<uint32_t>(entry.th32ThreadID))) break;
    }
    CloseHandle(snapshot);
    // Also true when visit ended the walk early.
    return true;
}

void* OpenListed(void*, uint32_t id) {
    return OpenSampledThread(id);
}

bool NameListed(void*, void* handle, uint32_t id, std::string* name) {
    return NameSampledThread(handle, id, name);
}

void CloseListed(void*, void* handle) {
    CloseSampledThread(handle);
}

}  // namespace

void* OpenSampledThread(uint32_t threadId) {
    return OpenThread(kSampledThreadAccess, FALSE, threadId);
}

void CloseSampledThread(void* handle) {
    CloseHandle(static_cast<HANDLE>(handle));
}

uint32_t SampledThreadId(void* handle) {
    return handle ? static_cast<uint32_t>(GetThreadId(static_cast<HANDLE>(handle))) : 0;
}

bool NameSampledThread(void* handle, uint32_t threadId, std::string* name) {
    std::u16string description;
    if (platform::ReadThreadDescription(handle, &description))
        *name = Utf16ToUtf8(description, kThreadNameBytes);
    else
        name->clear();
    // An empty description counts as none, so it too gets the fallback name and false.
    if (!name->empty()) return true;
    char fallback[32];
    FormatBounded(fallback, sizeof fallback, "thread %lu", static_cast<unsigned long>(threadId));
    *name = fallback;
    return false;
}

void FindEngineThreads(const char16_t* const* prefixes, void** handles, int count) {
    const uint32_t self = static_cast<uint32_t>(GetCurrentThreadId());
    ForEachOwnThread([&](uint32_t id) {
        bool wanted = false;
        // Checked anew for each thread, since an earlier visit may have filled the last null slot;
        // the walk then ends.
        for (int i = 0; i < count; ++i) wanted |= handles[i] == nullptr;
        if (!wanted) return false;
        if (id == self) return true;
        void* h = OpenSampledThread(id);
        if (!h) return true;
        std::u16string description;
        platform::ReadThreadDescription(h, &description);
        for (int i = 0; i < count; ++i) {
            // A thread fills at most one slot, the lowest null index whose prefix matches, and its
            // handle stays open for the caller.
            if (!handles[i] && description.starts_with(prefixes[i])) {
                handles[i] = h;
                return true;
            }
        }
        CloseSampledThread(h);
        return true;
    });
}

void EnumerateOtherThreads(SamplerState& state) {
    const uint32_t skip[] = {static_cast<uint32_t>(GetCurrentThreadId()), state.tracked[kGameThread].threadId,
                             SampledThreadId(state.tracked[kRenderThread].handle),
                             SampledThreadId(state.tracked[kRhiThread].handle),
                             SampledThreadId(state.tracked[kRhiSubmissionThread].handle)};
    std::vector<uint32_t> ids;
    const bool listed = ForEachOwnThread([&](uint32_t id) {
        // An id of 0 stands for a tracked thread without a usable handle and excludes nothing.
        for (uint32_t s : skip)
            if (s != 0 && s == id) return true;
        ids.push_back(id);
        return true;
    });
    if (!listed) return;  // no snapshot: the list stays as it was
    RebuildOtherThreads(state.otherThreads, ids,
                        OtherThreadSource{nullptr, &OpenListed, &NameListed, &CloseListed});
}

void* OpenThreadOfHandle(uint64_t value, uint32_t* threadId, std::string* name) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    const DWORD id = GetThreadId(h);  // 0 for anything that is not a thread
    // Thread ids are system-wide, so a handle to another process's thread yields a nonzero id and
    // needs the owner check.
    if (id == 0 || id == GetCurrentThreadId() || GetProcessIdOfThread(h) != GetCurrentProcessId())
        return nullptr;
    // The given handle may lack suspend access and is left open; the caller closes the new one.
    void* ours = OpenSampledThread(static_cast<uint32_t>(id));
    if (!ours) return nullptr;
    *threadId = static_cast<uint32_t>(id);
    // Either kind of name will do, so the result is ignored.
    NameSampledThread(ours, static_cast<uint32_t>(id), name);
    return ours;
}

}  // namespace hw
