#pragma once
#include <string>

#include "app/app_state.h"

namespace hw {

// The folder that holds the library; all of its files live there.
const std::u16string& ModuleDir();

// The start-up sequence, once, in its fixed order: clock, folder, settings, log and frame-time
// files, start-up line, host lookup, tick registration, "frame statistics on". It reads the
// settings into app and hands app's parts to the subsystems. The host's callback always ticks the
// process's appState, so only tests pass another.
void RunStartupSequence(AppState& app, void* module);

// "Hitchwarden <version> native part starting (fixes ON)", the run's first line.
void LogStartupLine(bool fixesOn);

// The worker thread: the start-up sequence, then a flush of the queued output once a second, forever.
[[noreturn]] void WorkerThreadMain(void* module);

// At process exit (the entry point's detach): writes what is queued, a "game exiting" line and the
// session line. Bounded: never waits on a lock that a thread ended by Windows may still hold.
void WriteOutputAtExit();

// The exit lines into out (at least two message buffers): "[stamp] game exiting", then the session
// line when frames were measured (session not null). Stack only, no allocation; returns the length.
std::size_t FormatExitLines(char* out, std::size_t size, const std::string& stamp, const FrameStats* session);

}  // namespace hw
