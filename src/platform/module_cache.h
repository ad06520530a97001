#pragma once
// The modules mapped in the process, as the sampler's reports and the display trace see them: which
// module holds an address (its base, size and path), its label in a log line, and the names its
// export tables give code. Each consumer owns one cache; the ranges learned are reused, so the
// addresses of one module cost one system lookup.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export_names.h"
#include "platform/mutex.h"

namespace hw::platform {

struct ModuleRecord {
    uint64_t base = 0;
    uint64_t size = 0;    // SizeOfImage: the module holds [base, base + size)
    std::u16string path;  // full path; empty when it cannot be read
};

// What the system says of an address: the module that holds it, or false when none does.
using ModuleQuery = bool (*)(uint64_t address, ModuleRecord* out);

// The loader's answer (nothing natively). Under Wine the loader lock is held through the one lookup,
// so the base, size and path read belong to the same module.
bool SystemModuleQuery(uint64_t address, ModuleRecord* out);

inline constexpr std::size_t kModuleLabelBytes = 95;
inline constexpr std::size_t kModuleFolderLabelBytes = 63;

// The label of a module path in a log line: its file name (UTF-8, at most fileBytes), or, when the
// file name begins with a decimal digit (a versioned runtime's "1.2.3.dll"), the fourth path
// component from the end (at most folderBytes), which names what it belongs to.
std::string ModuleLabel(std::u16string_view path, std::size_t fileBytes = kModuleLabelBytes,
                        std::size_t folderBytes = kModuleFolderLabelBytes);

// Safe on any thread; never call it while a thread is held suspended (a lookup takes the loader's
// lock).
class ModuleCache {
  public:
    constexpr ModuleCache() = default;
    constexpr explicit ModuleCache(ModuleQuery query) : query_(query) {}
    ModuleCache(const ModuleCache&) = delete;
    ModuleCache& operator=(const ModuleCache&) = delete;

    // The module holding address: from a range learned before, else asked of the query once and
    // kept. False (and nothing kept) when no module holds it; address 0 is never in one.
    bool Find(uint64_t address, ModuleRecord* out);

    // Forgets the ranges learned: a module may be unloaded and another mapped where it was. The
    // export names stay, checked against the image's identity when next asked.
    void ForgetRanges();
    std::size_t RangeCount();

    // The export that names the code at rva in the image mapped at base (a module's base), by the
    // rules of ExportNameAt. The image's tables are read once per image (an image reloaded at the
    // same base is told by its size and time stamp) while the module is held loaded. False when no
    // export names it or the tables cannot be read (always natively).
    bool ExportName(uint64_t base, uint32_t rva, const uint32_t* unwindBegin, std::string* name,
                    uint32_t* offset);

  private:
    struct Images {
        uint64_t base;
        bool usable;
        ImageNames names;
    };

    ModuleQuery query_ = &SystemModuleQuery;
    // Guards ranges_ and images_; never held across a system lookup or while a thread is stopped.
    Mutex mutex_;
    std::vector<ModuleRecord> ranges_;
    std::vector<Images> images_;
};

}  // namespace hw::platform
