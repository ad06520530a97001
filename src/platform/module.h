#pragma once
#include <string>

namespace hw::platform {

// Full path of the loaded module whose handle is given (GetModuleFileNameW into 260 characters);
// empty when it cannot be read.
std::u16string ModuleFilePath(void* module);

}  // namespace hw::platform
