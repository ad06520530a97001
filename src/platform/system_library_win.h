#pragma once
#include <windows.h>

namespace hw::platform {

// Loads a Windows DLL (a bare name such as L"version.dll") from the system folder only. A bare
// name is searched in the game's folder first, so a DLL of that name planted there would load
// into the game. Null when it cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* name);

}  // namespace hw::platform
