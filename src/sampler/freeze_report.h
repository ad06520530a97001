#pragma once
// The freeze report: while a frame is still running after FreezeReportSeconds, the sampler thread
// writes "STILL RUNNING ..." followed by the sections of a hitch report, built from samples taken
// in the half second before the report (the frame's first samples are long gone by then). It runs
// from the sampler's in-frame polls and takes its captures through the same platform call as every
// other capture, so the same suspended-window rules hold.
#include <cstdint>

#include "sampler/freeze_watch.h"
#include "sampler/sampler_loop.h"
#include "sampler/sampler_state.h"

namespace hw {

inline constexpr int kFreezeSampleCap = 200;
// Fresh samples are gathered in this window before each report is due...
inline constexpr double kFreezeWindowSeconds = 0.5;
// ...and, when the window began late, for at least this long before the report is written.
inline constexpr double kFreezeMinimumWindowSeconds = 0.2;

struct FreezeCapture {
    FreezeWatch watch;
    TrackedThread tracked[kTrackedThreadCount];  // fresh samples, kFreezeSampleCap each
    uint64_t windowSerial = 0;                   // the frame whose window is open; 0 when none is
    uint64_t windowStart = 0;                    // clock ticks
    bool roomAsked[kTrackedThreadCount] = {};    // asked once each, so a refusal is one line
};

// Labels, and the game thread's sample array, allocated before sampling starts.
void InitFreezeCapture(FreezeCapture& capture);

// Gives every engine thread the sampler has found (and given room) its freeze samples too, once.
// Called after each poll, not inside one: it allocates once per thread found.
void GiveFreezeRoom(FreezeCapture& capture, const SamplerState& state);

// One poll, after SamplerPoll: opens the window when a report nears, captures the tracked threads,
// and writes the report when it is due. Other threads' counts are cleared when the window opens, so
// that the sampler's own passes refill them with fresh samples for the report's last section.
void FreezePoll(FreezeCapture& capture, SamplerState& state, const SamplerPlatform& platform,
                const TickChannel& tick, double freezeReportSeconds, uint64_t nowTicks);

}  // namespace hw
