#pragma once
#include <string>

namespace hw::platform {

// Full path of the loaded module whose handle is given, at any length (a path past 259 characters
// may come back in its \\?\ form); empty when it cannot be read.
std::u16string ModuleFilePath(void* module);

}  // namespace hw::platform
