#include <windows.h>

#include "platform/user_folders.h"

namespace hw::platform {

bool ReadLocalAppData(std::u16string& value) {
    // Any length: the first call tells the size with its terminator, the second fills it.
    const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size == 0) return false;  // not set
    std::u16string text(size, u'\0');
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", reinterpret_cast<wchar_t*>(text.data()), size);
    if (n == 0 || n >= size) return false;  // changed between the calls
    text.resize(n);
    value = std::move(text);
    return true;
}

}  // namespace hw::platform
