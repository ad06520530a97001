#include "display/display_trace.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "core/log.h"
#include "display/display_state.h"
#include "platform/text.h"

namespace hw {
namespace {

std::string ModuleName(const std::u16string& path, std::size_t maxBytes) {
    std::size_t slash = path.find_last_of(u'\\');
    std::u16string_view name = path;
    if (slash != std::u16string::npos) name = name.substr(slash + 1);
    return Utf16ToUtf8(name, maxBytes);
}

}  // namespace

std::string FormatEnumerationTrace(const char* functionName, const void* classGuid, const char16_t* enumerator,
                                   const uint64_t* frames, std::size_t frameCount, TraceModuleLookup lookup,
                                   const char16_t* threadName) {
    std::string frameText;
    // A null return address marks the end of the thread's stack (past the thread's start routine);
    // what a capture returns beyond it is leftover memory, not frames.
    for (std::size_t i = 0; i < frameCount && i < kTraceMaxFrames && frames[i] != 0; ++i) {
        uint64_t base = 0;
        std::u16string path;
        if (!lookup || !lookup(frames[i], &base, &path)) {
            base = 0;
            path.clear();
        }
        char frame[96];
        FormatBounded(frame, sizeof frame, " %s+0x%llx", ModuleName(path, 47).c_str(),
                      static_cast<unsigned long long>(frames[i] - base));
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
        bool named = CurrentThreadDescription(&description);
        LogLine(FormatEnumerationTrace(functionName, classGuid, enumerator, frames, count, &LookupTraceModule,
                                       named ? description.c_str() : nullptr));
    });
}

}  // namespace hw
