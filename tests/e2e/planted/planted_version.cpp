// A DLL named version.dll, as one planted in the game's folder would be: when anything loads it
// into the game, it leaves a marker file beside itself and says so on stdout.
#include <windows.h>

#include <cstdio>
#include <string>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t path[4096] = {};
    const DWORD n = GetModuleFileNameW(self, path, 4096);
    std::wstring marker(path, n);
    marker = marker.substr(0, marker.find_last_of(L"\\/") + 1) + L"planted_version_loaded.txt";
    HANDLE f =
        CreateFileW(marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    std::printf("planted version.dll loaded into the process\n");
    std::fflush(stdout);
    return TRUE;
}
