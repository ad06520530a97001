/*
 * Turns frame measurements into text, and a wall-clock time into the seconds that a CSV row
 * carries.
 */
#include "frame/frame_lines.h"

#include "core/log.h"
#include "core/log_texts.h"
#include "frame/frame_metrics.h"

namespace hw {

// 13:30:15.250 gives 1800 + 46800 + 15 + 0.25 = 48615.25; the value falls back to 0 at midnight.
double SecondsOfDay(unsigned hour, unsigned minute, unsigned second, unsigned milliseconds) {
    double s = static_cast<double>(minute) * 60.0;
    s += static_cast<double>(hour) * 3600.0;
    s += static_cast<double>(second);
    s += static_cast<double>(milliseconds) / 1000.0;
    return s;
}

std::string FormatHitchLine(const std::string& stamp, double frameMs, uint64_t frameNumber, double displayMs) {
    // Stays an empty string below the threshold, so the line format can take the suffix
    // unconditionally: 0.4 ms adds nothing, 0.5 ms adds the display part.
    char suffix[64] = "";
    if (displayMs >= metrics::kDisplaySuffixMinMs) FormatBounded(suffix, sizeof suffix, texts::kDisplaySuffixFormat, displayMs);
    char line[kMessageBufferSize];
    FormatBounded(line, sizeof line, texts::kHitchLineFormat, stamp.c_str(), frameMs,
                  static_cast<unsigned long long>(frameNumber), suffix);
    return line;
}

int FormatCsvRow(char* out, std::size_t size, uint64_t frameNumber, double secondsOfDay, double frameMs) {
    return FormatBounded(out, size, texts::kCsvRowFormat, static_cast<unsigned long long>(frameNumber), secondsOfDay,
                         frameMs);
}

}  // namespace hw
