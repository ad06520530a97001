/*
 * Checks that FormatFastV, a hand-written formatter working on a va_list, agrees with snprintf.
 * One helper runs both on the same arguments and compares result and buffer, first with ample
 * room, then with sizes that cut the text. The last test covers what FormatFastV turns down with
 * kFormatNotHandled, and that FormatBounded still gives snprintf's text for it.
 */
#include "core/fast_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <limits>
#include <string>

#include "core/log.h"

namespace hw {
namespace {

// Formats with both the hand-written path and snprintf; both must give the same text and length.
template <typename... Args>
void ExpectSameAsSnprintf(std::size_t size, const char* format, Args... args) {
    char ours[256], theirs[256];
    // Both buffers start with the same filler and are compared whole, so a stray write past the
    // terminator shows up too. The size passed in must not exceed 256.
    std::memset(ours, 'x', sizeof ours);
    std::memset(theirs, 'x', sizeof theirs);
    auto fast = [&](char* b, std::size_t s, const char* f, ...) {
        std::va_list ap;
        va_start(ap, f);
        int r = FormatFastV(b, s, f, ap);
        va_end(ap);
        return r;
    };
    int got = fast(ours, size, format, args...);
    int want = std::snprintf(theirs, size, format, args...);
    ASSERT_NE(got, kFormatNotHandled) << format;
    EXPECT_EQ(got, want) << format;
    EXPECT_EQ(std::string(ours, sizeof ours), std::string(theirs, sizeof theirs)) << format;
}

TEST(FastFormat, GivesWhatSnprintfGives) {
    // Several values sit on rounding edges: 0.5 under %.0f is a tie that goes to 0, and 9.9999996
    // under %g carries over to 10. With %f, 1e300 has 301 digits before the point, so it is also
    // cut at 200.
    const double values[] = {0.0, -0.0, 1.0, 0.5, 0.05, 0.0005, 16.6666, 33.35, 2.675, 1e-5, 123456.0, 1234567.0,
                             3072.0, 1e21, -7.25, 9.9999996, 0.1 + 0.2, 1e300, 5e-324,
                             std::numeric_limits<double>::max(),
                             // whole numbers, written as integers while that is exact
                             9.0, -42.0, 100.0, 999999.0, 1000000.0, 123456789012345.0, 1e15, -1e16};
    for (double v : values) {
        ExpectSameAsSnprintf(200, "%g|%.1f|%.3f|%.0f|%.2f|%f", v, v, v, v, v, v);
        ExpectSameAsSnprintf(200, "%.1g %.3g %.10g %.17g %.0g %.15g %.16g %.0f", v, v, v, v, v, v, v, v);
    }
    ExpectSameAsSnprintf(200, "%d %i %u %ld %lu %lld %llu %zu %%", -5, 2147483647, 4294967295u, -3L, 7UL,
                         -9223372036854775807LL - 1, 18446744073709551615ULL, std::size_t{42});
    ExpectSameAsSnprintf(200, "settings: %s already %g (target %g), left as is", "r.Streaming.PoolSize", 3072.0, 3072.0);
    ExpectSameAsSnprintf(200, "%s%c%s", "", 'x', "tail");
    ExpectSameAsSnprintf(200, "no conversions at all", 0);
}

TEST(FastFormat, CutsLikeSnprintf) {
    // The full text is 26 characters, the result expected at each size. Size 9 keeps "frame 12",
    // ending inside the number.
    for (std::size_t size : {1u, 2u, 5u, 9u, 10u, 11u, 40u})
        ExpectSameAsSnprintf(size, "frame %llu took %.3f ms", 12345ULL, 16.6666);
    char b[4] = {'a', 'b', 'c', 'd'};
    // Differs from snprintf, which would return 3 here.
    EXPECT_EQ(FormatBounded(b, 0, "abc"), -1);  // nothing written into no room
    EXPECT_EQ(b[0], 'a');
}

TEST(FastFormat, LeavesTheRestToSnprintf) {
    auto fast = [](const char* f, ...) {
        char b[64];
        std::va_list ap;
        va_start(ap, f);
        int r = FormatFastV(b, sizeof b, f, ap);
        va_end(ap);
        return r;
    };
    for (const char* f : {"%02u", "%5d", "%-3s", "%x", "%p", "%e", "%.*f", "%ls", "%.2s", "%+d", "%Lf", "%", "%.d"})
        EXPECT_EQ(fast(f, 1, 2), kFormatNotHandled) << f;
    // From here the value, not the format, causes the refusal.
    EXPECT_EQ(fast("%s", static_cast<const char*>(nullptr)), kFormatNotHandled);
    EXPECT_EQ(fast("%.1f", std::nan("")), kFormatNotHandled);
    EXPECT_EQ(fast("%g", -HUGE_VAL), kFormatNotHandled);
    // Through FormatBounded the same formats still come out as snprintf has them.
    char ours[64], theirs[64];
    FormatBounded(ours, sizeof ours, "%02u:%02u %.1f %s", 7u, 5u, std::nan(""), "x");
    std::snprintf(theirs, sizeof theirs, "%02u:%02u %.1f %s", 7u, 5u, std::nan(""), "x");
    EXPECT_STREQ(ours, theirs);
}

}  // namespace
}  // namespace hw
