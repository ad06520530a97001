#include <cstdlib>

#include "platform/text.h"
#include "platform/user_folders.h"

namespace hw::platform {

bool ReadLocalAppData(std::u16string& value) {
    const char* v = std::getenv("LOCALAPPDATA");
    if (!v || !*v) return false;
    std::u16string wide = Utf8ToUtf16(v);
    // Past MAX_PATH counts as unreadable, so that tests can give a value too long to use.
    if (wide.size() >= 260) return false;
    value = wide;
    return true;
}

}  // namespace hw::platform
