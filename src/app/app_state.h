#pragma once
// Everything the composition root owns and hands to the subsystems: the configuration, the tick
// publication, the game thread's frame state, the settings, display and sampler subsystems' state. The
// process has one (appState); tests build their own.
#include "core/config.h"
#include "core/foreign_call.h"
#include "core/immortal.h"
#include "core/tick_channel.h"
#include "display/display_state.h"
#include "frame/frame_stats.h"
#include "sampler/sampler.h"
#include "settings/settings_state.h"

namespace hw {

// Game-thread state of the tick callback.
struct TickState {
    uint32_t tickCounter = 0;  // calls so far; wraps at 2^32
    bool firstTickSeen = false;
    uint64_t lastTickTicks = 0;
};

struct AppState {
    // Read once by the start-up sequence before the tick callback, the sampler or the detours exist.
    Configuration config;
    // Published by the game thread's tick, read by the sampler thread and the worker's freeze watch.
    TickChannel tick;
    // Game thread only, without locks (the exit flush reads the session figures at detach).
    TickState tickState;
    FrameStats frameStats;
    // Turned off for good, with one log line, by an exception during a tick (an allocation that
    // fails): from then on the tick returns at once and the game runs on without the per-frame work.
    FeatureSwitch frameTiming{"frame timing (and everything done on the game thread's tick)"};
    // Discovery's results, the plan and the watch list: filled by the start-up sequence before the
    // tick callback exists, then used by the tick's passes on the game thread.
    SettingsState settings;
    // The detours' switches and statistics rows: set by the start-up sequence before the first hook
    // exists; the rows are taken by the tick's summaries.
    DisplayState display;
    // Its thresholds and tick channel are set by the start-up sequence when it starts the thread;
    // from then on only the sampler thread touches the rest.
    Sampler sampler;
};

// The process's state. A static object, not one made at start-up: the host's tick callback and the
// exit flush take no context argument, and a constinit object costs the tick no pointer load and
// runs no constructor under the loader lock. Only src/app can name it (the layer check).
extern constinit Immortal<AppState> appState;

}  // namespace hw
