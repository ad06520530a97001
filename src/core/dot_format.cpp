#include "core/dot_format.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <cwchar>

#ifndef _WIN32
#include <langinfo.h>
#endif

namespace hw {

const char* ForeignDecimalPoint() {
#ifdef _WIN32
    const char* point = std::localeconv()->decimal_point;  // msvcrt's points into the locale, no copy
#else
    const char* point = nl_langinfo(RADIXCHAR);  // glibc's localeconv rewrites a shared struct
#endif
    if (!point || (point[0] == '.' && point[1] == '\0') || point[0] == '\0') return nullptr;
    return point;
}

namespace {

// Appends to the bounded buffer, counting what did not fit.
struct Sink {
    char* buffer;
    std::size_t size;
    std::size_t length = 0;

    void Put(const char* text, std::size_t n) {
        if (length < size - 1) {
            std::size_t room = size - 1 - length;
            std::memcpy(buffer + length, text, n < room ? n : room);
        }
        length += n;
    }
};

template <typename T>
bool FormatOne(std::string& out, const char* directive, T value) {
    char small[128];
    int n = std::snprintf(small, sizeof small, directive, value);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
        return true;
    }
    out.assign(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), directive, value);
    out.pop_back();
    return true;
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

int FormatDotV(char* buffer, std::size_t size, const char* localPoint, const char* format, std::va_list args) {
    if (size == 0) return -1;
    Sink sink{buffer, size};
    const std::size_t pointLength = std::strlen(localPoint);
    std::string piece;
    std::va_list ap;
    va_copy(ap, args);
    bool ok = true;
    const char* p = format;
    while (ok && *p) {
        const char* percent = std::strchr(p, '%');
        if (!percent) {
            sink.Put(p, std::strlen(p));
            break;
        }
        sink.Put(p, static_cast<std::size_t>(percent - p));
        p = percent + 1;
        if (*p == '%') {
            sink.Put("%", 1);
            ++p;
            continue;
        }
        // One conversion, rebuilt with any '*' width or precision resolved to digits.
        std::string directive = "%";
        while (*p && std::strchr("-+ #0'", *p)) directive += *p++;
        auto number = [&] {
            if (*p == '*') {
                directive += std::to_string(va_arg(ap, int));
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') directive += *p++;
            }
        };
        number();
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                const int precision = va_arg(ap, int);
                ++p;
                if (precision >= 0) directive += "." + std::to_string(precision);  // negative: as if none
            } else {
                directive += '.';
                number();
            }
        }
        std::string length;
        while (*p && std::strchr("hljztL", *p)) length += *p++;
        const char conversion = *p;
        if (!conversion) {
            ok = false;
            break;
        }
        ++p;
        directive += length;
        directive += conversion;
        const bool isLong = length == "l", isLongLong = length == "ll";
        switch (conversion) {
            case 'd': case 'i':
                if (isLongLong) ok = FormatOne(piece, directive.c_str(), va_arg(ap, long long));
                else if (isLong) ok = FormatOne(piece, directive.c_str(), va_arg(ap, long));
                else if (length == "z" || length == "t" || length == "j") ok = FormatOne(piece, directive.c_str(), va_arg(ap, std::ptrdiff_t));
                else ok = FormatOne(piece, directive.c_str(), va_arg(ap, int));
                break;
            case 'u': case 'o': case 'x': case 'X':
                if (isLongLong) ok = FormatOne(piece, directive.c_str(), va_arg(ap, unsigned long long));
                else if (isLong) ok = FormatOne(piece, directive.c_str(), va_arg(ap, unsigned long));
                else if (length == "z" || length == "t" || length == "j") ok = FormatOne(piece, directive.c_str(), va_arg(ap, std::size_t));
                else ok = FormatOne(piece, directive.c_str(), va_arg(ap, unsigned int));
                break;
            case 'c':
                // wint_t is promoted to int on Windows and is int-sized elsewhere.
                if (isLong) ok = FormatOne(piece, directive.c_str(), static_cast<std::wint_t>(va_arg(ap, int)));
                else ok = FormatOne(piece, directive.c_str(), va_arg(ap, int));
                break;
            case 's':
                if (isLong) ok = FormatOne(piece, directive.c_str(), va_arg(ap, const wchar_t*));
                else ok = FormatOne(piece, directive.c_str(), va_arg(ap, const char*));
                break;
            case 'p':
                ok = FormatOne(piece, directive.c_str(), va_arg(ap, void*));
                break;
            case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
                if (length == "L") ok = FormatOne(piece, directive.c_str(), va_arg(ap, long double));
                else ok = FormatOne(piece, directive.c_str(), va_arg(ap, double));
                std::size_t at = ok && pointLength ? piece.find(localPoint) : std::string::npos;
                if (at != std::string::npos) piece.replace(at, pointLength, ".");
                break;
            }
            default:
                ok = false;  // %n and anything unknown: refused, as a bad format
        }
        if (ok) sink.Put(piece.data(), piece.size());
    }
    va_end(ap);
    if (!ok) {
        buffer[0] = '\0';
        return -1;
    }
    buffer[sink.length < size - 1 ? sink.length : size - 1] = '\0';
    return static_cast<int>(sink.length);
}

#pragma GCC diagnostic pop

}  // namespace hw
