#pragma once
#include <windows.h>

namespace hw::platform {

// GetProcAddress typed as the function it names (through void* to satisfy -Wcast-function-type).
template <typename F>
F ProcAddress(HMODULE module, const char* name) {
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace hw::platform
