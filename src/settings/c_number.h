#pragma once
// The number reading of the [CVars] lines (cvars_line.cpp), one port per system.
#include <cstddef>
#include <string>

namespace hw {

// strtod in the "C" numeric locale (decimal point '.', no grouping), whatever the user's locale.
// text is NUL-terminated; consumed gets the number of characters read (0 when none).
double StrToDoubleC(const std::u16string& text, std::size_t& consumed);

}  // namespace hw
