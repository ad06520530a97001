/*
 * Gathers fresh stacks of the tracked threads shortly before a running frame is due for a report,
 * then writes that report. InitFreezeCapture comes first; GiveFreezeRoom gives further threads
 * their sample arrays later, and FreezePoll passes over a thread that has none. windowSerial ties
 * the samples to one frame: it is reset, together with the counts, when a poll sees another frame
 * or a report has been written.
 */
#include "sampler/freeze_report.h"

#include <iterator>
#include <string>

#include "core/log.h"
#include "core/log_texts.h"
#include "sampler/hitch_report.h"
#include "sampler/hitch_verdict.h"

namespace hw {

void InitFreezeCapture(FreezeCapture& capture) {
    static_assert(std::size(texts::kTrackedThreadLabels) == kTrackedThreadCount);
    const auto& kLabels = texts::kTrackedThreadLabels;
    for (int i = 0; i < kTrackedThreadCount; ++i) {
        capture.tracked[i].label = kLabels[i];
        // Swapping with an empty vector also releases the storage. An empty array marks a thread
        // without room.
        std::vector<StackSample>().swap(capture.tracked[i].samples);
        capture.tracked[i].sampleCount = 0;
        capture.roomAsked[i] = false;
    }
    capture.roomAsked[kGameThread] = true;
    GiveSampleRoom(capture.tracked[kGameThread], kFreezeSampleCap);
}

void GiveFreezeRoom(FreezeCapture& capture, const SamplerState& state) {
    for (int i = 0; i < kTrackedThreadCount; ++i) {
        if (state.tracked[i].samples.empty() || capture.roomAsked[i]) continue;
        capture.roomAsked[i] = true;
        if (!GiveSampleRoom(capture.tracked[i], kFreezeSampleCap))
            LogLineF("sampler: no memory for the %s's freeze-report samples; freeze reports leave it out",
                     capture.tracked[i].label);
    }
}

void FreezePoll(FreezeCapture& capture, SamplerState& state, const SamplerPlatform& platform,
                const TickChannel& tick, double freezeReportSeconds, uint64_t nowTicks) {
    uint64_t serial = 0;
    double running = 0.0;
    if (freezeReportSeconds <= 0.0 || !RunningFrame(tick, nowTicks, &serial, &running)) return;
    const double due = NextFreezeDueSeconds(capture.watch, serial, freezeReportSeconds);
    if (capture.windowSerial != 0 && capture.windowSerial != serial) {
        // The frame ended: its own report is the hitch report.
        capture.windowSerial = 0;
        for (TrackedThread& t : capture.tracked) t.sampleCount = 0;
    }
    // With a report due at 10 s, captures begin once the frame has run 9.5 s.
    if (running < due - kFreezeWindowSeconds) return;
    if (capture.windowSerial == 0) {
        capture.windowSerial = serial;
        capture.windowStart = nowTicks;
        for (OtherThread& t : state.otherThreads) {
            t.sampleCount = 0;
            t.sampleStride = 1;
            t.strideSkip = 0;
        }
    }
    for (int i = 0; i < kTrackedThreadCount; ++i) {
        TrackedThread& from = state.tracked[i];
        TrackedThread& to = capture.tracked[i];
        // This covers a full array and one that never got room, whose size is 0.
        if (!from.handle || static_cast<std::size_t>(to.sampleCount) >= to.samples.size()) continue;
        to.handle = from.handle;
        to.stack = from.stack;  // where the stack lives, looked up once by the sampler's own captures
        StackSample& sample = to.samples[static_cast<std::size_t>(to.sampleCount)];
        CaptureInfo info;
        sample.depth = platform.captureThreadStack(to.handle, to.stack, sample.addresses.data(),
                                                   kTrackedStackCapacity, &info);
        sample.taken = info.taken;
        // An empty capture is not counted, so the next poll uses its slot again.
        if (sample.depth != 0) ++to.sampleCount;
        from.stack = to.stack;
    }
    const double windowSeconds =
        static_cast<double>(nowTicks - capture.windowStart) / static_cast<double>(state.thresholds.frequency);
    // A window opened late delays the report: due at 10 s but opened at 9.9 s, it is written at
    // 10.1 s at the earliest.
    if (running < due || windowSeconds < kFreezeMinimumWindowSeconds) return;
    // Taking the report moves the watch on to the next due time, so this must come after the
    // window check; otherwise a short window would use up the report without writing it.
    if (!TakeFreezeReport(capture.watch, serial, running, freezeReportSeconds)) return;

    std::string text = FormatFreezeLine(ClockStamp(), running, serial);
    VerdictSources verdict = SamplerVerdictSources(state, windowSeconds * 1000.0);
    verdict.tracked = capture.tracked;
    verdict.keepEvery = capture.tracked[kGameThread].sampleStride;
    text += FormatVerdictLine(verdict, platform.symbols);
    for (const TrackedThread& t : capture.tracked) text += FormatThreadSection(t, platform.symbols, &state.waitRanges);
    // The thread the game thread waits for, as sampled through the frame so far.
    if (state.waited.record.handle) text += FormatThreadSection(state.waited.record, platform.symbols, &state.waitRanges);
    text += FormatOtherThreadsSection(state.otherThreads, state.waitRanges, platform.symbols);
    // Only after the section above has been formatted from these samples.
    ClearOtherThreadSamples(state.otherThreads);
    LogRawNow(text);
    for (TrackedThread& t : capture.tracked) t.sampleCount = 0;
    // The same frame can open a new window when its next report nears.
    capture.windowSerial = 0;
}

}  // namespace hw
