#pragma once
// Finds the engine's console manager and its two value setters in the game's own code.
#include <cstdint>
#include <vector>

#include "settings/pattern.h"

namespace hw {

struct SettingsState;

extern const char kManagerPatternText[];
extern const char kIntSetterPatternText[];
extern const char kFloatSetterPatternText[];

// Sites that must agree on one slot before it is taken as the manager's.
inline constexpr uint32_t kMinAgreeingSites = 16;

// Once, on the worker thread, before the tick callback exists: searches the game's main module,
// fills settings.engine and logs the outcome. Returns settings.engine.usable.
bool DiscoverConsoleManager(SettingsState& settings);

// The same over the given readable ranges (ascending addresses); start is the counter value the
// logged duration counts from.
bool DiscoverConsoleManagerIn(SettingsState& settings, const std::vector<ByteRange>& ranges, uint64_t start);

// One region as VirtualQuery describes it.
struct MemoryRegion {
    uintptr_t base = 0;
    uintptr_t size = 0;
    uint32_t state = 0;    // MEM_COMMIT = 0x1000
    uint32_t protect = 0;  // PAGE_* bits
};
// Describes the region that holds address; false when the query fails.
using RegionQueryFn = bool (*)(uintptr_t address, MemoryRegion& region);

// The walk over a module: the committed, readable, non-guard regions between base and end, each
// cut at the module's end. Ends early when a query fails.
std::vector<ByteRange> ReadableRanges(uintptr_t base, uintptr_t end, RegionQueryFn query);

}  // namespace hw

namespace hw::platform {
// The readable ranges of the game's main module (the executable the process was started from).
std::vector<ByteRange> MainModuleReadableRanges();
}  // namespace hw::platform
