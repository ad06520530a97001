#include "platform/module_pin_win.h"

#include <windows.h>

namespace hw::platform {

void ModulePin::Hold(uint64_t address) {
    if (module_ && address - base_ < size_) return;  // still inside the module held
    Release();
    HMODULE m = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(address)), &m) ||
        !m)
        return;  // no module: dynamic function tables are looked up under the system's own lock
    module_ = m;
    base_ = reinterpret_cast<uintptr_t>(m);
    // SizeOfImage from the headers of the module we now hold.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(m);
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS64*>(reinterpret_cast<const char*>(m) + dos->e_lfanew);
    size_ = nt->OptionalHeader.SizeOfImage;
}

bool ModulePin::Covers(uint64_t address, std::size_t size) const {
    return module_ && address >= base_ && address - base_ <= size_ && size <= size_ - (address - base_);
}

void ModulePin::Release() {
    if (module_) FreeLibrary(static_cast<HMODULE>(module_));
    module_ = nullptr;
    base_ = 0;
    size_ = 0;
}

}  // namespace hw::platform
