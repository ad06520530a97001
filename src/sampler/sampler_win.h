#pragma once
// The sampler thread's Windows side besides its thread list (sampler_threads_win.h) and symbols
// (system_symbols_win.h): the wait functions whose arguments tell what a thread waits for.
#include <cstdint>
#include <vector>

#include "sampler/sampler_state.h"
#include "sampler/wait_ranges.h"

namespace hw {

// The handle values a thread stopped in NtWaitForMultipleObjects (the first of its array, when that
// lies in the copied stack) or NtWaitForSingleObject (R10, then Rcx) waits on; the count (0: not
// stopped in either).
int WaitHandles(const CaptureInfo& info, uint64_t* handles);

// The wait ranges of the ntdll.dll and win32u.dll entry points loaded now.
std::vector<WaitRange> BuildSystemWaitRanges();

}  // namespace hw
