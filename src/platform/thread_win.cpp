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

}  // namespace hw::platform
