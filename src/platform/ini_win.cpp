/*
 * Reads INI settings through the Windows private-profile calls and turns their fixed-size buffers
 * into strings. Each reader opens the file by way of ProfilePath, which finds a form of a long
 * path that those calls accept. The readers differ in how they find the end of the result: a
 * single value stops at its first NUL, while the lists rely on the returned count.
 */
#include <windows.h>

#include <vector>

#include "platform/ini.h"
#include "platform/text.h"

namespace hw::platform {
namespace {
const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

// The private-profile calls take a path of at most 259 characters (Wine copies it into a buffer of
// that size and reads nothing past it). A longer one: the file's short form where the volume keeps
// short names, else the \\?\ form, which Windows reads.
std::u16string ProfilePath(const std::u16string& path) {
    // MAX_PATH is 260 and counts the terminator, so a path of 259 characters still passes
    // unchanged.
    if (path.size() < MAX_PATH) return path;
    const std::u16string extended = ExtendedLengthPath(path);
    // With no buffer the call returns the size needed including the terminator; the second call
    // returns the length without it. Hence n < size means success, and a larger n that the buffer
    // was too small.
    const DWORD size = GetShortPathNameW(W(extended.c_str()), nullptr, 0);
    if (size > 0) {
        std::u16string shortPath(size, u'\0');
        const DWORD n =
            GetShortPathNameW(W(extended.c_str()), reinterpret_cast<wchar_t*>(shortPath.data()), size);
        if (n > 0 && n < size) {
            shortPath = WithoutExtendedPrefix(std::u16string_view(shortPath).substr(0, n));
            if (shortPath.size() < MAX_PATH) return shortPath;
        }
    }
    return extended;
}
}  // namespace

int IniReadInt(const char16_t* section, const char16_t* key, int defaultValue, const std::u16string& path) {
    return static_cast<int>(
        GetPrivateProfileIntW(W(section), W(key), defaultValue, W(ProfilePath(path).c_str())));
}

std::u16string IniReadString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                             const std::u16string& path, std::size_t bufferChars) {
    if (bufferChars == 0) return {};
    std::vector<wchar_t> buffer(bufferChars, L'\0');
    GetPrivateProfileStringW(W(section), W(key), W(defaultValue), buffer.data(),
                             static_cast<DWORD>(bufferChars), W(ProfilePath(path).c_str()));
    buffer.back() = L'\0';
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()));
}

std::u16string IniReadSection(const char16_t* section, const std::u16string& path, std::size_t bufferChars) {
    if (bufferChars == 0) return {};
    std::vector<wchar_t> buffer(bufferChars, L'\0');
    DWORD n = GetPrivateProfileSectionW(W(section), buffer.data(), static_cast<DWORD>(bufferChars),
                                        W(ProfilePath(path).c_str()));
    // The reported count can exceed a very small buffer, and the string below copies n characters,
    // embedded NULs included.
    if (n > bufferChars) n = static_cast<DWORD>(bufferChars);
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), n);
}

std::vector<std::u16string> IniReadSectionNames(const std::u16string& path, std::size_t bufferChars) {
    std::vector<std::u16string> names;
    // Below two characters no name fits beside its terminator, and for zero the bufferChars - 1
    // below would wrap around.
    if (bufferChars < 2) return names;
    std::vector<wchar_t> buffer(bufferChars, L'\0');
    DWORD n = GetPrivateProfileSectionNamesW(buffer.data(), static_cast<DWORD>(bufferChars),
                                             W(ProfilePath(path).c_str()));
    if (n > bufferChars - 1) n = static_cast<DWORD>(bufferChars - 1);
    // Each name ends with a NUL, which the step skips. For "A", NUL, "BC", NUL, n is 5 and i goes
    // 0, 2, 5; the n - i bound keeps a cut last name inside the reported text.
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
