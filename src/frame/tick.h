#pragma once
#include "frame/frame_metrics.h"
#include "core/foreign_call.h"
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace hw {

// Game-thread state of the tick callback.
struct TickState {
    uint32_t tickCounter = 0;  // calls so far; wraps at 2^32
    bool firstTickSeen = false;
    uint64_t lastTickTicks = 0;
};
extern TickState tickState;

// Published by the game thread for the sampler thread, without a lock: the id and the start are
// stored first, and the serial, incremented last, makes them visible. samplerTickBegun is
// incremented before them, so a reader that sees it ahead of the serial knows a tick is half
// published and reads again (ReadSamplerTick).
extern std::atomic<uint32_t> samplerGameThreadId;
extern std::atomic<uint64_t> samplerTickStart;
extern std::atomic<uint64_t> samplerTickSerial;
extern std::atomic<uint64_t> samplerTickBegun;

// A serial with the start published together with it.
struct SamplerTickView {
    uint64_t serial = 0;
    uint64_t start = 0;
    bool whole = false;  // false: a tick stayed half published through every attempt; read again later
};
SamplerTickView ReadSamplerTick();

// The host calls this on the game thread before every engine tick; both arguments are ignored.
void OnEngineTick(void* engine, float deltaSeconds);

// Turned off for good, with one log line, by an exception during a tick (an allocation that fails):
// from then on OnEngineTick returns at once and the game runs on without the mod's per-frame work.
extern FeatureSwitch frameTiming;

void SamplerNoteTick(uint64_t nowTicks);

// "[stamp] HITCH 52.3 ms (frame 1234) | display queries 12.0 ms\n"; the suffix from 0.5 ms on.
std::string FormatHitchLine(const std::string& stamp, double frameMs, uint64_t frameNumber, double displayMs);
// "frame,wall_seconds_of_day,frame_ms" row into out (at least 96 bytes); returns its length.
int FormatCsvRow(char* out, std::size_t size, uint64_t frameNumber, double secondsOfDay, double frameMs);
// minute * 60 + hour * 3600 + second + millisecond / 1000, summed in that order.
double SecondsOfDay(unsigned hour, unsigned minute, unsigned second, unsigned milliseconds);

inline constexpr const char* kCsvHeader = "frame,wall_seconds_of_day,frame_ms\n";
static_assert(std::string_view(kCsvHeader).size() == metrics::kCsvHeader.size() + 1 &&
              std::string_view(kCsvHeader).substr(0, metrics::kCsvHeader.size()) == metrics::kCsvHeader &&
              std::string_view(kCsvHeader).back() == '\n');

}  // namespace hw
