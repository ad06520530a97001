#include <windows.h>

#include <vector>

#include "platform/ini.h"

namespace hw::platform {
namespace {
const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
}  // namespace

int IniReadInt(const char16_t* section, const char16_t* key, int defaultValue, const std::u16string& path) {
    return static_cast<int>(GetPrivateProfileIntW(W(section), W(key), defaultValue, W(path.c_str())));
}

std::u16string IniReadString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                             const std::u16string& path, std::size_t bufferChars) {
    if (bufferChars == 0) return {};
    std::vector<wchar_t> buffer(bufferChars, L'\0');
    GetPrivateProfileStringW(W(section), W(key), W(defaultValue), buffer.data(), static_cast<DWORD>(bufferChars),
                             W(path.c_str()));
    buffer.back() = L'\0';
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()));
}

std::u16string IniReadSection(const char16_t* section, const std::u16string& path, std::size_t bufferChars) {
    if (bufferChars == 0) return {};
    std::vector<wchar_t> buffer(bufferChars, L'\0');
    DWORD n = GetPrivateProfileSectionW(W(section), buffer.data(), static_cast<DWORD>(bufferChars), W(path.c_str()));
    if (n > bufferChars) n = static_cast<DWORD>(bufferChars);
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), n);
}

std::vector<std::u16string> IniReadSectionNames(const std::u16string& path, std::size_t bufferChars) {
    std::vector<std::u16string> names;
    if (bufferChars < 2) return names;
    std::vector<wchar_t> buffer(bufferChars, L'\0');
    DWORD n = GetPrivateProfileSectionNamesW(buffer.data(), static_cast<DWORD>(bufferChars), W(path.c_str()));
    if (n > bufferChars - 1) n = static_cast<DWORD>(bufferChars - 1);
    for (DWORD i = 0; i < n;) {
        const wchar_t* name = buffer.data() + i;
        std::size_t length = wcsnlen(name, n - i);
        if (length == 0) break;
        names.emplace_back(reinterpret_cast<const char16_t*>(name), length);
        i += static_cast<DWORD>(length) + 1;
    }
    return names;
}

}  // namespace hw::platform
