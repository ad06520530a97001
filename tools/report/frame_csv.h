#pragma once
// Reading frametimes.csv: one header line, then "frame,wall_seconds_of_day,frame_ms" rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_texts.h"

namespace hw::report {

inline constexpr std::string_view kCsvHeader = texts::kCsvHeader;

struct FrameRun {
    std::vector<uint64_t> frameNumbers;  // strictly increasing
    std::vector<double> frameMs;
    double firstWallSeconds = 0.0;  // local seconds of day of the first row
    bool droppedPartialRow = false;
};

struct CsvResult {
    std::optional<FrameRun> run;
    std::string error;  // set when run is empty; names the line where it can
};

// Parses the whole file. A last row without its line end is an error unless dropPartialRow, which
// leaves it out (the game may still be writing the file).
CsvResult ParseFrameCsv(std::string_view text, bool dropPartialRow);

// Outside text made safe for a one-line terminal message: control bytes, invisible characters and bytes
// that are not UTF-8 become \xNN escapes; cut after about maxChars bytes.
std::string Printable(std::string_view text, std::size_t maxChars = 60);

}  // namespace hw::report
