#pragma once
// Controls of the settings subsystem's POSIX stand-ins, for the native tests only.
#include <vector>

#include "settings/pattern.h"

namespace hw::platform {
// The ranges that stand in for the game's main module (none by default).
void SetMainModuleRangesForTests(std::vector<ByteRange> ranges);
}  // namespace hw::platform
