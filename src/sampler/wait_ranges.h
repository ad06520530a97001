#pragma once
// Telling a waiting thread from a busy one: a sample whose instruction pointer lies in one of the
// system's blocking entry points was stopped while it waited.
#include <cstdint>
#include <vector>

#include "sampler/stack_walk.h"

namespace hw {

// [start, end): the first 32 bytes of a resolved wait function.
struct WaitRange {
    uint64_t start = 0;
    uint64_t end = 0;
};

struct WaitFunctionRow {
    const char16_t* module;
    const char* functions[11];  // ends at the first null entry
};
extern const WaitFunctionRow kWaitFunctionTable[2];

// How the table is resolved: the handle of an already loaded module (null when it is not
// loaded; nothing is loaded) and the address of an export (0 when it is missing).
struct ExportLookup {
    void* (*loadedModule)(const char16_t* name) = nullptr;
    uint64_t (*exportAddress)(void* module, const char* name) = nullptr;
};

// One range per resolved function, in table order.
std::vector<WaitRange> BuildWaitRanges(const ExportLookup& lookup);

// True when the sample's first address lies in any range; the depth is not looked at.
template <int Capacity>
bool IsWaitingSample(const StackSampleOf<Capacity>& sample, const std::vector<WaitRange>& ranges) {
    const uint64_t a = sample.addresses[0];
    for (const WaitRange& r : ranges)
        if (a >= r.start && a < r.end) return true;
    return false;
}

// Busy: something was captured and the thread was not waiting.
template <int Capacity>
bool IsBusySample(const StackSampleOf<Capacity>& sample, const std::vector<WaitRange>& ranges) {
    return sample.depth != 0 && !IsWaitingSample(sample, ranges);
}

}  // namespace hw
