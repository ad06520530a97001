#pragma once
// Controls of the POSIX stand-ins, for the native tests only.
#include <cstdint>
#include <string>

#include "platform/localtime.h"

namespace hw::platform {

void SetCounterForTests(uint64_t (*source)());  // null: the real monotonic clock
void SetLocalTimeForTests(WallTime (*source)());  // null: the real local time
void SetModulePathForTests(std::u16string path);

}  // namespace hw::platform
