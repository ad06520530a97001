#pragma once
#include <string>

namespace hw {

// The folder that holds the library; all of its files live there.
const std::u16string& ModuleDir();

// The start-up sequence, once, in its fixed order: clock, folder, settings, log and frame-time
// files, start-up line, host lookup, tick registration, "frame statistics on".
void RunStartupSequence(void* module);

// The worker thread: the start-up sequence, then a flush of the queued output once a second, forever.
[[noreturn]] void WorkerThreadMain(void* module);

}  // namespace hw
