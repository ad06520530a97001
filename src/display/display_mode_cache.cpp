/*
 * Answers numbered display-mode queries from a map and calls the query function on a miss.
 * EnumDisplaySettingsThroughCache drives the path: a lookup that misses hands out a generation
 * number, the query runs with no lock held, and the store drops the answer if a clear raised the
 * generation meanwhile. Successful current-settings queries bypass the map but feed a check that
 * clears it when a display's recorded mode differs. One mutex guards both maps and the generation.
 */
#include "display/display_mode_cache.h"

#include <cstring>
#include <map>
#include <mutex>

#include "core/log.h"
#include "display/display_state.h"
#include "display/display_stats.h"
#include "platform/mutex.h"

namespace hw {
namespace {

// A zero result is stored as well, so a query past a display's last mode is also answered from
// memory; its mode bytes are then never copied out.
struct CachedDisplayMode {
    int32_t result = 0;
    unsigned char mode[devmode::kSize];
};

struct CurrentModeRecord {
    uint32_t width;
    uint32_t height;
    uint32_t refreshRate;
    uint32_t bitsPerPel;
    bool operator==(const CurrentModeRecord&) const = default;
};

// A key as looked up: the caller's name is viewed, not copied, so a hit never allocates.
struct DisplayModeKeyView {
    std::u16string_view deviceName;
    uint32_t modeNumber;
};

// Orders stored keys and views by the same rule; is_transparent lets find take a
// DisplayModeKeyView without building a std::u16string first.
struct DisplayModeKeyLess {
    using is_transparent = void;
    static int Compare(std::u16string_view aName, uint32_t aMode, std::u16string_view bName, uint32_t bMode) {
        int c = aName.compare(bName);
        if (c != 0) return c;
        return aMode < bMode ? -1 : (aMode > bMode ? 1 : 0);
    }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        return Compare(a.deviceName, a.modeNumber, b.deviceName, b.modeNumber) < 0;
    }
};

// The bytes are copied because base may be a plain byte array, where reading through a typed
// pointer could break alignment and aliasing rules.
uint16_t ReadU16(const void* base, std::size_t offset) {
    uint16_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(base) + offset, sizeof v);
    return v;
}

uint32_t ReadU32(const void* base, std::size_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(base) + offset, sizeof v);
    return v;
}

void WriteU16(void* base, std::size_t offset, uint16_t v) {
    std::memcpy(static_cast<unsigned char*>(base) + offset, &v, sizeof v);
}

// A string view must not be built from a null pointer, so null becomes an empty view and shares
// its entries with an empty name.
std::u16string_view NameView(const char16_t* deviceName) {
    return deviceName ? std::u16string_view(deviceName) : std::u16string_view();
}

int32_t DirectQuery(DisplayState& display, const char16_t* deviceName, uint32_t modeNumber, void* devMode,
                    DisplayModeQuery query) {
    int32_t result;
    {
        // The inner block ends the timer before the mode check, so waiting for the cache lock is
        // not counted as time in Windows.
        DisplayCallTimer timer(display.rows[kRowEnumDisplaySettings]);
        result = query(deviceName, modeNumber, devMode);
    }
    if (result != 0 && devMode && modeNumber == kEnumCurrentSettings && display.modeCacheOn)
        display.modeCache.CheckCurrentMode(NameView(deviceName), devMode);
    return result;
}

}  // namespace

struct DisplayModeCache::Maps {
    std::map<DisplayModeKey, CachedDisplayMode, DisplayModeKeyLess> modes;
    // Clear leaves this map alone: if it were emptied, the next current-settings query would count
    // as a first sighting and a change would go unnoticed.
    std::map<std::u16string, CurrentModeRecord, std::less<>> currentModes;
    // Bumped by every clear: a miss whose Windows call spanned a clear must not store its answer,
    // which may describe the display configuration from before the change.
    uint64_t generation = 0;
};

DisplayModeCache::~DisplayModeCache() {
    delete maps_;
}

// The caller must hold mutex_, or two threads could each create the maps.
DisplayModeCache::Maps& DisplayModeCache::MapsLocked() {
    if (!maps_) maps_ = new Maps();
    return *maps_;
}

std::size_t DisplayModeCache::Size() {
    std::lock_guard lock(mutex_);
    return maps_ ? maps_->modes.size() : 0;
}

void DisplayModeCache::Clear(const char* reason) {
    std::lock_guard lock(mutex_);
    Maps& maps = MapsLocked();
    // Raised even when there is nothing to empty, since a query may be under way. A miss before
    // the maps exist takes generation 0; this makes it 1, so that answer is dropped.
    maps.generation += 1;
    if (maps.modes.empty()) return;
    maps.modes.clear();
    // Logged under the cache lock: the order is always this lock, then the output lock.
    LogLineF("display mode cache cleared (%s)", reason);
}

bool DisplayModeCache::Lookup(std::u16string_view name, uint32_t modeNumber, void* callerDevMode, int32_t* result,
                              uint64_t* generation) {
    std::lock_guard lock(mutex_);
    *generation = maps_ ? maps_->generation : 0;
    if (!maps_) return false;
    auto it = maps_->modes.find(DisplayModeKeyView{name, modeNumber});
    if (it == maps_->modes.end()) return false;
    // Copied while the lock is held, because a clear on another thread would destroy the entry.
    if (it->second.result != 0) CopyDevModeToCaller(it->second.mode, callerDevMode);
    *result = it->second.result;
    return true;
}

void DisplayModeCache::Store(std::u16string_view name, uint32_t modeNumber, uint64_t generation, int32_t result,
                             const unsigned char* mode) {
    std::lock_guard lock(mutex_);
    Maps& maps = MapsLocked();
    // For example, a miss reads 4, a clear makes it 5, and the store arriving with 4 leaves the
    // map untouched.
    if (maps.generation != generation) return;
    auto it = maps.modes.find(DisplayModeKeyView{name, modeNumber});
    if (it == maps.modes.end())
        it = maps.modes.emplace(DisplayModeKey{std::u16string(name), modeNumber}, CachedDisplayMode{}).first;
    // Another thread's store of the same key: the later one wins.
    it->second.result = result;
    // Copies the full size whatever the result, so mode must point to devmode::kSize readable
    // bytes even for a failed query.
    std::memcpy(it->second.mode, mode, devmode::kSize);
}

void DisplayModeCache::CheckCurrentMode(std::u16string_view name, const void* devMode) {
    // Windows fills only dmSize bytes; a structure too short for the four fields has nothing to compare.
    if (ReadU16(devMode, devmode::kDmSize) < devmode::kCurrentModeEnd) return;
    CurrentModeRecord now{ReadU32(devMode, devmode::kPelsWidth), ReadU32(devMode, devmode::kPelsHeight),
                          ReadU32(devMode, devmode::kDisplayFrequency), ReadU32(devMode, devmode::kBitsPerPel)};
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        auto& modes = MapsLocked().currentModes;
        auto it = modes.find(name);
        // A display seen for the first time is only recorded; with nothing to compare, it is no
        // change.
        if (it == modes.end()) {
            modes.emplace(std::u16string(name), now);
        } else {
            // Compared and replaced under one lock, so when two threads report the same new mode
            // only the first sees a change and clears.
            changed = !(it->second == now);
            it->second = now;
        }
    }
    // Outside the lock: the clear takes it itself and it is not recursive.
    if (changed) Clear("current display mode changed");
}

void CopyDevModeToCaller(const unsigned char* stored, void* callerDevMode) {
    uint16_t size = ReadU16(callerDevMode, devmode::kDmSize);
    uint16_t driverExtra = ReadU16(callerDevMode, devmode::kDmDriverExtra);
    // A caller's dmSize of 188 gets 188 bytes; one of 300 gets 220 and the rest of its buffer
    // stays as it was.
    std::size_t n = size < devmode::kSize ? size : devmode::kSize;
    std::memcpy(callerDevMode, stored, n);
    // The copy may have overwritten both fields with the stored structure's values, so the ones
    // saved beforehand are put back.
    WriteU16(callerDevMode, devmode::kDmSize, size);
    WriteU16(callerDevMode, devmode::kDmDriverExtra, driverExtra);
}

int32_t EnumDisplaySettingsThroughCache(DisplayState& display, const char16_t* deviceName, uint32_t modeNumber,
                                        void* devMode, DisplayModeQuery query) {
    // The two special numbers, 0xFFFFFFFE and 0xFFFFFFFF, go direct; 0xFFFFFFFD is the highest
    // number the cache takes.
    if (!devMode || !display.modeCacheOn || modeNumber > 0xFFFFFFFDu)
        return DirectQuery(display, deviceName, modeNumber, devMode, query);

    const std::u16string_view name = NameView(deviceName);
    int32_t cached = 0;
    uint64_t generation = 0;
    if (display.modeCache.Lookup(name, modeNumber, devMode, &cached, &generation)) {
        CountDisplayCacheHit(display);
        return cached;
    }

    // The query fills a full-size local structure instead of the caller's, so one entry can serve
    // callers with any dmSize. Zeroing it defines the bytes Windows leaves alone and sets
    // dmDriverExtra to 0, which asks for no driver data beyond the buffer.
    unsigned char answer[devmode::kSize];
    std::memset(answer, 0, sizeof answer);
    WriteU16(answer, devmode::kDmSize, static_cast<uint16_t>(devmode::kSize));
    int32_t result;
    {
        DisplayCallTimer timer(display.rows[kRowEnumDisplaySettings]);
        result = query(deviceName, modeNumber, answer);
    }
    display.modeCache.Store(name, modeNumber, generation, result, answer);
    // After a failure the caller's structure stays untouched, just as on a hit with a stored
    // failure.
    if (result != 0) CopyDevModeToCaller(answer, devMode);
    return result;
}

}  // namespace hw
