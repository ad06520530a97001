// Natively no Windows module is mapped: no address has a module, no image has export names. Tests
// give a cache their own query.
#include "platform/module_cache.h"

namespace hw::platform {

bool SystemModuleQuery(uint64_t, ModuleRecord*) {
    return false;
}

bool ModuleCache::ExportName(uint64_t, uint32_t, const uint32_t*, std::string*, uint32_t*) {
    return false;
}

}  // namespace hw::platform
