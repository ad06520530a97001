#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace hw::platform {

// The private-profile (INI) reading of Windows. Sections and keys match without regard to
// letter case; a missing file, section or key gives the default.

// GetPrivateProfileIntW: the value's leading integer, the default when the key is absent.
int IniReadInt(const char16_t* section, const char16_t* key, int defaultValue, const std::u16string& path);

// GetPrivateProfileStringW into a buffer of bufferChars characters: the value cut to
// bufferChars - 1 characters, or the default.
std::u16string IniReadString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                             const std::u16string& path, std::size_t bufferChars);

// GetPrivateProfileSectionW into a buffer of bufferChars characters: the section's lines, each
// ended by a NUL, exactly the characters the call reports as written (a section that does not fit
// is cut).
std::u16string IniReadSection(const char16_t* section, const std::u16string& path, std::size_t bufferChars);

// GetPrivateProfileSectionNamesW into a buffer of bufferChars characters: the file's section
// names in file order (a list that does not fit is cut).
std::vector<std::u16string> IniReadSectionNames(const std::u16string& path, std::size_t bufferChars);

}  // namespace hw::platform
