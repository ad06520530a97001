#include <windows.h>

#include "platform/proc_address_win.h"
#include "platform/wake.h"

namespace hw::platform {
namespace {

// WaitOnAddress and WakeByAddressSingle (Windows 8 and later), resolved at run time. Under Wine
// they are a futex: waiting on them needs no wineserver round trip, where every wait on an event
// takes two (measured: one Linux wake-up per wait instead of two, and no wineserver time). A wake
// with nobody waiting costs no system call either, on Windows or Wine.
using WaitOnAddressFn = BOOL(WINAPI*)(volatile void* address, void* compare, SIZE_T size, DWORD milliseconds);
using WakeByAddressFn = void(WINAPI*)(void* address);

struct AddressWait {
    WaitOnAddressFn wait = nullptr;
    WakeByAddressFn wake = nullptr;
};

const AddressWait& ResolveAddressWait() {
    static const AddressWait fns = [] {
        AddressWait a;
        for (const wchar_t* name : {L"kernelbase.dll", L"api-ms-win-core-synch-l1-2-0.dll"}) {
            const HMODULE module = GetModuleHandleW(name);
            a.wait = ProcAddress<WaitOnAddressFn>(module, "WaitOnAddress");
            a.wake = ProcAddress<WakeByAddressFn>(module, "WakeByAddressSingle");
            if (a.wait && a.wake) return a;
        }
        return AddressWait{};
    }();
    return fns;
}

}  // namespace

void WakeSignal::Notify() {
    pending_.store(true, std::memory_order_release);
    if (!resolved_.load(std::memory_order_acquire)) return;  // nobody has waited yet
    if (const auto wake = ResolveAddressWait().wake) {
        wake(&pending_);
        return;
    }
    if (void* e = event_.load(std::memory_order_acquire)) SetEvent(static_cast<HANDLE>(e));
}

bool WakeSignal::Wait(uint32_t milliseconds) {
    const AddressWait& address = ResolveAddressWait();
    resolved_.store(true, std::memory_order_release);
    if (pending_.exchange(false, std::memory_order_acq_rel)) return true;
    if (address.wait) {
        // Returns early when woken, spuriously too: the caller waits again for what is left.
        bool unset = false;
        address.wait(&pending_, &unset, sizeof unset, milliseconds);
        return pending_.exchange(false, std::memory_order_acq_rel);
    }
    void* e = event_.load(std::memory_order_acquire);
    if (!e) {
        e = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset
        if (!e) {  // no event: a plain sleep, notifications are seen at its end
            Sleep(milliseconds);
            return pending_.exchange(false, std::memory_order_acq_rel);
        }
        event_.store(e, std::memory_order_release);
        if (pending_.exchange(false, std::memory_order_acq_rel)) return true;
    }
    const bool signalled = WaitForSingleObject(static_cast<HANDLE>(e), milliseconds) == WAIT_OBJECT_0;
    return pending_.exchange(false, std::memory_order_acq_rel) || signalled;
}

}  // namespace hw::platform
