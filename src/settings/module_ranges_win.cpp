/*
 * Locates the running executable's image in memory from its own PE headers and hands its address
 * span to ReadableRanges, with a VirtualQuery wrapper as the callback that describes a region.
 */
#include <windows.h>

#include <cstring>

#include "settings/discovery.h"

namespace hw::platform {
namespace {

// Returns false when VirtualQuery reports nothing, leaving region untouched.
bool QueryRegion(uintptr_t address, MemoryRegion& region) {
    MEMORY_BASIC_INFORMATION mbi = {};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &mbi, sizeof mbi) == 0) return false;
    region.base = reinterpret_cast<uintptr_t>(mbi.BaseAddress);
    region.size = mbi.RegionSize;
    region.state = mbi.State;
    region.protect = mbi.Protect;
    return true;
}

}  // namespace

std::vector<ByteRange> MainModuleReadableRanges() {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
    if (!base) return {};
    // SizeOfImage: 0x50 bytes after the PE signature, whose offset is the signed value at 0x3C.
    int32_t peOffset = 0;
    uint32_t sizeOfImage = 0;
    std::memcpy(&peOffset, base + 0x3C, sizeof peOffset);
    std::memcpy(&sizeOfImage, base + peOffset + 0x50, sizeof sizeOfImage);
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    // The second argument is one past the image's last byte: 0x140000000 with size 0x5000 gives
    // 0x140005000.
    return ReadableRanges(start, start + sizeOfImage, &QueryRegion);
}

}  // namespace hw::platform
