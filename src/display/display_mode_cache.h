#pragma once
// The display-mode cache behind the EnumDisplaySettingsW detour: numbered mode queries answered from
// memory, special queries passed to Windows, and the current-mode check that notices a mode change.
// Plain logic over a query function and the bytes of a DEVMODEW, so it builds and tests natively.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mutex.h"

namespace hw {

struct DisplayState;

// The DEVMODEW fields the cache reads or writes, at their fixed places (checked against the real
// structure in the Windows build).
namespace devmode {
inline constexpr std::size_t kSize = 220;
inline constexpr std::size_t kDmSize = 68;         // uint16
inline constexpr std::size_t kDmDriverExtra = 70;  // uint16
inline constexpr std::size_t kBitsPerPel = 168;    // uint32
inline constexpr std::size_t kPelsWidth = 172;     // uint32
inline constexpr std::size_t kPelsHeight = 176;    // uint32
inline constexpr std::size_t kDisplayFrequency = 184;  // uint32
inline constexpr std::size_t kCurrentModeEnd = 188;    // the four compared fields end here
}  // namespace devmode

inline constexpr uint32_t kEnumCurrentSettings = 0xFFFFFFFFu;
inline constexpr uint32_t kEnumRegistrySettings = 0xFFFFFFFEu;

// Windows' EnumDisplaySettingsW as the cache calls it: device name (null allowed), mode number, a
// DEVMODEW; returns a BOOL.
using DisplayModeQuery = int32_t (*)(const char16_t* deviceName, uint32_t modeNumber, void* devMode);

struct DisplayModeKey {
    std::u16string deviceName;  // exactly as passed; the empty string for a null name
    uint32_t modeNumber = 0;
};

// The answers of EnumDisplaySettingsW by device name and mode number, and each display's current
// mode as last seen. Safe on any thread: the game and the listener call in at once. The owner
// (DisplayState) lives as long as the detours can run; tests build their own.
class DisplayModeCache {
public:
    constexpr DisplayModeCache() = default;
    ~DisplayModeCache();
    DisplayModeCache(const DisplayModeCache&) = delete;
    DisplayModeCache& operator=(const DisplayModeCache&) = delete;

    // Entries held now.
    std::size_t Size();

    // Empties the cache; logs "display mode cache cleared (reason)" if it held entries.
    void Clear(const char* reason);

    // The stored answer of (name, mode): true on a hit, with *result set and the stored mode copied
    // to the caller's DEVMODEW when the query had succeeded. On a miss, *generation is what Store
    // takes after the Windows call.
    bool Lookup(std::u16string_view name, uint32_t modeNumber, void* callerDevMode, int32_t* result,
                uint64_t* generation);

    // Keeps the answer (a DEVMODEW of devmode::kSize bytes) unless a clear came after generation was
    // read: that answer may describe the displays from before the change.
    void Store(std::u16string_view name, uint32_t modeNumber, uint64_t generation, int32_t result,
               const unsigned char* mode);

    // Records the display's current mode from a filled DEVMODEW and clears the cache when it differs
    // from the one recorded before.
    void CheckCurrentMode(std::u16string_view name, const void* devMode);

private:
    struct Maps;
    Maps& MapsLocked();

    // Guards everything behind maps_. Never held across a Windows call.
    platform::Mutex mutex_;
    // Made on first use under the mutex: std::map cannot be constant-initialised, and the process's
    // cache must be.
    Maps* maps_ = nullptr;
};

// The work of the EnumDisplaySettingsW detour: the cached path, the direct path and the current-mode
// check (with display.modeCacheOn) on display.modeCache, timed on display's row of
// EnumDisplaySettingsW. A hit allocates nothing and calls neither the query nor the clock.
int32_t EnumDisplaySettingsThroughCache(DisplayState& display, const char16_t* deviceName, uint32_t modeNumber,
                                        void* devMode, DisplayModeQuery query);

// Copies a stored DEVMODEW into the caller's: min(caller's dmSize, 220) bytes, the caller's own
// dmSize and dmDriverExtra kept.
void CopyDevModeToCaller(const unsigned char* stored, void* callerDevMode);

}  // namespace hw
