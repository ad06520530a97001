// Native stand-ins for the trace's platform inputs: no stack capture, the pthread name as description.
#include <pthread.h>

#include "display/display_trace.h"
#include "platform/text.h"

namespace hw {

std::size_t CaptureTraceFrames(std::size_t, uint64_t*, std::size_t) { return 0; }

bool LookupTraceModule(uint64_t, uint64_t*, std::u16string*) { return false; }

bool CurrentThreadDescription(std::u16string* out) {
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return false;
    *out = Utf8ToUtf16(name);
    return true;
}

}  // namespace hw
