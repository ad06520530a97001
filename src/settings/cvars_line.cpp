/*
 * Parses one name=value line into a name, a double and a flag that tells floats from integers. The
 * line is trimmed and split at its first '=', then the value is cut at a comment sign, unquoted,
 * tried as a word and last as a number. The result is written only on success.
 */
#include "settings/cvars_line.h"

#include <cmath>
#include <cwctype>

#include "settings/c_number.h"

namespace hw {
namespace {

bool IsTrimmed(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

std::u16string Lower(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

}  // namespace

std::u16string TrimWhitespace(std::u16string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsTrimmed(text[b])) ++b;
    while (e > b && IsTrimmed(text[e - 1])) --e;
    return std::u16string(text.substr(b, e - b));
}

std::optional<double> ParseNumberC(std::u16string_view text) {
    if (text.empty()) return std::nullopt;
    std::u16string z(text);
    std::size_t consumed = 0;
    double v = StrToDoubleC(z, consumed);
    // A partial read is a failure: "12abc" stops after 2 of 5 characters. Trailing blanks fail
    // too, so callers trim first.
    if (consumed != z.size()) return std::nullopt;
    return v;
}

bool ParseCVarsLine(std::u16string_view line, ParsedCVar& result, std::string& error) {
    error.clear();
    std::u16string t = TrimWhitespace(line);
    if (t.empty() || t[0] == u';' || t[0] == u'#') return false;
    std::size_t eq = t.find(u'=');
    if (eq == std::u16string::npos) {
        error = "no '=' in it";
        return false;
    }
    std::u16string name = TrimWhitespace(std::u16string_view(t).substr(0, eq));
    if (name.empty() || name.find_first_of(u" \t\"") != std::u16string::npos) {
        error = "that is not a setting name";
        return false;
    }
    std::u16string_view rest = std::u16string_view(t).substr(eq + 1);
    // The cut comes before the quotes are looked at, so ';' or '#' ends the value even between
    // quotes. With neither present, npos keeps the whole rest.
    rest = rest.substr(0, rest.find_first_of(u";#"));
    std::u16string value = TrimWhitespace(rest);
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
        value = TrimWhitespace(std::u16string_view(value).substr(1, value.size() - 2));

    std::u16string lower = Lower(value);
    if (lower == u"true" || lower == u"on" || lower == u"yes" || lower == u"false" || lower == u"off" ||
        lower == u"no") {
        result.name = name;
        result.value = (lower == u"true" || lower == u"on" || lower == u"yes") ? 1.0 : 0.0;
        result.isFloat = false;
        return true;
    }
    std::optional<double> number = ParseNumberC(value);
    // strtod also reads "inf" and "nan", which must not reach a setting.
    if (!number || !std::isfinite(*number)) {
        error = "the value is not a number or true/false";
        return false;
    }
    result.name = name;
    result.value = *number;
    // "1.0" is a float because of its point and "5e-1" because of its fraction, while "1e3" is the
    // integer 1000.
    result.isFloat = value.find(u'.') != std::u16string::npos || std::trunc(*number) != *number;
    return true;
}

}  // namespace hw
