#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>

#include "platform/mutex.h"
#include "platform/proc_address_win.h"
#include "platform/unix_maps.h"

namespace hw::platform {
namespace {

// A maps file of a large process runs to a few hundred kilobytes; past this something is wrong.
constexpr std::size_t kMaxMapsBytes = 16u << 20;
// An address that no mapping holds is code made at run time: reading the file again for every such
// address of a report would cost a read each.
constexpr ULONGLONG kRereadMs = 1000;

constinit Mutex mapsMutex;
constinit UnixMaps* maps = nullptr;  // made on first use, never freed (no destructor at exit)
constinit ULONGLONG mapsReadAt = 0;
constinit bool mapsEverRead = false;
constinit unsigned long unixPid = 0;  // 0: not found
constinit bool unixPidSearched = false;

// Wine's drive Z: is the Unix root. Files under /proc report no size: read until the end.
bool ReadWholeFile(const std::wstring& path, std::string& text, std::size_t limit) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    char chunk[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        text.append(chunk, got);
        if (text.size() > limit) {
            ok = false;
            break;
        }
    }
    CloseHandle(file);
    return ok;
}

// Whether a maps text holds a mapping of the file at path that starts at address.
bool MapsHoldFileAt(const std::string& text, uint64_t address, const std::string& path) {
    char start[24];
    std::snprintf(start, sizeof start, "%llx-", static_cast<unsigned long long>(address));
    const std::size_t n = std::strlen(start);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        if (text.compare(at, n, start) == 0 && eol - at > path.size() &&
            text.compare(eol - path.size() - 1, path.size() + 1, " " + path) == 0)
            return true;
        at = eol + 1;
    }
    return false;
}

// Our executable's path as the Unix side names it (Wine's kernel32 converts it); empty if unknown.
std::string UnixPathOfExecutable() {
    using ToUnixFn = char*(CDECL*)(const wchar_t*);
    const auto toUnix = ProcAddress<ToUnixFn>(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    wchar_t exePath[MAX_PATH + 1] = {};
    if (!toUnix || GetModuleFileNameW(nullptr, exePath, MAX_PATH) == 0) return {};
    char* unix = toUnix(exePath);
    if (!unix) return {};
    std::string out(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// Wine's server opens the files of a process, so "/proc/self" is the server's own. This process is the
// one named as our executable's file (at most 15 bytes) that maps that very file where our executable
// starts; none when several do (the same game run twice at once), so that no label is ever taken from
// another process.
unsigned long FindUnixPid() {
    const std::string exeUnixPath = UnixPathOfExecutable();
    const std::size_t slash = exeUnixPath.rfind('/');
    if (exeUnixPath.empty() || slash == std::string::npos) return 0;
    const std::string comm = exeUnixPath.substr(slash + 1, 15);
    const uint64_t exeBase = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));

    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &entry);
    if (find == INVALID_HANDLE_VALUE) return 0;
    unsigned long found = 0;
    int matches = 0;
    do {
        const wchar_t* name = entry.cFileName;
        if (*name < L'0' || *name > L'9') continue;
        const std::wstring folder = std::wstring(L"Z:\\proc\\") + name;
        std::string text;
        if (!ReadWholeFile(folder + L"\\comm", text, 64)) continue;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (text != comm) continue;
        text.clear();
        if (!ReadWholeFile(folder + L"\\maps", text, kMaxMapsBytes) ||
            !MapsHoldFileAt(text, exeBase, exeUnixPath))
            continue;
        found = std::wcstoul(name, nullptr, 10);
        ++matches;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return matches == 1 ? found : 0;
}

}  // namespace

bool UnixCodeAt(uint64_t address, std::string* library, uint64_t* offset) {
    if (!RunningUnderWine()) return false;
    std::lock_guard<Mutex> hold(mapsMutex);
    try {
        if (!maps) maps = new UnixMaps;
        if (mapsEverRead && FindUnixCode(*maps, address, library, offset)) return true;
        const ULONGLONG now = GetTickCount64();
        if (mapsEverRead && now - mapsReadAt < kRereadMs) return false;
        mapsEverRead = true;
        mapsReadAt = now;
        if (!unixPidSearched) {
            unixPidSearched = true;
            unixPid = FindUnixPid();
        }
        std::string text;
        if (unixPid == 0 ||
            !ReadWholeFile(L"Z:\\proc\\" + std::to_wstring(unixPid) + L"\\maps", text, kMaxMapsBytes))
            return false;
        ParseUnixMaps(text, *maps);
        return FindUnixCode(*maps, address, library, offset);
    } catch (const std::bad_alloc&) {
        return false;  // the address keeps its plain form
    }
}

}  // namespace hw::platform
