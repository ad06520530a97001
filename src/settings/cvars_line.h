#pragma once
// One line of the settings file's [CVars] section: name=value, with an optional comment.
#include <optional>
#include <string>
#include <string_view>

namespace hw {

struct ParsedCVar {
    std::u16string name;
    double value = 0.0;
    bool isFloat = false;
};

// One [CVars] line. False with an empty error for blank lines and comments.
bool ParseCVarsLine(std::u16string_view line, ParsedCVar& result, std::string& error);

// Without leading and trailing " \t\r\n".
std::u16string TrimWhitespace(std::u16string_view text);

// The whole text as a number in the "C" numeric locale, whatever the user's locale; nullopt when
// something is left over or nothing was read.
std::optional<double> ParseNumberC(std::u16string_view text);

}  // namespace hw
