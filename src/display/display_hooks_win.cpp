// The six detours and their installation through the hook engine.
#include <windows.h>
#include <setupapi.h>

#include <cstddef>

#include "core/log.h"
#include "display/display_hooks.h"
#include "display/display_mode_cache.h"
#include "display/display_stats.h"
#include "display/display_trace.h"
#include "hook/MinHook.h"
#include "platform/system_library_win.h"

namespace hw {

// The cache code reaches DEVMODEW through offsets of its own. These checks stop the build if one
// differs from the Windows headers, where a wrong offset would read or write another field.
static_assert(sizeof(DEVMODEW) == devmode::kSize);
static_assert(offsetof(DEVMODEW, dmSize) == devmode::kDmSize);
static_assert(offsetof(DEVMODEW, dmDriverExtra) == devmode::kDmDriverExtra);
static_assert(offsetof(DEVMODEW, dmBitsPerPel) == devmode::kBitsPerPel);
static_assert(offsetof(DEVMODEW, dmPelsWidth) == devmode::kPelsWidth);
static_assert(offsetof(DEVMODEW, dmPelsHeight) == devmode::kPelsHeight);
static_assert(offsetof(DEVMODEW, dmDisplayFrequency) == devmode::kDisplayFrequency);
static_assert(ENUM_CURRENT_SETTINGS == kEnumCurrentSettings && ENUM_REGISTRY_SETTINGS == kEnumRegistrySettings);

namespace {

// Trampolines: filled by MH_CreateHook, null for a hook never created.
constinit decltype(&EnumDisplaySettingsW) TrueEnumDisplaySettingsW = nullptr;
constinit decltype(&EnumDisplayDevicesW) TrueEnumDisplayDevicesW = nullptr;
constinit decltype(&QueryDisplayConfig) TrueQueryDisplayConfig = nullptr;
constinit decltype(&DisplayConfigGetDeviceInfo) TrueDisplayConfigGetDeviceInfo = nullptr;
constinit decltype(&SetupDiGetClassDevsW) TrueSetupDiGetClassDevsW = nullptr;
constinit decltype(&SetupDiGetClassDevsExW) TrueSetupDiGetClassDevsExW = nullptr;

// The frame every detour shares: an outermost call is timed on its row, a nested one goes straight
// to Windows; the result is returned unchanged.
template <DisplayRow Row, typename Fn, typename... Args>
inline auto TimedCall(Fn trampoline, Args... args) {
    // The scope lives until the function returns, so it spans the trampoline call as well. A
    // hooked function that Windows calls on the way is thereby seen as nested and is not timed a
    // second time.
    DisplayCallScope scope;
    if (!scope.outermost()) return trampoline(args...);
    DisplayState& state = *displayStateForDetours;
    // A relaxed load is enough for a flag read by itself; a call that coincides with a change may
    // go either way, and both ways reach Windows.
    if (!state.detours.on.load(std::memory_order_relaxed)) return trampoline(args...);
    // The timer is destroyed after the returned value has been computed, so it covers the whole
    // trampoline call and ends before the scope does.
    DisplayCallTimer timer(state.rows[Row]);
    return trampoline(args...);
}

// The query that the cache code is given to ask Windows with. It goes through the trampoline,
// because the exported function now leads back into the detour. The cast is possible because
// wchar_t and char16_t are both 16 bits wide on Windows.
int32_t QueryWindowsDisplayMode(const char16_t* deviceName, uint32_t modeNumber, void* devMode) {
    return TrueEnumDisplaySettingsW(reinterpret_cast<LPCWSTR>(deviceName), modeNumber, static_cast<DEVMODEW*>(devMode));
}

BOOL WINAPI HookedEnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeNumber, DEVMODEW* devMode) {
    DisplayCallScope scope;
    if (!scope.outermost()) return TrueEnumDisplaySettingsW(deviceName, modeNumber, devMode);
    // Should our part fail (an allocation while storing the answer), the game gets Windows' own.
    DisplayState& state = *displayStateForDetours;
    // Filled inside the guarded call and returned only if that call reports success; otherwise it
    // is dropped and Windows is asked with the same arguments.
    BOOL result = FALSE;
    if (GuardedCall(state.detours, [&] {
            result = EnumDisplaySettingsThroughCache(state, reinterpret_cast<const char16_t*>(deviceName),
                                                     modeNumber, devMode, &QueryWindowsDisplayMode);
        }))
        return result;
    return TrueEnumDisplaySettingsW(deviceName, modeNumber, devMode);
}

BOOL WINAPI HookedEnumDisplayDevicesW(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW info, DWORD flags) {
    return TimedCall<kRowEnumDisplayDevices>(TrueEnumDisplayDevicesW, device, index, info, flags);
}

LONG WINAPI HookedQueryDisplayConfig(UINT32 flags, UINT32* pathCount, DISPLAYCONFIG_PATH_INFO* paths,
                                     UINT32* modeCount, DISPLAYCONFIG_MODE_INFO* modes,
                                     DISPLAYCONFIG_TOPOLOGY_ID* topology) {
    // Only the row is named; the function and argument types are deduced, so the arguments must be
    // passed in the order the trampoline takes them.
    return TimedCall<kRowQueryDisplayConfig>(TrueQueryDisplayConfig, flags, pathCount, paths, modeCount, modes,
                                             topology);
}

LONG WINAPI HookedDisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* request) {
    return TimedCall<kRowDisplayConfigGetDeviceInfo>(TrueDisplayConfigGetDeviceInfo, request);
}

// The trace is called from the detour itself (it skips exactly the detour's frame), and only for an
// outermost call, so its first frame is the game's code that called Windows.
HDEVINFO WINAPI HookedSetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) {
    DisplayCallScope scope;
    if (!scope.outermost()) return TrueSetupDiGetClassDevsW(classGuid, enumerator, parent, flags);
    DisplayState& state = *displayStateForDetours;
    // Checked before the trace, so that with the detours off a call is neither traced nor timed.
    if (!state.detours.on.load(std::memory_order_relaxed))
        return TrueSetupDiGetClassDevsW(classGuid, enumerator, parent, flags);
    // The trace runs before the timer exists, so its own cost is not counted as time spent in
    // Windows.
    TraceDeviceEnumeration(state, "SetupDiGetClassDevsW", classGuid, reinterpret_cast<const char16_t*>(enumerator));
    DisplayCallTimer timer(state.rows[kRowSetupDiGetClassDevs]);
    return TrueSetupDiGetClassDevsW(classGuid, enumerator, parent, flags);
}

HDEVINFO WINAPI HookedSetupDiGetClassDevsExW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags,
                                             HDEVINFO existing, PCWSTR machineName, PVOID reserved) {
    DisplayCallScope scope;
    if (!scope.outermost())
        return TrueSetupDiGetClassDevsExW(classGuid, enumerator, parent, flags, existing, machineName, reserved);
    DisplayState& state = *displayStateForDetours;
    if (!state.detours.on.load(std::memory_order_relaxed))
        return TrueSetupDiGetClassDevsExW(classGuid, enumerator, parent, flags, existing, machineName, reserved);
    TraceDeviceEnumeration(state, "SetupDiGetClassDevsExW", classGuid,
                           reinterpret_cast<const char16_t*>(enumerator));
    // Both SetupDi functions add to the same row. Should one of them call the other inside
    // Windows, the inner call is nested and the row counts it once.
    DisplayCallTimer timer(state.rows[kRowSetupDiGetClassDevs]);
    return TrueSetupDiGetClassDevsExW(classGuid, enumerator, parent, flags, existing, machineName, reserved);
}

// Takes the pointer by reference, since MinHook has to write to the variable itself; with a copy
// the detour would later call through null.
template <typename Fn>
void** Slot(Fn& trampoline) {
    return reinterpret_cast<void**>(&trampoline);
}

}  // namespace

// Puts one hook in place, or logs why it could not.
void HookDisplayFunction(const wchar_t* moduleName, const char* functionName, void* detour, void** trampoline) {
    // GetModuleHandleW finds only modules that are already loaded and adds no reference to them,
    // hence the load as a second step.
    HMODULE module = GetModuleHandleW(moduleName);
    if (!module) module = platform::LoadSystemLibrary(moduleName);  // kept loaded for the life of the process
    // A module that could not be loaded and a function it does not export both end as a null
    // target and give the same log line.
    void* target = module ? reinterpret_cast<void*>(GetProcAddress(module, functionName)) : nullptr;
    if (!target) {
        LogLineF("display: %s not found", functionName);
        return;
    }
    // Creating the hook fills the trampoline, and only enabling it redirects the callers. The
    // order is needed because a game thread may enter the detour as soon as the hook is enabled.
    // If creating fails, enabling is skipped and the log shows that first status.
    MH_STATUS status = MH_CreateHook(target, detour, trampoline);
    if (status == MH_OK) status = MH_EnableHook(target);
    if (status != MH_OK) LogLineF("display: hook %s failed: %s", functionName, MH_StatusToString(status));
}

// MH_Initialize answers MH_ERROR_ALREADY_INITIALIZED when called again, so a second call returns
// false although the engine is running.
bool StartHookEngine() { return MH_Initialize() == MH_OK; }

// The casts to void* hide the signatures, so the compiler cannot tell whether a name, its detour
// and its trampoline belong together. Each of the three must be for the same function, and a
// detour must keep the exact parameters and calling convention of its target. A failure in one
// call does not keep the later ones from being tried.
void HookDisplayFunctions() {
    HookDisplayFunction(L"user32.dll", "EnumDisplaySettingsW", reinterpret_cast<void*>(&HookedEnumDisplaySettingsW),
                        Slot(TrueEnumDisplaySettingsW));
    HookDisplayFunction(L"user32.dll", "EnumDisplayDevicesW", reinterpret_cast<void*>(&HookedEnumDisplayDevicesW),
                        Slot(TrueEnumDisplayDevicesW));
    HookDisplayFunction(L"user32.dll", "QueryDisplayConfig", reinterpret_cast<void*>(&HookedQueryDisplayConfig),
                        Slot(TrueQueryDisplayConfig));
    HookDisplayFunction(L"user32.dll", "DisplayConfigGetDeviceInfo",
                        reinterpret_cast<void*>(&HookedDisplayConfigGetDeviceInfo),
                        Slot(TrueDisplayConfigGetDeviceInfo));
    HookDisplayFunction(L"setupapi.dll", "SetupDiGetClassDevsW", reinterpret_cast<void*>(&HookedSetupDiGetClassDevsW),
                        Slot(TrueSetupDiGetClassDevsW));
    HookDisplayFunction(L"setupapi.dll", "SetupDiGetClassDevsExW",
                        reinterpret_cast<void*>(&HookedSetupDiGetClassDevsExW), Slot(TrueSetupDiGetClassDevsExW));
}

}  // namespace hw
