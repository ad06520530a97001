#include <windows.h>

#include "platform/proc_address_win.h"
#include "platform/thread.h"

namespace hw::platform {

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }
void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

void NameCurrentThread(const wchar_t* name) {
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Resolved at run time: only Windows 10 1607 and later have it.
    static const SetThreadDescriptionFn set = [] {
        auto f = ProcAddress<SetThreadDescriptionFn>(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
        return f ? f : ProcAddress<SetThreadDescriptionFn>(GetModuleHandleW(L"kernelbase.dll"), "SetThreadDescription");
    }();
    if (set) set(GetCurrentThread(), name);
}

bool ReadThreadDescription(void* thread, std::u16string* out) {
    using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Not declared by the mingw-w64 headers; absent before Windows 10 1607.
    static const GetThreadDescriptionFn get = [] {
        auto f = ProcAddress<GetThreadDescriptionFn>(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
        return f ? f : ProcAddress<GetThreadDescriptionFn>(GetModuleHandleW(L"kernelbase.dll"), "GetThreadDescription");
    }();
    if (!get) return false;
    PWSTR text = nullptr;
    const bool read = SUCCEEDED(get(thread ? static_cast<HANDLE>(thread) : GetCurrentThread(), &text)) && text;
    if (read) out->assign(reinterpret_cast<const char16_t*>(text));
    if (text) LocalFree(text);
    return read;
}

namespace {

// Taken on first use (TlsAlloc takes no heap memory); two threads racing keep one slot.
DWORD SlotOf(std::atomic<uint32_t>& slot) {
    uint32_t known = slot.load(std::memory_order_acquire);
    if (known != 0) return known - 1;
    DWORD mine = TlsAlloc();
    if (mine == TLS_OUT_OF_INDEXES) return TLS_OUT_OF_INDEXES;
    if (slot.compare_exchange_strong(known, mine + 1, std::memory_order_acq_rel)) return mine;
    TlsFree(mine);
    return known - 1;
}

}  // namespace

uint64_t ThreadWord::Get() noexcept {
    DWORD slot = SlotOf(slot_);
    if (slot == TLS_OUT_OF_INDEXES) return 0;
    // TlsGetValue clears the last error, which a detour must hand back as Windows left it.
    DWORD error = GetLastError();
    auto value = reinterpret_cast<uint64_t>(TlsGetValue(slot));
    SetLastError(error);
    return value;
}

void ThreadWord::Set(uint64_t value) noexcept {
    DWORD slot = SlotOf(slot_);
    if (slot == TLS_OUT_OF_INDEXES) return;
    DWORD error = GetLastError();
    TlsSetValue(slot, reinterpret_cast<void*>(value));
    SetLastError(error);
}

}  // namespace hw::platform
