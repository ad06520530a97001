#include <windows.h>

#include "platform/module.h"

namespace hw::platform {

std::u16string ModuleFilePath(void* module) {
    // The call cuts a path that does not fit and says so only by filling the buffer: grow until
    // the path and its terminator fit (paths are at most 32767 characters).
    std::u16string path(MAX_PATH, u'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD n =
            GetModuleFileNameW(static_cast<HMODULE>(module), reinterpret_cast<wchar_t*>(path.data()), size);
        if (n == 0) return {};
        if (n < size) {
            path.resize(n);
            return path;
        }
        if (size >= 32768) return {};
        path.resize(size * 2);
    }
}

}  // namespace hw::platform
