#pragma once
// The trace of the first device-class enumerations (SetupDiGetClassDevsW/ExW) while the hitch sampler
// is on: who asked (thread name and return addresses as module+offset), for which class and
// enumerator.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/module_cache.h"

namespace hw {

struct DisplayState;

// At most this many calls are traced in the life of the process.
inline constexpr uint32_t kEnumerationTraceLimit = 6;
inline constexpr std::size_t kTraceMaxFrames = 14;

// The trace line (without stamp): "display: FN on 'THREAD' (class XXXXXXXX, enumerator 'E') from
// MODULE+0xOFF ...", ending at the first null frame (the end of the thread's stack), each module
// named by its label (at most 47 bytes) from modules, and "+0xADDRESS" outside every module.
// threadName null means no description could be read ("?"); classGuid and enumerator may be null.
std::string FormatEnumerationTrace(const char* functionName, const void* classGuid, const char16_t* enumerator,
                                   const uint64_t* frames, std::size_t frameCount, platform::ModuleCache& modules,
                                   const char16_t* threadName);

// Logs the line for the first six calls made while state.traceEnumerations is on. Called by the two
// setup detours directly (never inlined or tail-called), before their timed Windows call.
void TraceDeviceEnumeration(DisplayState& state, const char* functionName, const void* classGuid, const char16_t* enumerator);

// The platform input of the trace: the return addresses that RtlCaptureStackBackTrace(skip, max) would give if the caller of this
// function had called it itself (this function's own frame is not counted).
std::size_t CaptureTraceFrames(std::size_t skip, uint64_t* out, std::size_t max);

}  // namespace hw
