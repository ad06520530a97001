#include <windows.h>

#include "platform/module.h"

namespace hw::platform {

std::u16string ModuleFilePath(void* module) {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), path, MAX_PATH);
    if (n == 0) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(path));
}

}  // namespace hw::platform
