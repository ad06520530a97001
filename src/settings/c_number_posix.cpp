#include <locale.h>
#include <stdlib.h>

#include <string>

#include "settings/c_number.h"

namespace hw {

double StrToDoubleC(const std::u16string& text, std::size_t& consumed) {
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    // Only ASCII can be part of a number: map everything else to a character strtod stops at,
    // one byte per UTF-16 unit so that the count read is a count of units.
    std::string narrow(text.size(), '\x01');
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] < 128) narrow[i] = static_cast<char>(text[i]);
    char* end = nullptr;
    double value = strtod_l(narrow.c_str(), &end, cLocale);
    consumed = static_cast<std::size_t>(end - narrow.c_str());
    return value;
}

}  // namespace hw
