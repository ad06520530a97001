/*
 * Resolves the host's registration export by its decorated name.
 */
#include <windows.h>

#include "core/host.h"
#include "platform/proc_address_win.h"

namespace hw {

EngineTickRegistration FindEngineTickRegistration() {
    // GetModuleHandleW takes no reference, so the pointer holds only while the DLL stays loaded.
    return platform::ProcAddress<EngineTickRegistration>(GetModuleHandleW(L"UE4SS.dll"), kEngineTickExport);
}

}  // namespace hw
