#include <windows.h>

#include "display/display_trace.h"
#include "platform/module.h"
#include "platform/proc_address_win.h"
#include "platform/unwind_guard_win.h"

namespace hw {

__attribute__((noinline)) std::size_t CaptureTraceFrames(std::size_t skip, uint64_t* out, std::size_t max) {
    void* frames[kTraceMaxFrames];
    if (max > kTraceMaxFrames) max = kTraceMaxFrames;
    // The capture unwinds through the system's lookup, which under Wine needs the loader lock held.
    platform::UnwindLookupGuard guard;
    if (!guard.usable()) return 0;
    // One more frame to skip: this function's own.
    USHORT n = RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(max), frames, nullptr);
    for (USHORT i = 0; i < n; ++i) out[i] = reinterpret_cast<uint64_t>(frames[i]);
    asm volatile("" ::: "memory");  // keeps the capture from becoming a tail call, which would drop our frame
    return n;
}

bool LookupTraceModule(uint64_t address, uint64_t* base, std::u16string* path) {
    // A null address would be read as "the executable" (the null-name form of the call).
    if (address == 0) return false;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module) ||
        !module)
        return false;
    *base = reinterpret_cast<uint64_t>(module);
    *path = platform::ModuleFilePath(module);
    return true;
}

bool CurrentThreadDescription(std::u16string* out) {
    // Not declared by the mingw-w64 headers; absent before Windows 10 1607.
    using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    static const GetThreadDescriptionFn getDescription =
        platform::ProcAddress<GetThreadDescriptionFn>(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
    if (!getDescription) return false;
    PWSTR text = nullptr;
    if (FAILED(getDescription(GetCurrentThread(), &text)) || !text) return false;
    out->assign(reinterpret_cast<const char16_t*>(text));
    LocalFree(text);
    return true;
}

}  // namespace hw
