#include "core/fast_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace hw {
namespace {

// Appends to the bounded buffer, counting what did not fit.
struct Out {
    char* buffer;
    std::size_t size;
    std::size_t length = 0;
    void Put(const char* text, std::size_t n) {
        if (length + 1 < size) {
            std::size_t room = size - 1 - length;
            std::memcpy(buffer + length, text, n < room ? n : room);
        }
        length += n;
    }
};

enum class Length { kInt, kLong, kLongLong, kSize };

// One conversion after '%': its length modifier, precision (-1: none) and letter.
struct Conversion {
    Length length = Length::kInt;
    int precision = -1;
    char conversion = 0;
};

// Parses the conversion at p (just after '%'); returns the character after it, or null when the
// conversion is not one this formatter gives exactly.
const char* ParseConversion(const char* p, Conversion& s) {
    if (*p == '.') {
        ++p;
        if (*p < '0' || *p > '9') return nullptr;  // '.*' or a bare '.'
        int precision = 0;
        while (*p >= '0' && *p <= '9') {
            precision = precision * 10 + (*p - '0');
            if (precision > 60) return nullptr;
            ++p;
        }
        s.precision = precision;
    }
    if (*p == 'l') {
        ++p;
        s.length = Length::kLong;
        if (*p == 'l') ++p, s.length = Length::kLongLong;
    } else if (*p == 'z') {
        ++p;
        s.length = Length::kSize;
    }
    s.conversion = *p;
    switch (s.conversion) {
        case 'd': case 'i': case 'u':
            return s.precision < 0 ? p + 1 : nullptr;
        case 's': case 'c':  // no precision, no wide text
            return s.precision < 0 && s.length == Length::kInt ? p + 1 : nullptr;
        case 'f': case 'g':
            if (s.length != Length::kInt && s.length != Length::kLong) return nullptr;  // %Lf is long double
            return p + 1;
        default:
            return nullptr;
    }
}

template <typename T>
void PutInteger(Out& out, T value) {
    char digits[24];
    std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    out.Put(digits, static_cast<std::size_t>(r.ptr - digits));
}

bool PutFloating(Out& out, double value, const Conversion& s) {
    if (!std::isfinite(value)) return false;
    char digits[400];  // the longest %.60f of a double fits
    const int precision = s.precision < 0 ? 6 : s.precision;
    // Whole numbers below 10^15 are exact as integers: %g shows them without a point while they
    // have at most `precision` digits, %f with `precision` zeros after it.
    static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double limit = s.conversion == 'f' ? 1e15 : precision <= 15 ? kPowers[precision == 0 ? 1 : precision] : 0;
    if (std::fabs(value) < limit && value == std::trunc(value)) {
        if (std::signbit(value)) out.Put("-", 1);
        PutInteger(out, static_cast<long long>(std::fabs(value)));
        if (s.conversion == 'f' && precision > 0) {
            static constexpr char kZeros[] = ".000000000000000000000000000000000000000000000000000000000000";
            out.Put(kZeros, static_cast<std::size_t>(precision) + 1);
        }
        return true;
    }
    std::to_chars_result r =
        std::to_chars(digits, digits + sizeof digits, value,
                      s.conversion == 'f' ? std::chars_format::fixed : std::chars_format::general, precision);
    if (r.ec != std::errc()) return false;
    out.Put(digits, static_cast<std::size_t>(r.ptr - digits));
    return true;
}

}  // namespace

int FormatFastV(char* buffer, std::size_t size, const char* format, std::va_list args) {
    std::va_list ap;  // a copy: the caller's list stays whole for vsnprintf when this gives up
    va_copy(ap, args);
    Out out{buffer, size};
    bool ok = true;
    const char* p = format;
    while (ok && *p) {
        const char* percent = std::strchr(p, '%');
        if (!percent) {
            out.Put(p, std::strlen(p));
            break;
        }
        out.Put(p, static_cast<std::size_t>(percent - p));
        if (percent[1] == '%') {
            out.Put("%", 1);
            p = percent + 2;
            continue;
        }
        Conversion s;
        p = ParseConversion(percent + 1, s);
        if (!p) {
            ok = false;
            break;
        }
        switch (s.conversion) {
            case 'd': case 'i':
                if (s.length == Length::kInt) PutInteger(out, va_arg(ap, int));
                else if (s.length == Length::kLong) PutInteger(out, va_arg(ap, long));
                else if (s.length == Length::kLongLong) PutInteger(out, va_arg(ap, long long));
                else PutInteger(out, static_cast<std::ptrdiff_t>(va_arg(ap, std::ptrdiff_t)));
                break;
            case 'u':
                if (s.length == Length::kInt) PutInteger(out, va_arg(ap, unsigned));
                else if (s.length == Length::kLong) PutInteger(out, va_arg(ap, unsigned long));
                else if (s.length == Length::kLongLong) PutInteger(out, va_arg(ap, unsigned long long));
                else PutInteger(out, va_arg(ap, std::size_t));
                break;
            case 'c': {
                char c = static_cast<char>(va_arg(ap, int));
                out.Put(&c, 1);
                break;
            }
            case 's': {
                const char* text = va_arg(ap, const char*);
                if (!text) ok = false;
                else out.Put(text, std::strlen(text));
                break;
            }
            default:
                ok = PutFloating(out, va_arg(ap, double), s);
                break;
        }
    }
    va_end(ap);
    if (!ok) return kFormatNotHandled;
    if (size > 0) buffer[out.length < size ? out.length : size - 1] = '\0';
    return static_cast<int>(out.length);
}

}  // namespace hw
