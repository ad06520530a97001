#include <share.h>
#include <stdio.h>

#include "platform/files.h"

namespace hw::platform {

std::FILE* OpenOutputFile(const std::u16string& path) {
    return _wfsopen(reinterpret_cast<const wchar_t*>(path.c_str()), L"w", _SH_DENYWR);
}

}  // namespace hw::platform
