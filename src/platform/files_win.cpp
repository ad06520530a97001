#include <windows.h>

#include <share.h>
#include <stdio.h>

#include "platform/files.h"

namespace hw::platform {

std::FILE* OpenOutputFile(const std::u16string& path) {
    return _wfsopen(reinterpret_cast<const wchar_t*>(path.c_str()), L"w", _SH_DENYWR);
}

MoveResult MoveFileReplacing(const std::u16string& from, const std::u16string& to) {
    MoveResult r;
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(from.c_str()));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        r.error = ERROR_DIRECTORY;  // a folder in the file's place is left where it is
        return r;
    }
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(from.c_str()), reinterpret_cast<const wchar_t*>(to.c_str()),
                    MOVEFILE_REPLACE_EXISTING)) {
        r.moved = true;
        return r;
    }
    r.error = GetLastError();
    r.sourceMissing = r.error == ERROR_FILE_NOT_FOUND;
    return r;
}

}  // namespace hw::platform
