#pragma once
// The reports' symbol source on Windows: function starts from the unwind tables, and modules,
// labels and export names from a module cache.
#include "platform/module_cache.h"
#include "sampler/hitch_report.h"

namespace hw {

// Reads modules through cache, which must outlive every use of the source.
SymbolSource SystemSymbols(platform::ModuleCache& cache);

}  // namespace hw
