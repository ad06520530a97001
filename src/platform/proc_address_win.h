#pragma once
#include <windows.h>

namespace hw::platform {

// GetProcAddress typed as the function it names (through void* to satisfy -Wcast-function-type).
template <typename F>
F ProcAddress(HMODULE module, const char* name) {
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// True under Wine (Proton): only Wine's ntdll exports wine_get_version.
inline bool RunningUnderWine() {
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

}  // namespace hw::platform
