#pragma once
// The Windows side of the sampler: the thread, the engine-thread search, the list of other
// threads, the wait ranges and the symbol lookups.
#include <cstdint>
#include <string>
#include <vector>

#include "sampler/hitch_report.h"
#include "sampler/sampler_state.h"
#include "sampler/wait_ranges.h"

namespace hw {

// Access of every sampled thread's handle: suspend/resume, get context, query limited information.
inline constexpr unsigned long kSampledThreadAccess = 0x080A;

// OpenThread with kSampledThreadAccess; null on failure.
void* OpenSampledThread(uint32_t threadId);

// The thread's description (GetThreadDescription, resolved at run time); empty when it has none
// or it cannot be read.
std::u16string ThreadDescription(void* thread);

// One pass over this process's threads but the calling one: each null handles[i] becomes the
// first thread, in snapshot order, whose description begins with prefixes[i], opened with
// kSampledThreadAccess.
void FindEngineThreads(const char16_t* const* prefixes, void** handles, int count);

// Lists every thread of this process but the calling thread and the tracked ones, named by
// description or "thread <id>", keeping the records of threads already listed. Without a thread
// snapshot the list stays as it was.
void EnumerateOtherThreads(SamplerState& state);

// The handle values a thread stopped in NtWaitForMultipleObjects (the first of its array, when that
// lies in the copied stack) or NtWaitForSingleObject (R10, then Rcx) waits on; the count (0: not
// stopped in either).
int WaitHandles(const CaptureInfo& info, uint64_t* handles);

// Our own handle (kSampledThreadAccess) to the thread of this process that one of the process's
// handle values names, with its id and its name (description or "thread <id>"); null when the
// value names no such thread (an event, a thread of another process, the caller itself).
void* OpenThreadOfHandle(uint64_t value, uint32_t* threadId, std::string* name);

// The wait ranges of the ntdll.dll and win32u.dll entry points loaded now.
std::vector<WaitRange> BuildSystemWaitRanges();

// Function starts from the unwind tables, modules from the loader.
const SymbolSource& SystemSymbols();

}  // namespace hw
