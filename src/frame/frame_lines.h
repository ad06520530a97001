#pragma once
// The frame's own lines: the hitch line and the CSV row, as the game thread writes them.
#include "core/log_texts.h"
#include <cstdint>
#include <string>
#include <string_view>

namespace hw {

// "[stamp] HITCH 52.3 ms (frame 1234) | display queries 12.0 ms\n"; the suffix from 0.5 ms on.
std::string FormatHitchLine(const std::string& stamp, double frameMs, uint64_t frameNumber, double displayMs);
// "frame,wall_seconds_of_day,frame_ms" row into out (at least 96 bytes); returns its length.
int FormatCsvRow(char* out, std::size_t size, uint64_t frameNumber, double secondsOfDay, double frameMs);
// minute * 60 + hour * 3600 + second + millisecond / 1000, summed in that order.
double SecondsOfDay(unsigned hour, unsigned minute, unsigned second, unsigned milliseconds);

}  // namespace hw
