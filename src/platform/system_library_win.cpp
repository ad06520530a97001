#include "platform/system_library_win.h"

#include <string>

namespace hw::platform {

HMODULE LoadSystemLibrary(const wchar_t* name) {
    // LOAD_LIBRARY_SEARCH_SYSTEM32 came with the update that added AddDllDirectory; where it is
    // missing, the flag fails the call, so the full path is built instead.
    static const bool searchFlags =
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr;
    if (searchFlags) return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const UINT size = GetSystemDirectoryW(nullptr, 0);
    if (size == 0) return nullptr;
    std::wstring path(size, L'\0');
    const UINT n = GetSystemDirectoryW(path.data(), size);
    if (n == 0 || n >= size) return nullptr;
    path.resize(n);
    path += L'\\';
    path += name;
    // Its own imports are then looked for beside it first, not in the game's folder.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace hw::platform
