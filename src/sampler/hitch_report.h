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

// What a module's code is to a reader of the report: the game's own executable, the system's code
// (looked through by the verdict, but for the calls where time truly goes), a graphics driver, this
// mod's own library (whose detours stand between the game and the calls it makes), or any other
// module with a name.
enum class ModuleKind : uint8_t { Named, Main, System, Driver, Mod };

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
    // The kind of the module mapped at base with this path (as moduleOf gave them); null: Named.
    ModuleKind (*moduleKind)(void* context, uint64_t base, std::u16string_view path) = nullptr;
    // Outside every module: the Unix-side library (under Wine) that holds address and its offset from
    // that library's first mapping; false for code made at run time and where there is no Unix side.
    bool (*unixCode)(void* context, uint64_t address, std::string* library, uint64_t* offset) = nullptr;
};

// Where an address lies, as far as the symbol source can tell.
struct ResolvedSymbol {
    enum class Where : uint8_t { RunTime, Unix, Module };
    Where where = Where::RunTime;         // RunTime: outside every module and Unix library
    ModuleKind kind = ModuleKind::Named;  // Module only
    std::string label;                    // the module's label (platform::ModuleLabel) or the Unix library's file name
    uint64_t offset = 0;                  // from the module's base or the library's first mapping
    std::string exportName;               // empty when no export names the function for sure
    uint32_t exportOffset = 0;            // address - export
};
ResolvedSymbol ResolveSymbol(const SymbolSource& symbols, uint64_t address);

// The text of SymbolizeAddress for a resolved address.
std::string FormatSymbol(const ResolvedSymbol& symbol, uint64_t address, bool waiting = false);

// The function start of address, or address itself when no unwind entry covers it.
uint64_t FunctionKey(const SymbolSource& symbols, uint64_t address);

// "label+0x1a2b" (offset from the module's base), followed by " (Name+0x14)" where an export names the
// function for sure (" (Name)" at its start); "unix:libc.so.6+0x8f2a0" in a Unix library (under Wine);
// "0x7ff61234 (no module)" outside every module and library (code made at run time). With
// waiting, the parenthesis also says "waiting": the address is one of the system's wait functions.
std::string SymbolizeAddress(const SymbolSource& symbols, uint64_t address, bool waiting = false);

// FNV-1a style hash of count whole 64-bit words.
uint64_t HashWords(const uint64_t* words, int count);

// HashWords of up to the first six function keys.
uint64_t StackGroupHash(const uint64_t* keys, int count);

// A tracked thread's three lines (label and count, self list, inclusive list); empty without samples.
// Entries that are wait functions (by waitRanges, when given) are marked waiting.
std::string FormatThreadSection(const TrackedThread& thread, const SymbolSource& symbols,
                                const std::vector<WaitRange>* waitRanges = nullptr);

// The busiest other threads (at most five) with their inclusive lists and typical stacks. The caller
// clears the samples once they are reported (ClearOtherThreadSamples).
std::string FormatOtherThreadsSection(const std::vector<OtherThread>& threads,
                                      const std::vector<WaitRange>& waitRanges, const SymbolSource& symbols);

// The header (naming the frame by its number, as its hitch line does), the four tracked sections in
// order, the thread the game thread waited for (when one was found and sampled), then the other
// threads.
std::string FormatHitchReport(const SamplerState& state, double frameMs, uint64_t frameNumber,
                              const SymbolSource& symbols);

}  // namespace hw
