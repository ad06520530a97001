#pragma once
// The frame-time metrics, defined once: the mod computes them for its summary and session lines,
// and the report tool computes the same figures from the CSV. Header only and free of the mod's
// other code, so the report tool can include it alone. The lines' texts are in core/log_texts.h.
#include <cstddef>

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

// The hitch line's display suffix is left out below this many milliseconds of display calls.
inline constexpr double kDisplaySuffixMinMs = 0.5;

}  // namespace hw::metrics
