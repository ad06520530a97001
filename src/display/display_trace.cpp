#include "display/display_trace.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "core/log.h"
#include "display/display_state.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace hw {
namespace {

// The trace line carries up to fourteen frames: labels are kept shorter than the report's.
constexpr std::size_t kTraceLabelBytes = 47;

}  // namespace

std::string FormatEnumerationTrace(const char* functionName, const void* classGuid, const char16_t* enumerator,
                                   const uint64_t* frames, std::size_t frameCount, platform::ModuleCache& modules,
                                   const char16_t* threadName) {
    std::string frameText;
    // A null return address marks the end of the thread's stack (past the thread's start routine);
    // what a capture returns beyond it is leftover memory, not frames.
    for (std::size_t i = 0; i < frameCount && i < kTraceMaxFrames && frames[i] != 0; ++i) {
        platform::ModuleRecord module;
        if (!modules.Find(frames[i], &module)) module = platform::ModuleRecord{};
        char frame[96];
        FormatBounded(frame, sizeof frame, " %s+0x%llx",
                      platform::ModuleLabel(module.path, kTraceLabelBytes, kTraceLabelBytes).c_str(),
                      static_cast<unsigned long long>(frames[i] - module.base));
        frameText += frame;
    }
    std::string thread = threadName ? Utf16ToUtf8(threadName, 63) : std::string("?");
    std::string enumText = enumerator ? Utf16ToUtf8(enumerator, 63) : std::string();
    uint32_t classData1 = 0;
    if (classGuid) std::memcpy(&classData1, classGuid, sizeof classData1);

    char line[kMessageBufferSize];
    FormatBounded(line, sizeof line, "display: %s on '%s' (class %08lx, enumerator '%s') from%s", functionName,
                  thread.c_str(), static_cast<unsigned long>(classData1), enumText.c_str(), frameText.c_str());
    return line;
}

__attribute__((noinline)) void TraceDeviceEnumeration(DisplayState& state, const char* functionName,
                                                      const void* classGuid, const char16_t* enumerator) {
    if (!state.traceEnumerations) return;
    if (state.tracedEnumerations.fetch_add(1, std::memory_order_relaxed) >= kEnumerationTraceLimit) return;
    // Skip this routine's own frame and the detour's: the first kept is the Windows function's caller.
    uint64_t frames[kTraceMaxFrames];
    std::size_t count = CaptureTraceFrames(2, frames, kTraceMaxFrames);
    GuardedCall(state.enumerationTrace, [&] {
        std::u16string description;
        bool named = platform::ReadThreadDescription(nullptr, &description);
        LogLine(FormatEnumerationTrace(functionName, classGuid, enumerator, frames, count, state.modules,
                                       named ? description.c_str() : nullptr));
        // Traces are rare and far apart: a module seen in one may be gone by the next.
        state.modules.ForgetRanges();
    });
}

}  // namespace hw
