#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace hw {

// UTF-16 to UTF-8, as WideCharToMultiByte(CP_UTF8) does (unpaired surrogates become U+FFFD),
// cut at a character boundary so that the result has at most maxBytes bytes.
std::string Utf16ToUtf8(std::u16string_view text, std::size_t maxBytes = static_cast<std::size_t>(-1));

// UTF-8 to UTF-16 (invalid bytes become U+FFFD); for paths handed to the POSIX stand-ins.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace hw

namespace hw::platform {
// A Windows-style path as the POSIX stand-ins open it: UTF-8, with '\' read as '/'.
std::string ToPosixPath(std::u16string_view path);

// Paths of this many characters or more need the extended-length form: Windows takes 259
// characters for a file and 247 for a folder in the ordinary form.
inline constexpr std::size_t kLongPathChars = 248;

// The path as Windows' file functions take it at any length: a full path (C:\..., \\server\share\...)
// of kLongPathChars or more gets the \\?\ (or \\?\UNC\) prefix, with '/' written as '\' since that
// form is not normalized. Shorter, relative and already prefixed paths are returned as they are.
std::u16string ExtendedLengthPath(std::u16string_view path);

// The inverse for a path that came back from Windows: the prefix removed (\\?\UNC\ to \\).
std::u16string WithoutExtendedPrefix(std::u16string_view path);
}  // namespace hw::platform
