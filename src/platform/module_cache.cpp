#include "platform/module_cache.h"

#include <mutex>

#include "platform/text.h"

namespace hw::platform {

std::string ModuleLabel(std::u16string_view path, std::size_t fileBytes, std::size_t folderBytes) {
    const std::size_t lastSlash = path.rfind(u'\\');
    const std::u16string_view file =
        lastSlash == std::u16string_view::npos ? path : path.substr(lastSlash + 1);
    if (file.empty() || file[0] < u'0' || file[0] > u'9') return Utf16ToUtf8(file, fileBytes);

    // Four searches backwards, each starting before the backslash the previous one found; a
    // backslash at the very start of the path ends the searches early.
    std::size_t found = path.size();
    for (int i = 0; i < 4; ++i) {
        if (found == 0) break;
        const std::size_t b = path.rfind(u'\\', found - 1);
        if (b == std::u16string_view::npos) return Utf16ToUtf8(file, fileBytes);
        found = b;
    }
    std::u16string_view folder = path.substr(found + 1);
    folder = folder.substr(0, folder.find(u'\\'));
    return Utf16ToUtf8(folder, folderBytes);
}

bool ModuleCache::Find(uint64_t address, ModuleRecord* out) {
    // A null address would be read as "the executable" by the loader's null-name form.
    if (address == 0) return false;
    {
        std::lock_guard<Mutex> hold(mutex_);
        for (const ModuleRecord& m : ranges_)
            if (address - m.base < m.size) {
                *out = m;
                return true;
            }
    }
    ModuleRecord found;
    if (!query_ || !query_(address, &found)) return false;
    // A module whose size could not be read still answers for this address alone.
    if (found.size == 0 || address - found.base >= found.size) {
        *out = std::move(found);
        return true;
    }
    std::lock_guard<Mutex> hold(mutex_);
    bool known = false;
    for (const ModuleRecord& m : ranges_) known = known || m.base == found.base;
    if (!known) ranges_.push_back(found);
    *out = std::move(found);
    return true;
}

void ModuleCache::ForgetRanges() {
    std::lock_guard<Mutex> hold(mutex_);
    ranges_.clear();
}

std::size_t ModuleCache::RangeCount() {
    std::lock_guard<Mutex> hold(mutex_);
    return ranges_.size();
}

}  // namespace hw::platform
