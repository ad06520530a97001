#pragma once
// Bounded formatting of the common conversions without the C library's printf, whose cost is most
// of a log call or a CSV row. Gives exactly what snprintf gives in the "C" locale.
#include <cstdarg>
#include <cstddef>

namespace hw {

// Returned when the format uses anything beyond the plain conversions below: the caller formats
// with vsnprintf instead. Nothing has been taken from args then (the caller's list is untouched).
inline constexpr int kFormatNotHandled = -2;

// snprintf's contract (cut at size - 1, always terminated when size > 0, the whole length
// returned) for formats made of %d %i %u %s %c %f %g %% with optional l, ll or z, and a precision
// on f and g only; no flags, widths or '*'. Anything else, a null %s, or a number that is not
// finite, yields kFormatNotHandled.
int FormatFastV(char* buffer, std::size_t size, const char* format, std::va_list args);

}  // namespace hw
