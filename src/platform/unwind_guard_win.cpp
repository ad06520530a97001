/*
 * Takes the loader lock for the lifetime of a guard object, but only under Wine. Loader resolves
 * the lock functions once, and a null lock there means that no guard is needed.
 */
#include "platform/unwind_guard_win.h"

#include <windows.h>

#include "platform/proc_address_win.h"

namespace hw::platform {
namespace {

using LdrLockLoaderLockFn = LONG(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using LdrUnlockLoaderLockFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

struct LoaderLock {
    LdrLockLoaderLockFn lock = nullptr;
    LdrUnlockLoaderLockFn unlock = nullptr;
};

const LoaderLock& Loader() {
    static const LoaderLock loader = [] {
        LoaderLock l;
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (!ntdll || !RunningUnderWine()) return l;  // Windows needs no guard
        l.lock = ProcAddress<LdrLockLoaderLockFn>(ntdll, "LdrLockLoaderLock");
        l.unlock = ProcAddress<LdrUnlockLoaderLockFn>(ntdll, "LdrUnlockLoaderLock");
        // Both or neither: a lock that could not be released must not be taken.
        if (!l.lock || !l.unlock) l = LoaderLock{};
        return l;
    }();
    return loader;
}

}  // namespace

bool UnwindLookupNeedsLoaderLock() {
    return Loader().lock != nullptr;
}

UnwindLookupGuard::UnwindLookupGuard() {
    const LoaderLock& l = Loader();
    // usable_ keeps its default of true here, so the lookups go ahead without the lock.
    if (!l.lock) return;
    ULONG_PTR cookie = 0;
    // A negative status is a failure.
    held_ = l.lock(0, nullptr, &cookie) >= 0;
    cookie_ = cookie;
    usable_ = held_;
}

UnwindLookupGuard::~UnwindLookupGuard() {
    if (held_) Loader().unlock(0, cookie_);
}

}  // namespace hw::platform
