#pragma once
// Formatting whose numbers always use '.' as the decimal point, whatever C locale the game set:
// the log and the comma-separated CSV must read the same in every language.
#include <cstdarg>
#include <cstddef>

namespace hw {

// The C runtime's decimal point when it is not ".", else null (the common case, checked per call).
const char* ForeignDecimalPoint();

// vsnprintf's contract (cut at size - 1, always terminated, the full length returned, -1 on a
// bad format), but every floating conversion has `localPoint` replaced by '.'. Formats one
// conversion at a time, so it is for when the locale is foreign, not for every call.
int FormatDotV(char* buffer, std::size_t size, const char* localPoint, const char* format, std::va_list args);

}  // namespace hw
