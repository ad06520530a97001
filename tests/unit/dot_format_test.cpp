/*
 * Compares the formatter that keeps the decimal point under a foreign locale with the C library's
 * own output. Dot and Libc run one format through FormatDotV and std::vsnprintf and return the
 * count and the text as one string, so a single comparison covers both. The locale test goes
 * through FormatBounded instead and changes the process-wide locale for a moment.
 */
#include "core/dot_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/log.h"

namespace hw {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

std::string Dot(std::size_t size, const char* point, const char* format, ...) {
    // The '#' filling shows where the formatter wrote: c_str() stops at the terminator, so text
    // that was not terminated in time would show filling.
    std::string out(size, '#');
    std::va_list args;
    va_start(args, format);
    int n = FormatDotV(out.data(), size, point, format, args);
    va_end(args);
    return n < 0 ? "(failed)" : std::to_string(n) + ":" + std::string(out.c_str());
}

std::string Libc(std::size_t size, const char* format, ...) {
    std::string out(size, '#');
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out.data(), size, format, args);
    va_end(args);
    return std::to_string(n) + ":" + std::string(out.c_str());
}

#pragma GCC diagnostic pop

// Piece by piece, the output is the C library's own, cut and counted the same way.
TEST(DotFormat, MatchesTheLibraryInTheCLocale) {
    const wchar_t wide[] = L"wide";
    // The commas in the format are literal text and have to survive, although the comma is also
    // passed as the foreign decimal point.
    EXPECT_EQ(Dot(64, ",", "%llu,%.3f,%.3f\n", 12ULL, 16.6666, 43200.25), Libc(64, "%llu,%.3f,%.3f\n", 12ULL, 16.6666, 43200.25));
    EXPECT_EQ(Dot(64, ",", "[%s] %5.1f%% of %-6d|%+03i", "x", 99.95, -7, 4), Libc(64, "[%s] %5.1f%% of %-6d|%+03i", "x", 99.95, -7, 4));
    EXPECT_EQ(Dot(64, ",", "%*.*f|%.*s|%zu|%lx|%c|%ls", 9, 2, 3.14159, 2, "abc", size_t{42}, 255ul, 'q', wide),
              Libc(64, "%*.*f|%.*s|%zu|%lx|%c|%ls", 9, 2, 3.14159, 2, "abc", size_t{42}, 255ul, 'q', wide));
    EXPECT_EQ(Dot(64, ",", "%g %e %08.3f %#x %p", 0.0001, 12345.678, -2.5, 17u, nullptr),
              Libc(64, "%g %e %08.3f %#x %p", 0.0001, 12345.678, -2.5, 17u, nullptr));
    EXPECT_EQ(Dot(64, ",", "%.*f|%-*d|", -1, 2.5, -4, 7), Libc(64, "%.*f|%-*d|", -1, 2.5, -4, 7));
    // Cut: the count is the whole length, the buffer ends at size - 1.
    EXPECT_EQ(Dot(8, ",", "value %.3f ms", 16.667), Libc(8, "value %.3f ms", 16.667));
    // A size of 1 has room for the terminator only, so the result is a count of 3 and no text.
    EXPECT_EQ(Dot(1, ",", "%s", "abc"), Libc(1, "%s", "abc"));
    EXPECT_EQ(Dot(16, ",", "plain text, no fields"), Libc(16, "plain text, no fields"));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
TEST(DotFormat, RefusesWhatItCannotFormatSafely) {
    int count = 0;
    // %n would write through a pointer argument, and a lone % has no conversion; both must give a
    // negative result.
    EXPECT_EQ(Dot(32, ",", "%n", &count), "(failed)");
    EXPECT_EQ(Dot(32, ",", "cut %"), "(failed)");
}
#pragma GCC diagnostic pop

// A comma locale, where the system has one: both FormatBounded and its CSV row keep the '.'.
TEST(DotFormat, CommaLocaleKeepsTheDecimalPoint) {
    // Copied, since a later setlocale call may overwrite the string it returned.
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "German"};
    const char* set = nullptr;
    for (const char* name : names)
        if ((set = std::setlocale(LC_NUMERIC, name))) break;
    if (!set || !ForeignDecimalPoint()) {
        std::setlocale(LC_NUMERIC, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    char line[64], wide[64];
    int n = FormatBounded(line, sizeof line, "%llu,%.3f,%.3f\n", 7ULL, 16.6666, 0.25);
    // Widths and exponents take the C library's path.
    int m = FormatBounded(wide, sizeof wide, "%7.2f|%.1e|%g", 3.14159, 12345.0, 0.5);
    // Restored before the checks, so a failing one cannot leave the locale changed for other
    // tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_STREQ(line, "7,16.667,0.250\n");
    EXPECT_EQ(n, 15);
    EXPECT_STREQ(wide, "   3.14|1.2e+04|0.5");
    // 7 + 1 + 7 + 1 + 3 characters.
    EXPECT_EQ(m, 19);
}

TEST(DotFormat, CLocaleHasNoForeignPoint) { EXPECT_EQ(ForeignDecimalPoint(), nullptr); }

}  // namespace
}  // namespace hw
