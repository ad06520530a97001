/*
 * Locates the engine's manager pointer and its two setters by searching readable memory for byte
 * patterns, and stores them in settings.engine. DiscoverConsoleManager supplies the main module's
 * ranges and a start time; DiscoverConsoleManagerIn scans, picks the slot by vote, logs and sets
 * the usable flag. ReadableRanges builds such a range list from region queries.
 */
#include "settings/discovery.h"

#include "core/log.h"
#include "core/perf_clock.h"
#include "settings/engine.h"
#include "settings/settings_state.h"

namespace hw {

// One access to the manager: load the pointer, test it, skip the create-call and the reload when
// set, then load through it. Displacements at offsets 3 and 20.
const char kManagerPatternText[] =
    "48 8B 0D ?? ?? ?? ?? 48 85 C9 75 0C E8 ?? ?? ?? ?? 48 8B 0D ?? ?? ?? ?? 48 8B 01";
// The first bytes of the engine's integer and float setters.
const char kIntSetterPatternText[] =
    "48 8B C4 48 89 58 08 48 89 70 10 57 48 83 EC 60 44 89 40 D8 48 8B F1 44 8B C2 C6 40 DC 00 48 8D 15 ?? ?? ?? ?? "
    "4C 89 48 E0 48 8D 48 C8 C6 40 E8 00 C7 40 EC 00 00 00 0F C7 40 F0 00 00 00 01 E8";
const char kFloatSetterPatternText[] =
    "48 8B C4 48 89 58 08 48 89 70 10 57 48 83 EC 60 0F 57 D2 44 89 40 D8 F3 0F 5A D1 48 8B F1 C6 40 DC 00 48 8D 15 "
    "?? ?? ?? ?? 4C 89 48 E0 48 8D 48 C8 C6 40 E8 00 C7 40 EC 00 00 00 0F C7 40 F0 00 00 00 01 66 49 0F 7E D0 E8";

namespace {
constexpr uint32_t kMemCommit = 0x1000;
// The mask is 0x02, 0x04, 0x08, 0x20, 0x40 and 0x80 together. It leaves out 0x01 (no access) and
// 0x10 (execute only), which cannot be read.
constexpr uint32_t kReadableProtect = 0xEE;  // read-only, read-write, write-copy and their executable forms
constexpr uint32_t kPageGuard = 0x100;
}  // namespace

std::vector<ByteRange> ReadableRanges(uintptr_t base, uintptr_t end, RegionQueryFn query) {
    std::vector<ByteRange> ranges;
    uintptr_t address = base;
    while (address < end) {
        MemoryRegion r;
        if (!query(address, r)) break;
        const uintptr_t next = r.base + r.size;
        if (next <= address) break;  // a region that does not move the walk on would loop forever
        // A guard page carries a readable protection as well, but touching it raises an exception,
        // so its bit is tested separately.
        if (r.state == kMemCommit && (r.protect & kReadableProtect) && !(r.protect & kPageGuard)) {
            // With end at 0x5000, a region from 0x4000 to 0x8000 gives the range [0x4000, 0x5000).
            const uintptr_t stop = next < end ? next : end;
            ranges.push_back({reinterpret_cast<const uint8_t*>(r.base), reinterpret_cast<const uint8_t*>(stop)});
        }
        address = next;
    }
    return ranges;
}

bool DiscoverConsoleManagerIn(SettingsState& settings, const std::vector<ByteRange>& ranges, uint64_t start) {
    EngineEntryPoints& engine = settings.engine;
    const BytePattern manager = ParseBytePattern(kManagerPatternText);
    const BytePattern intPattern = ParseBytePattern(kIntSetterPatternText);
    const BytePattern floatPattern = ParseBytePattern(kFloatSetterPatternText);

    const EngineScan scan = ScanOnePass(ranges, manager, intPattern, floatPattern);
    const VoteWinner best = BestSite(scan.sites);
    // The slot is the address of the engine's pointer variable, not the manager itself, so it can
    // be stored before the manager exists. With 15 agreeing sites it stays null, with 16 it is
    // taken.
    engine.consoleManagerSlot =
        best.votes >= kMinAgreeingSites ? reinterpret_cast<ConsoleManager**>(best.slot) : nullptr;
    engine.intSetter = reinterpret_cast<SetIntValueFn>(const_cast<uint8_t*>(scan.intSetter));
    engine.floatSetter = reinterpret_cast<SetFloatValueFn>(const_cast<uint8_t*>(scan.floatSetter));
    const double ms = PerfClock::TicksToMs(PerfClock::Now() - start);

    auto found = [](bool f) { return f ? "found" : "NOT FOUND"; };
    LogLineF("settings: console manager %s (%d of %d sites agree), int setter %s, float setter %s, scan %.0f ms",
             found(engine.consoleManagerSlot != nullptr), static_cast<int>(best.votes),
             static_cast<int>(scan.sites.sitesSeen), found(engine.intSetter != nullptr),
             found(engine.floatSetter != nullptr), ms);
    // All or nothing: one missing piece makes EnforceSettingsPlan return without touching any
    // setting.
    engine.usable = engine.consoleManagerSlot && engine.intSetter && engine.floatSetter;
    if (!engine.usable) LogLine("settings: this game build doesn't match; engine settings are left alone");
    return engine.usable;
}

bool DiscoverConsoleManager(SettingsState& settings) {
    // Taken before the ranges are gathered, so the logged duration includes that work.
    const uint64_t start = PerfClock::Now();
    return DiscoverConsoleManagerIn(settings, platform::MainModuleReadableRanges(), start);
}

}  // namespace hw
