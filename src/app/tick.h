#pragma once
// The per-tick orchestration: the host calls OnEngineTick on the game thread before every engine
// tick, and it drives the frame timing, the settings passes, the display total of the frame and the
// tick publication for the sampler.
#include "app/app_state.h"

namespace hw {

// One tick's work on the given state; nothing may leave it but a return.
void EngineTick(AppState& app);

// The host's callback: EngineTick on the process's state; both arguments are ignored.
void OnEngineTick(void* engine, float deltaSeconds);

}  // namespace hw
