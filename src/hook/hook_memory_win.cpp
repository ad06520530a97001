#include "hook/hook_memory.h"

#include <windows.h>

#include "platform/mutex.h"

namespace hw::hook {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;  // the allocation granularity on x64 Windows
constexpr std::size_t kSlotsPerBlock = kBlockSize / kSlotSize - 1;  // slot 0 holds the header

// The header in slot 0 of every block; blocks form a list through it.
struct BlockHeader {
    BlockHeader* next;
    std::size_t used;
};

constinit platform::Mutex gLock;
constinit BlockHeader* gBlocks = nullptr;

bool Inside(uint64_t at, std::size_t size, uint64_t low, uint64_t high) {
    return at >= low && at + size <= high && at + size > at;
}

// Commits the pages under [at, at + size): a block is reserved whole but committed only as far as
// its slots are used, so a handful of hooks costs a page, not 64 KiB, of the game's private bytes.
bool Commit(void* at, std::size_t size) {
    return VirtualAlloc(at, size, MEM_COMMIT, PAGE_EXECUTE_READWRITE) != nullptr;
}

// VirtualAlloc at exactly `at`, the header's page committed; nullptr on failure.
BlockHeader* ReserveBlockAt(uint64_t at) {
    void* block = VirtualAlloc(reinterpret_cast<void*>(at), kBlockSize, MEM_RESERVE, PAGE_NOACCESS);
    if (!block) return nullptr;
    if (!Commit(block, sizeof(BlockHeader))) {
        VirtualFree(block, 0, MEM_RELEASE);
        return nullptr;
    }
    return static_cast<BlockHeader*>(block);
}

void ReleaseBlock(void* block) {
    VirtualFree(block, 0, MEM_RELEASE);
}

// VirtualQuery; false when the address is outside the user address space.
bool QueryRegion(uint64_t at, MEMORY_BASIC_INFORMATION& info) {
    return VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == sizeof info;
}

// Walks the free regions from `start` towards `low` (down) or `high` (up), trying each
// granularity-aligned spot. Wine may place an allocation elsewhere than asked: keep only one that
// landed inside the window.
BlockHeader* PlaceBlock(uint64_t start, uint64_t low, uint64_t high, bool down) {
    SYSTEM_INFO sys;
    GetSystemInfo(&sys);
    const uint64_t minAddr = reinterpret_cast<uint64_t>(sys.lpMinimumApplicationAddress);
    const uint64_t maxAddr = reinterpret_cast<uint64_t>(sys.lpMaximumApplicationAddress);
    if (low < minAddr) low = minAddr;
    if (high > maxAddr) high = maxAddr;
    const uint64_t align = ~static_cast<uint64_t>(kBlockSize - 1);
    if (high < low + kBlockSize) return nullptr;
    if (start > high - kBlockSize) start = high - kBlockSize;
    if (start < low) start = low + kBlockSize - 1;  // rounded down below, stays >= low
    uint64_t at = start & align;
    for (int steps = 0; steps < 100000 && Inside(at, kBlockSize, low, high); ++steps) {
        MEMORY_BASIC_INFORMATION info;
        if (!QueryRegion(at, info)) break;
        const bool free = info.State == MEM_FREE;
        const uint64_t end = reinterpret_cast<uint64_t>(info.BaseAddress) + info.RegionSize;
        if (free && at + kBlockSize <= end) {
            if (BlockHeader* block = ReserveBlockAt(at)) {
                if (Inside(reinterpret_cast<uint64_t>(block), kBlockSize, low, high)) return block;
                ReleaseBlock(block);
            }
        }
        if (down) {
            // Below this allocation (allocation bases are granularity-aligned).
            uint64_t floor = free ? at : (reinterpret_cast<uint64_t>(info.AllocationBase) & align);
            if (floor > at) floor = at;
            if (floor < kBlockSize) break;
            at = floor - kBlockSize;
        } else {
            at = free ? at + kBlockSize : ((end + kBlockSize - 1) & align);
        }
    }
    return nullptr;
}

}  // namespace

uint8_t* AllocateSlotWithin(uint64_t low, uint64_t high) {
    if (high <= low) return nullptr;
    gLock.lock();
    BlockHeader* block = gBlocks;
    for (; block; block = block->next) {
        uint64_t at = reinterpret_cast<uint64_t>(block);
        if (block->used < kSlotsPerBlock && Inside(at, kBlockSize, low, high)) break;
    }
    if (!block) {
        const uint64_t middle = low / 2 + high / 2;
        block = PlaceBlock(middle, low, high, true);
        if (!block) block = PlaceBlock(middle, low, high, false);
        if (block) {
            block->next = gBlocks;
            block->used = 0;
            gBlocks = block;
        }
    }
    uint8_t* slot = nullptr;
    if (block) {
        slot = reinterpret_cast<uint8_t*>(block) + kSlotSize * (1 + block->used);
        if (Commit(slot, kSlotSize))
            ++block->used;
        else
            slot = nullptr;
    }
    gLock.unlock();
    return slot;
}

}  // namespace hw::hook
