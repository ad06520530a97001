// Natively there is no stack to capture for the trace: it names no frames.
#include "display/display_trace.h"

namespace hw {

std::size_t CaptureTraceFrames(std::size_t, uint64_t*, std::size_t) {
    return 0;
}

}  // namespace hw
