#include <windows.h>

#include <mutex>
#include <new>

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

// Wine's drive Z: is the Unix root. Files under /proc report no size: read until the end.
bool ReadMapsText(std::string& text) {
    HANDLE file = CreateFileW(L"Z:\\proc\\self\\maps", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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
        if (text.size() > kMaxMapsBytes) {
            ok = false;
            break;
        }
    }
    CloseHandle(file);
    return ok;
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
        std::string text;
        if (!ReadMapsText(text)) return false;
        ParseUnixMaps(text, *maps);
        return FindUnixCode(*maps, address, library, offset);
    } catch (const std::bad_alloc&) {
        return false;  // the address keeps its plain form
    }
}

}  // namespace hw::platform
