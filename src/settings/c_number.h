#pragma once
#include <cstddef>
#include <string>

namespace hw::platform {

// strtod in the "C" numeric locale (decimal point '.', no grouping), whatever the user's locale.
// text is NUL-terminated; consumed gets the number of characters read (0 when none).
double StrToDoubleC(const std::u16string& text, std::size_t& consumed);

// The environment variable LOCALAPPDATA read as GetEnvironmentVariableW into 260 characters:
// false when it is not set, empty, or does not fit.
bool ReadLocalAppData(std::u16string& value);

}  // namespace hw::platform
