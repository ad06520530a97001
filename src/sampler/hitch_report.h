#pragma once
// The hitch report: where the time of a long frame went, from the stacks sampled during it.
// Plain counting, sorting and formatting; the two lookups that need the platform (an address's
// function start, an address's module) are passed in.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sampler/sampler_state.h"

namespace hw {

struct SymbolSource {
    void* context = nullptr;
    // Sets *start to the absolute begin address of the function whose unwind entry covers
    // address (image base + the entry's begin address); false when no entry covers it.
    bool (*functionStart)(void* context, uint64_t address, uint64_t* start) = nullptr;
    // The module that contains address: its base address and full path (left empty when the path
    // cannot be read); false when no module contains it.
    bool (*moduleOf)(void* context, uint64_t address, uint64_t* base, std::u16string* path) = nullptr;
    // The export that names the code at rva in the image mapped at base (as moduleOf gave it), by the
    // rules of ExportNameAt; unwindBegin is the rva of its unwind entry's begin, or null without one.
    // False when there is none or the image's tables cannot be read.
    bool (*exportName)(void* context, uint64_t base, uint32_t rva, const uint32_t* unwindBegin, std::string* name,
                       uint32_t* offset) = nullptr;
};

// The function start of address, or address itself when no unwind entry covers it.
uint64_t FunctionKey(const SymbolSource& symbols, uint64_t address);

// The label of a module path: its file name (UTF-8, at most 95 bytes), or, when the file name
// begins with a decimal digit, the fourth path component from the end (at most 63 bytes).
std::string ModuleLabel(std::u16string_view path);

// "label+0x1a2b" (offset from the module's base), followed by " (Name+0x14)" where an export names the
// function for sure (" (Name)" at its start); "0x7ff61234 (no module)" outside every module. With
// waiting, the parenthesis also says "waiting": the address is one of the system's wait functions.
std::string SymbolizeAddress(const SymbolSource& symbols, uint64_t address, bool waiting = false);

// FNV-1a style hash of up to the first six function keys, XORing whole 64-bit keys.
uint64_t StackGroupHash(const uint64_t* keys, int count);

// A tracked thread's three lines (label and count, self list, inclusive list); empty without samples.
// Entries that are wait functions (by waitRanges, when given) are marked waiting.
std::string FormatThreadSection(const TrackedThread& thread, const SymbolSource& symbols,
                                const std::vector<WaitRange>* waitRanges = nullptr);

// The busiest other threads (at most five) with their inclusive lists and typical stacks. Sets every
// record's sample count to 0.
std::string FormatOtherThreadsSection(std::vector<OtherThread>& threads,
                                      const std::vector<WaitRange>& waitRanges, const SymbolSource& symbols);

// The header (naming the frame by its number, as its hitch line does), the four tracked sections in
// order, the thread the game thread waited for (when one was found and sampled), then the other
// threads.
std::string FormatHitchReport(SamplerState& state, double frameMs, uint64_t frameNumber,
                              const SymbolSource& symbols);

}  // namespace hw
