#pragma once
// The display-mode cache behind the EnumDisplaySettingsW detour: numbered mode queries answered from
// memory, special queries passed to Windows, and the current-mode check that notices a mode change.
// Plain logic over a query function and the bytes of a DEVMODEW, so it builds and tests natively.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The work of the EnumDisplaySettingsW detour: the cached path, the direct path and the current-mode
// check (with display.modeCacheOn), timed on display's row of EnumDisplaySettingsW. A hit allocates
// nothing and calls neither the query nor the clock.
int32_t EnumDisplaySettingsThroughCache(DisplayState& display, const char16_t* deviceName, uint32_t modeNumber,
                                        void* devMode, DisplayModeQuery query);

// Empties the mode cache; logs "display mode cache cleared (reason)" if it held entries.
void ClearDisplayModeCache(const char* reason);

// Copies a stored DEVMODEW into the caller's: min(caller's dmSize, 220) bytes, the caller's own
// dmSize and dmDriverExtra kept.
void CopyDevModeToCaller(const unsigned char* stored, void* callerDevMode);

// For tests: entries in the mode cache, and the maps emptied (the current-mode map included).
std::size_t DisplayModeCacheSize();
void ResetDisplayModeCacheForTests();

}  // namespace hw
