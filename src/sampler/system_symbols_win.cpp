/*
 * Fills a table of plain function pointers that turn a code address into a function start, a
 * module and an export name. The module and export callbacks get the cache back through their
 * untyped first argument, while the function-start callback ignores that argument and asks the
 * system's unwind tables directly.
 */
#include "sampler/system_symbols_win.h"

#include <windows.h>

#include "platform/module_pin_win.h"
#include "platform/unwind_guard_win.h"
#include "sampler/module_kinds_win.h"

namespace hw {
namespace {

bool FunctionStart(void*, uint64_t address, uint64_t* start) {
    platform::UnwindLookupGuard guard;
    if (!guard.usable()) return false;  // the report keys this address by itself
    platform::ModulePin pin;            // the module may be unloading while the report is built
    pin.Hold(address);
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(address, &imageBase, nullptr);
    // BeginAddress is an offset from the image base: 0x1230 in an image at 0x7FF600000000 gives
    // 0x7FF600001230. The entry is read before the pin is released.
    if (entry) *start = imageBase + entry->BeginAddress;
    pin.Release();
    return entry != nullptr;
}

bool ModuleOf(void* cache, uint64_t address, uint64_t* base, std::u16string* path) {
    platform::ModuleRecord module;
    if (!static_cast<platform::ModuleCache*>(cache)->Find(address, &module)) return false;
    *base = module.base;
    *path = std::move(module.path);
    return true;
}

bool ExportName(void* cache, uint64_t base, uint32_t rva, const uint32_t* unwindBegin, std::string* name,
                uint32_t* offset) {
    return static_cast<platform::ModuleCache*>(cache)->ExportName(base, rva, unwindBegin, name, offset);
}

}  // namespace

SymbolSource SystemSymbols(platform::ModuleCache& cache) {
    return SymbolSource{&cache, &FunctionStart, &ModuleOf, &ExportName, &SystemModuleKind, &SystemUnixCode};
}

}  // namespace hw
