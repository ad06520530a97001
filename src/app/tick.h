#pragma once
// The per-tick orchestration: the host calls OnEngineTick on the game thread before every engine
// tick, and it drives the frame timing, the settings passes, the display total of the frame and the
// tick publication for the sampler.
#include <cstdint>

#include "core/foreign_call.h"
#include "core/tick_channel.h"

namespace hw {

// Game-thread state of the tick callback.
struct TickState {
    uint32_t tickCounter = 0;  // calls so far; wraps at 2^32
    bool firstTickSeen = false;
    uint64_t lastTickTicks = 0;
};
extern TickState tickState;

// The tick publication the root hands to the sampler and the worker's freeze watch.
extern TickChannel tickChannel;

// The host calls this on the game thread before every engine tick; both arguments are ignored.
void OnEngineTick(void* engine, float deltaSeconds);

// Turned off for good, with one log line, by an exception during a tick (an allocation that fails):
// from then on OnEngineTick returns at once and the game runs on without the mod's per-frame work.
extern FeatureSwitch frameTiming;

}  // namespace hw
