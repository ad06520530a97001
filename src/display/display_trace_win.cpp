#include <windows.h>

#include "display/display_trace.h"
#include "platform/unwind_guard_win.h"

namespace hw {

__attribute__((noinline)) std::size_t CaptureTraceFrames(std::size_t skip, uint64_t* out, std::size_t max) {
    void* frames[kTraceMaxFrames];
    if (max > kTraceMaxFrames) max = kTraceMaxFrames;
    // The capture unwinds through the system's lookup, which under Wine needs the loader lock held.
    platform::UnwindLookupGuard guard;
    if (!guard.usable()) return 0;
    // One more frame to skip: this function's own.
    USHORT n = RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(max), frames, nullptr);
    for (USHORT i = 0; i < n; ++i) out[i] = reinterpret_cast<uint64_t>(frames[i]);
    asm volatile("" ::: "memory");  // keeps the capture from becoming a tail call, which would drop our frame
    return n;
}

}  // namespace hw
