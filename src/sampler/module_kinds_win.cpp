/*
 * Sorts a module into a kind by comparing its base with the process executable's, then its path
 * with the system folders, and passes addresses outside modules to the Unix lookup.
 */
#include "sampler/module_kinds_win.h"

#include <windows.h>

#include "platform/unix_maps.h"
#include "sampler/hitch_verdict.h"

namespace hw {
namespace {

// Trivially destructible, so that nothing runs at process exit.
struct Folders {
    uint64_t mainBase = 0;
    char16_t system[MAX_PATH + 1] = {};
    char16_t windows[MAX_PATH + 1] = {};
};

Folders ReadFolders() {
    Folders f;
    f.mainBase = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    const UINT s = GetSystemDirectoryW(reinterpret_cast<wchar_t*>(f.system), MAX_PATH);
    // Zero means failure and a result of MAX_PATH or more means the path did not fit; either way
    // the folder becomes an empty string.
    if (s == 0 || s >= MAX_PATH) f.system[0] = 0;
    const UINT w = GetSystemWindowsDirectoryW(reinterpret_cast<wchar_t*>(f.windows), MAX_PATH);
    if (w == 0 || w >= MAX_PATH) f.windows[0] = 0;
    return f;
}

}  // namespace

ModuleKind SystemModuleKind(void*, uint64_t base, std::u16string_view path) {
    // Read once, on the first call; later calls reuse the same folders.
    static const Folders folders = ReadFolders();
    if (base == folders.mainBase) return ModuleKind::Main;
    return ClassifyModulePath(path, folders.system, folders.windows);
}

bool SystemUnixCode(void*, uint64_t address, std::string* library, uint64_t* offset) {
    return platform::UnixCodeAt(address, library, offset);
}

}  // namespace hw
