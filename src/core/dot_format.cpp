/*
 * Formats printf-style text so that numbers get '.' as decimal point in any locale.
 * ForeignDecimalPoint tells whether the current locale uses another one, and FormatDotV takes such
 * a point as localPoint. FormatDotV copies literal text as it is, has ReadDirective rebuild each
 * directive and FormatConversion format its argument through snprintf, and gathers the pieces in a
 * Sink. The argument list is passed along by reference, so each step must consume exactly the
 * arguments its directive names, in order.
 */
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

// Null means nothing needs replacing: the point is already ".", is empty or is not known.
// Otherwise the pointer belongs to the C library, so use it before the locale changes.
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
    // size must be at least 1, or size - 1 would wrap around; FormatDotV turns 0 away first. One
    // byte is kept for the terminator, which Put does not write.
    char* buffer;
    std::size_t size;
    std::size_t length = 0;

    void Put(const char* text, std::size_t n) {
        if (length < size - 1) {
            std::size_t room = size - 1 - length;
            std::memcpy(buffer + length, text, n < room ? n : room);
        }
        // Grows by the full n even when text was cut. With size 8 and length 5, putting 4 bytes
        // copies 2 and makes length 9; later calls then copy nothing.
        length += n;
    }
};

// Takes the argument as a plain value, so it can be formatted a second time when the first try
// does not fit.
template <typename T>
bool FormatOne(std::string& out, const char* directive, T value) {
    char small[128];
    int n = std::snprintf(small, sizeof small, directive, value);
    if (n < 0) return false;
    // snprintf returns the length without the terminator: 127 fits in small, 128 needs the second
    // pass.
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
        return true;
    }
    // One byte more than the text, for the terminator snprintf writes; pop_back removes it again.
    out.assign(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), directive, value);
    out.pop_back();
    return true;
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

namespace {

// One conversion's directive after its '%', rebuilt with any '*' width or precision resolved to
// digits: flags, width, precision and length into directive, the length also into length. Returns
// the conversion character, 0 at the format's end.
char ReadDirective(const char*& p, std::va_list& ap, std::string& directive, std::string& length) {
    directive = "%";
    while (*p && std::strchr("-+ #0'", *p)) directive += *p++;
    // A '*' takes its int from ap here, before the value itself, as printf orders them. A negative
    // width needs no special case: -5 gives "%-5d", which reads as the '-' flag with width 5.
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
            // A point without digits is kept, since "%.f" means precision 0.
            directive += '.';
            number();
        }
    }
    length.clear();
    while (*p && std::strchr("hljztL", *p)) length += *p++;
    const char conversion = *p;
    // p stays on the terminator, so the caller cannot run past the end of the format.
    if (!conversion) return 0;
    ++p;
    directive += length;
    directive += conversion;
    return conversion;
}

// The conversion's argument, taken from ap as its length says, into piece; numbers with the
// locale's decimal point get '.'. False for %n and anything unknown: refused, as a bad format.
bool FormatConversion(std::string& piece, const std::string& directive, char conversion, const std::string& length,
                      std::va_list& ap, const char* localPoint, std::size_t pointLength) {
    // "h" and "hh" have no case of their own: such arguments arrive promoted to int, and the
    // length kept in the directive makes snprintf narrow them.
    const bool isLong = length == "l", isLongLong = length == "ll";
    const bool isSize = length == "z" || length == "t" || length == "j";
    const char* d = directive.c_str();
    switch (conversion) {
        case 'd': case 'i':
            if (isLongLong) return FormatOne(piece, d, va_arg(ap, long long));
            if (isLong) return FormatOne(piece, d, va_arg(ap, long));
            if (isSize) return FormatOne(piece, d, va_arg(ap, std::ptrdiff_t));
            return FormatOne(piece, d, va_arg(ap, int));
        case 'u': case 'o': case 'x': case 'X':
            if (isLongLong) return FormatOne(piece, d, va_arg(ap, unsigned long long));
            if (isLong) return FormatOne(piece, d, va_arg(ap, unsigned long));
            if (isSize) return FormatOne(piece, d, va_arg(ap, std::size_t));
            return FormatOne(piece, d, va_arg(ap, unsigned int));
        case 'c':
            // wint_t is promoted to int on Windows and is int-sized elsewhere.
            if (isLong) return FormatOne(piece, d, static_cast<std::wint_t>(va_arg(ap, int)));
            return FormatOne(piece, d, va_arg(ap, int));
        case 's':
            // Text arguments are passed through unchanged, so a comma inside a string survives;
            // this is why the point is replaced per conversion and not in the finished output.
            if (isLong) return FormatOne(piece, d, va_arg(ap, const wchar_t*));
            return FormatOne(piece, d, va_arg(ap, const char*));
        case 'p':
            return FormatOne(piece, d, va_arg(ap, void*));
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
            const bool ok = length == "L" ? FormatOne(piece, d, va_arg(ap, long double))
                                          : FormatOne(piece, d, va_arg(ap, double));
            // With ',' as localPoint, "16,7" becomes "16.7". An empty localPoint must skip the
            // search: find would match at 0 and put a '.' in front of the number. The point may be
            // longer than one byte, hence pointLength.
            std::size_t at = ok && pointLength ? piece.find(localPoint) : std::string::npos;
            if (at != std::string::npos) piece.replace(at, pointLength, ".");
            return ok;
        }
        default:
            return false;
    }
}

}  // namespace

// Returns the full length of the text even when the buffer held less, so a result of size or more
// means it was cut. Size 0 or a refused directive returns -1.
int FormatDotV(char* buffer, std::size_t size, const char* localPoint, const char* format, std::va_list args) {
    if (size == 0) return -1;
    Sink sink{buffer, size};
    const std::size_t pointLength = std::strlen(localPoint);
    std::string piece, directive, length;
    std::va_list ap;
    // Where va_list is an array type, a parameter of that type is really a pointer and cannot bind
    // to the helpers' std::va_list&; a local copy can.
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
        const char conversion = ReadDirective(p, ap, directive, length);
        // A format that ends inside a directive gives 0 and is refused without reading an
        // argument.
        ok = conversion != 0 && FormatConversion(piece, directive, conversion, length, ap, localPoint, pointLength);
        if (ok) sink.Put(piece.data(), piece.size());
    }
    va_end(ap);
    if (!ok) {
        // Drops what was already written, so a failed call leaves an empty string.
        buffer[0] = '\0';
        return -1;
    }
    // The terminator goes after the text, or into the last byte when it was cut: size 8 and length
    // 9 put it at index 7.
    buffer[sink.length < size - 1 ? sink.length : size - 1] = '\0';
    return static_cast<int>(sink.length);
}

#pragma GCC diagnostic pop

}  // namespace hw
