#pragma once
#include <string>

namespace hw::platform {

// The user's local application-data folder, as the environment variable LOCALAPPDATA names it:
// false when it is not set, empty or cannot be read whole.
bool ReadLocalAppData(std::u16string& value);

}  // namespace hw::platform
