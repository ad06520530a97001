#pragma once
// The threads the sampler samples, on Windows: the engine threads found by name, the list of the
// process's other threads, and the opening and naming of a thread for a report.
#include <cstdint>
#include <string>

#include "sampler/sampler_state.h"

namespace hw {

// Access of every sampled thread's handle: suspend/resume, get context, query limited information.
inline constexpr unsigned long kSampledThreadAccess = 0x080A;

// OpenThread with kSampledThreadAccess; null on failure.
void* OpenSampledThread(uint32_t threadId);
void CloseSampledThread(void* handle);
uint32_t SampledThreadId(void* handle);  // 0 for a null handle or on failure

// The name a report gives a thread: its description in UTF-8 (at most 95 bytes), else
// "thread <id>". True when the thread has a description of its own.
bool NameSampledThread(void* handle, uint32_t threadId, std::string* name);

// One pass over this process's threads but the calling one: each null handles[i] becomes the
// first thread, in snapshot order, whose description begins with prefixes[i], opened with
// kSampledThreadAccess.
void FindEngineThreads(const char16_t* const* prefixes, void** handles, int count);

// Lists every thread of this process but the calling thread and the tracked ones, named by
// description or "thread <id>", keeping the records of threads already listed. Without a thread
// snapshot the list stays as it was.
void EnumerateOtherThreads(SamplerState& state);

// Our own handle (kSampledThreadAccess) to the thread of this process that one of the process's
// handle values names, with its id and its name (description or "thread <id>"); null when the
// value names no such thread (an event, a thread of another process, the caller itself).
void* OpenThreadOfHandle(uint64_t value, uint32_t* threadId, std::string* name);

}  // namespace hw
