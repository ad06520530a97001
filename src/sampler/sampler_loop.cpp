#include "sampler/sampler_loop.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/log.h"
#include "core/perf_clock.h"

namespace hw {
namespace {

double TicksToMs(const SamplerThresholds& t, uint64_t ticks) {
    return static_cast<double>(ticks) / t.ticksPerMs;
}

void SearchEngineThreads(SamplerState& state, const SamplerPlatform& platform) {
    static constexpr const char16_t* kPrefixes[] = {u"RenderThread", u"RHIThread", u"RHISubmissionThread"};
    TrackedThread& render = state.tracked[kRenderThread];
    TrackedThread& rhi = state.tracked[kRhiThread];
    TrackedThread& submission = state.tracked[kRhiSubmissionThread];
    void* handles[] = {nullptr, rhi.handle, submission.handle};
    platform.findEngineThreads(kPrefixes, handles, 3);
    render.handle = handles[0];
    rhi.handle = handles[1];
    submission.handle = handles[2];
    for (TrackedThread* t : {&render, &rhi, &submission})
        if (t->handle && !GiveSampleRoom(*t, kTrackedSampleCap))
            LogLineF("sampler: no memory for the %s's samples; it is not sampled", t->label);
    if (render.handle)
        LogLineF("sampler: render thread found, RHI thread %s, submission thread %s",
                 rhi.handle ? "found" : "not found", submission.handle ? "found" : "not found");
}

// Up to the record's room: a tracked thread without room (not found, or no memory) is not sampled.
template <typename Record>
void CaptureInto(Record& r, int capacity, const SamplerPlatform& platform) {
    if (!r.handle || static_cast<std::size_t>(r.sampleCount) >= r.samples.size()) return;
    auto& sample = r.samples[static_cast<std::size_t>(r.sampleCount)];
    sample.depth = platform.captureThreadStack(r.handle, r.stack, sample.addresses.data(), capacity);
    if (sample.depth != 0) ++r.sampleCount;
}

// Goes on with the pass over other threads from where it stopped, for at most one poll's slice.
void SampleOtherThreads(SamplerState& state, const SamplerPlatform& platform, uint64_t pollStart) {
    std::vector<OtherThread>& others = state.otherThreads;
    std::size_t i = state.loop.otherCursor < others.size() ? state.loop.otherCursor : 0;
    const double sliceTicks = kOtherPassSliceMs * state.thresholds.ticksPerMs;
    while (i < others.size()) {
        OtherThread& t = others[i++];
        if (!t.handle || t.sampleCount >= kOtherSampleCap) continue;
        CaptureInto(t, kOtherStackCapacity, platform);
        if (static_cast<double>(PerfClock::Now() - pollStart) >= sliceTicks) break;
    }
    state.loop.otherCursor = i < others.size() ? i : 0;
}

}  // namespace

uint64_t SampleAfterTicks(const SamplerThresholds& thresholds) {
    if (!(thresholds.sampleAfterMs > 0.0)) return 0;
    auto ticks = static_cast<uint64_t>(thresholds.sampleAfterMs * thresholds.ticksPerMs);
    // The same comparison as PlanFrame's, so that a poll at the returned time never finds the
    // frame a rounding short of due and sleeps again.
    while (TicksToMs(thresholds, ticks) < thresholds.sampleAfterMs) ++ticks;
    return ticks;
}

bool ThreadSearchDue(SamplerLoopState& loop, const SamplerThresholds& thresholds, uint64_t now) {
    if (loop.threadSearches > 0) {
        uint64_t seconds = kThreadSearchSeconds;
        for (uint32_t i = 1; i < loop.threadSearches && seconds < kThreadSearchMaxSeconds; ++i) seconds *= 2;
        if (seconds > kThreadSearchMaxSeconds) seconds = kThreadSearchMaxSeconds;
        if (now - loop.lastThreadSearch <= seconds * thresholds.frequency) return false;
    }
    loop.lastThreadSearch = now;
    ++loop.threadSearches;
    return true;
}

void RebuildOtherThreads(std::vector<OtherThread>& list, const std::vector<uint32_t>& ids,
                         const OtherThreadSource& source) {
    std::vector<std::pair<uint32_t, std::size_t>> known;  // (id, index in list), sorted by id
    known.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) known.emplace_back(list[i].threadId, i);
    std::sort(known.begin(), known.end());
    std::vector<bool> kept(list.size(), false);
    std::vector<OtherThread> next;
    next.reserve(ids.size());
    for (uint32_t id : ids) {
        auto it = std::lower_bound(known.begin(), known.end(), std::make_pair(id, std::size_t{0}));
        if (it != known.end() && it->first == id && !kept[it->second] && list[it->second].handle) {
            kept[it->second] = true;
            OtherThread& t = next.emplace_back(std::move(list[it->second]));
            if (!t.nameFinal) {
                source.name(source.context, t.handle, id, &t.name);
                t.nameFinal = true;
            }
            continue;
        }
        void* handle = source.open(source.context, id);
        if (!handle) continue;
        std::string name;
        const bool named = source.name(source.context, handle, id, &name);
        next.emplace_back(MakeOtherThread(handle, id, std::move(name))).nameFinal = named;
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!kept[i] && list[i].handle) source.close(source.context, list[i].handle);
    list = std::move(next);
}

void AddFramePace(FramePace& pace, double frameMs) {
    pace.frameMs[pace.next] = frameMs;
    pace.next = (pace.next + 1) % kPaceFrames;
    if (pace.count < kPaceFrames) ++pace.count;
}

double FramePaceMs(const FramePace& pace) {
    if (pace.count < kPaceMinFrames) return 0.0;
    double sorted[kPaceFrames];
    std::copy(pace.frameMs, pace.frameMs + pace.count, sorted);
    std::nth_element(sorted, sorted + pace.count / 2, sorted + pace.count);
    return sorted[pace.count / 2];
}

double PacedSampleAfterMs(double settingMs, double hitchMs, double paceMs) {
    if (!(paceMs > 0.0)) return settingMs;
    const double paced = std::min(paceMs + std::max(2.0, paceMs / 10.0), hitchMs);
    return std::max(settingMs, paced);
}

FramePlan PlanFrame(SamplerLoopState& loop, const SamplerThresholds& thresholds, uint64_t now,
                    uint64_t serial, uint64_t tickStart, int gameThreadSamples, bool renderThreadFound) {
    FramePlan plan;
    if (serial == loop.seenSerial) {
        // A start newer than the clock reading belongs to a tick published after it: not yet due.
        if (tickStart > now || TicksToMs(thresholds, now - tickStart) < thresholds.sampleAfterMs) return plan;
        plan.action = FramePlan::Action::Sample;
        if (loop.otherCursor != 0) {
            plan.sampleOthers = true;
        } else if (TicksToMs(thresholds, now - loop.lastOtherPass) >= kOtherPassIntervalMs) {
            plan.sampleOthers = true;
            loop.lastOtherPass = now;
        }
        return plan;
    }
    plan.action = FramePlan::Action::EndFrame;
    plan.frameMs = TicksToMs(thresholds, tickStart - loop.seenTickStart);
    plan.report = loop.seenSerial != 0 && plan.frameMs >= thresholds.hitchMs && gameThreadSamples > 0;
    plan.frames = loop.seenSerial != 0 ? serial - loop.seenSerial : 0;
    loop.seenSerial = serial;
    loop.seenTickStart = tickStart;
    const uint64_t interval = loop.othersSampledSinceEnumeration ? kEnumerationSeconds : kCalmEnumerationSeconds;
    if ((loop.lastEnumeration == 0 || now - loop.lastEnumeration > interval * thresholds.frequency) &&
        renderThreadFound) {
        plan.enumerate = true;
        loop.lastEnumeration = now;
        loop.othersSampledSinceEnumeration = false;
    }
    return plan;
}

uint64_t SamplerPoll(SamplerState& state, const SamplerPlatform& platform, const TickChannel& channel) {
    const SamplerThresholds& thresholds = state.thresholds;
    const auto pollTicks = static_cast<uint64_t>(kSamplePollMs * thresholds.ticksPerMs);
    // The ticks have stopped for good: the last one is no frame to sample.
    if (channel.Closed()) return PerfClock::Now() + thresholds.frequency;
    const uint32_t gameThreadId = channel.gameThreadId.load(std::memory_order_relaxed);
    // No frame can reach SampleAfterMs before then, however soon the first tick comes.
    if (gameThreadId == 0) return PerfClock::Now() + SampleAfterTicks(thresholds);
    TrackedThread& game = state.tracked[kGameThread];
    if (!game.handle) {
        game.handle = platform.openThread(gameThreadId);
        game.threadId = gameThreadId;
    }
    const uint64_t now = PerfClock::Now();
    if (!state.tracked[kRenderThread].handle && ThreadSearchDue(state.loop, state.thresholds, now))
        SearchEngineThreads(state, platform);

    const TickView tick = channel.Read();
    if (!tick.whole) return now + pollTicks;  // the game thread is publishing a tick: read it soon
    const uint64_t serial = tick.serial;
    const uint64_t tickStart = tick.start;
    const FramePlan plan = PlanFrame(state.loop, state.thresholds, now, serial, tickStart, game.sampleCount,
                                     state.tracked[kRenderThread].handle != nullptr);
    switch (plan.action) {
        case FramePlan::Action::Wait:
            // Also a start newer than now (another core's counter): the wait is then a little longer.
            return state.loop.seenTickStart + SampleAfterTicks(thresholds);
        case FramePlan::Action::Sample:
            for (TrackedThread& t : state.tracked)
                CaptureInto(t, kTrackedStackCapacity, platform);
            if (plan.sampleOthers) {
                SampleOtherThreads(state, platform, now);
                state.loop.othersSampledSinceEnumeration = true;
            }
            // From the end of the captures, so that slow captures never turn into back-to-back polls.
            return PerfClock::Now() + pollTicks;
        case FramePlan::Action::EndFrame:
            if (plan.report) {
                LogRawNow(FormatHitchReport(state, plan.frameMs,
                                         platform.symbols));  // also resets the other threads
            } else {
                for (OtherThread& t : state.otherThreads) t.sampleCount = 0;
            }
            for (TrackedThread& t : state.tracked) t.sampleCount = 0;
            // After the report, whose heading names the start in force during its frame. Several
            // ticks between two looks (a fast game) count as that many frames of their mean length.
            if (plan.frames > 0) {
                AddFramePace(state.loop.pace, plan.frameMs / static_cast<double>(plan.frames));
                state.thresholds.sampleAfterMs = PacedSampleAfterMs(
                    thresholds.sampleAfterSettingMs, thresholds.hitchMs, FramePaceMs(state.loop.pace));
            }
            if (plan.enumerate) {
                platform.enumerateOtherThreads(state);
                state.loop.otherCursor = 0;
            }
            // The new frame may already be due when this poll came late or the report took long.
            return state.loop.seenTickStart + SampleAfterTicks(thresholds);
    }
    return now + pollTicks;
}

void InitSamplerState(SamplerState& state, double hitchMs, double sampleAfterMs, uint64_t frequency) {
    static constexpr const char* kLabels[kTrackedThreadCount] = {"game thread", "render thread", "RHI thread",
                                                                 "RHI submission thread"};
    state.thresholds = {hitchMs, sampleAfterMs, frequency, static_cast<double>(frequency) / 1000.0, sampleAfterMs};
    for (int i = 0; i < kTrackedThreadCount; ++i) {
        TrackedThread& t = state.tracked[i];
        t.label = kLabels[i];
        std::vector<StackSample>().swap(t.samples);
        t.sampleCount = 0;
    }
    GiveSampleRoom(state.tracked[kGameThread], kTrackedSampleCap);
    state.loop = {};
}

bool GiveSampleRoom(TrackedThread& thread, int samples) {
    if (!thread.samples.empty()) return true;
    try {
        thread.samples.assign(static_cast<std::size_t>(samples), StackSample{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

OtherThread MakeOtherThread(void* handle, uint32_t threadId, std::string name) {
    OtherThread t;
    t.handle = handle;
    t.threadId = threadId;
    t.name = std::move(name);
    t.samples.assign(kOtherSampleCap, OtherStackSample{});
    return t;
}

}  // namespace hw
