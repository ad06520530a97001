// The loader's side of the module cache: the lookup of an address's module and the reads of a mapped
// image's export tables.
#include <windows.h>

#include <mutex>

#include "platform/module.h"
#include "platform/module_cache.h"
#include "platform/module_pin_win.h"
#include "platform/unwind_guard_win.h"

namespace hw::platform {
namespace {

// Whether [address, address + size) is committed memory that may be read. The last readable region
// found is remembered: an image's tables are read in many small pieces.
struct ReadableRegions {
    uint64_t start = 0;
    uint64_t end = 0;
};

bool Readable(void* context, const uint8_t* address, std::size_t size) {
    auto& known = *static_cast<ReadableRegions*>(context);
    uint64_t at = reinterpret_cast<uintptr_t>(address);
    const uint64_t end = at + size;
    if (end < at) return false;
    while (at < end) {
        if (at >= known.start && at < known.end) {
            at = known.end;
            continue;
        }
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<const void*>(static_cast<uintptr_t>(at)), &info, sizeof info) ==
                0 ||
            info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) || info.Protect == 0)
            return false;
        known.start = reinterpret_cast<uintptr_t>(info.BaseAddress);
        known.end = known.start + info.RegionSize;
    }
    return true;
}

}  // namespace

bool SystemModuleQuery(uint64_t address, ModuleRecord* out) {
    // Under Wine the loader lock, taken once, holds the module list still from the lookup to the
    // path; on Windows the pin keeps the module mapped while its headers are read.
    UnwindLookupGuard guard;
    if (!guard.usable()) return false;
    ModulePin pin;
    pin.Hold(address);
    if (pin.size() == 0) return false;
    out->base = pin.base();
    out->size = pin.size();
    out->path = ModuleFilePath(reinterpret_cast<void*>(static_cast<uintptr_t>(pin.base())));
    pin.Release();
    return true;
}

bool ModuleCache::ExportName(uint64_t base, uint32_t rva, const uint32_t* unwindBegin, std::string* name,
                             uint32_t* offset) {
    ModulePin pin;  // the module stays mapped while its tables are read
    pin.Hold(base);
    ReadableRegions regions;
    const ImageReader reader{&regions, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(base)),
                             &Readable};
    uint32_t size = 0, stamp = 0;
    bool found = false;
    if (ReadImageIdentity(reader, &size, &stamp) && rva < size) {
        std::lock_guard<Mutex> hold(mutex_);
        Images* entry = nullptr;
        for (Images& c : images_)
            if (c.base == base) entry = &c;
        if (!entry || entry->names.sizeOfImage != size || entry->names.timeDateStamp != stamp) {
            if (!entry) entry = &images_.emplace_back(Images{base, false, {}});
            entry->usable = ReadImageNames(reader, entry->names);
            entry->names.sizeOfImage = size;
            entry->names.timeDateStamp = stamp;
        }
        if (entry->usable) {
            const ExportHit hit = ExportNameAt(entry->names, rva, unwindBegin);
            if (hit.name) {
                *name = hit.name;
                *offset = hit.offset;
                found = true;
            }
        }
    }
    pin.Release();
    return found;
}

}  // namespace hw::platform
