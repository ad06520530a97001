#pragma once
// Wine's unwind lookup (RtlLookupFunctionEntry, which RtlVirtualUnwind walks and
// RtlCaptureStackBackTrace call) finds the module of an address by walking the loader's module list
// without the loader lock, although that list's own rule asks for it. A DLL loaded or freed on another
// thread at that moment can make the walk read freed memory and fault. UnwindLookupGuard holds the
// loader lock around our lookups there.
//
// On Windows the lookup goes through the loader's inverted function table, which has its own lock, and
// the module pins keep the tables mapped; the guard takes nothing there, so it adds no lock and no
// lock order to Windows.
//
// Waiting for the loader lock is safe where the guard is used: the caller holds none of our locks and
// no thread is held suspended, so the owner never waits on the caller. The order loader lock, then the
// registered-code table's lock inside the lookup, is the one Wine's own exception dispatch uses. The
// lock is handed to waiters in turn, so threads that load DLLs in a loop cannot starve a walk (a
// try-lock would almost never see it free). Never construct a guard while a thread is held suspended:
// that thread may own the loader lock.
#include <cstdint>

namespace hw::platform {

// True where the guard takes the loader lock (under Wine). The first call resolves the loader's lock
// functions; call it once before any thread is suspended.
bool UnwindLookupNeedsLoaderLock();

class UnwindLookupGuard {
public:
    UnwindLookupGuard();
    ~UnwindLookupGuard();
    UnwindLookupGuard(const UnwindLookupGuard&) = delete;
    UnwindLookupGuard& operator=(const UnwindLookupGuard&) = delete;

    // False when the lock was needed and could not be taken: skip the lookups.
    bool usable() const { return usable_; }

private:
    uintptr_t cookie_ = 0;
    bool held_ = false;
    bool usable_ = true;
};

}  // namespace hw::platform
