#pragma once
// The frame-time metrics and their texts, defined once: the mod writes them (summary and session
// lines, hitch lines, CSV rows) and the report tool reads them back and computes the same figures.
// Header only and free of the mod's other code, so the report tool can include it alone.
#include <cstddef>
#include <string_view>

namespace hw::metrics {

// The session line counts frames at least this long; 33.3 ms is printed ">= 33 ms".
inline constexpr double kOver25Ms = 25.0;
inline constexpr double kOver33Ms = 33.3;
inline constexpr double kOver50Ms = 50.0;
inline constexpr double kOver100Ms = 100.0;

// The percentile rule of every figure: the value at index floor((n - 1) * fraction) of the n values
// in ascending order (n > 0).
constexpr std::size_t PercentileIndex(std::size_t n, double fraction) {
    return n == 0 ? 0 : static_cast<std::size_t>(static_cast<double>(n - 1) * fraction);
}
inline constexpr double kMedian = 0.5;
inline constexpr double kP99 = 0.99;
inline constexpr double kP999 = 0.999;

// A hitch line: stamp, frame ms, frame number, then the display suffix or nothing.
inline constexpr char kHitchLineFormat[] = "[%s] HITCH %.1f ms (frame %llu)%s\n";
inline constexpr char kDisplaySuffixFormat[] = " | display queries %.1f ms";
// The suffix is left out below this many milliseconds of display calls.
inline constexpr double kDisplaySuffixMinMs = 0.5;
// The pieces a reader finds the fields by.
inline constexpr std::string_view kHitchWord = "HITCH ";
inline constexpr std::string_view kHitchFrameText = " ms (frame ";
inline constexpr std::string_view kDisplaySuffixText = " | display queries ";

// frametimes.csv: the header line, then one row per measured frame.
inline constexpr std::string_view kCsvHeader = "frame,wall_seconds_of_day,frame_ms";
inline constexpr char kCsvRowFormat[] = "%llu,%.3f,%.3f\n";

}  // namespace hw::metrics
