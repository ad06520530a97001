#include "sampler/sampler_loop.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/log.h"
#include "core/log_texts.h"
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
    for (TrackedThread* t : {&render, &rhi, &submission}) {
        if (t->handle && platform.threadIdOf) t->threadId = platform.threadIdOf(t->handle);
        if (t->handle && !GiveSampleRoom(*t, kTrackedSampleCap))
            LogLineF("sampler: no memory for the %s's samples; it is not sampled", t->label);
    }
    if (render.handle)
        LogLineF("sampler: render thread found, RHI thread %s, submission thread %s",
                 rhi.handle ? "found" : "not found", submission.handle ? "found" : "not found");
}

// The key of a waiting sample's whole stack; 0 for a busy or empty one.
template <int Capacity>
uint64_t WaitKey(const StackSampleOf<Capacity>& sample, const std::vector<WaitRange>& waits) {
    if (sample.depth == 0 || !IsWaitingSample(sample, waits)) return 0;
    return HashWords(sample.addresses.data(), std::min<int>(sample.depth, Capacity)) | 1;
}

// Where this poll's sample of the record goes: null on a poll its stride passes over, and for a
// record without room (not found, or no memory). A full array is thinned first.
template <typename Record>
auto* NextSlot(Record& r) {
    using Sample = typename decltype(r.samples)::value_type;
    if (!r.handle || r.samples.empty()) return static_cast<Sample*>(nullptr);
    if (r.strideSkip > 0) {
        --r.strideSkip;
        return static_cast<Sample*>(nullptr);
    }
    if (static_cast<std::size_t>(r.sampleCount) >= r.samples.size()) ThinSamples(r);
    return &r.samples[static_cast<std::size_t>(r.sampleCount)];
}

template <typename Record>
void CommitSample(Record& r) {
    ++r.sampleCount;
    r.strideSkip = r.sampleStride - 1;
}

// True when the thread stood in the same wait at its last two looks, the latest under holdTicks
// ago: the poll then counts its last sample once more (unless its stride passes over this poll)
// instead of stopping it. waits null: never held over.
template <typename Record>
bool HoldsOverWait(Record& r, const std::vector<WaitRange>* waits, uint64_t now, uint64_t holdTicks) {
    if (!waits || r.waitRepeats <= 0 || r.sampleCount == 0 || now - r.lookedAt >= holdTicks) return false;
    auto last = r.samples[static_cast<std::size_t>(r.sampleCount - 1)];  // before thinning moves it
    if (auto* slot = NextSlot(r)) {
        --r.waitRepeats;
        *slot = last;
        slot->taken = now;
        CommitSample(r);
    }
    return true;
}

// One capture into the record's next slot. A thinned record is captured on one poll in its stride.
// With waits, a capture in the same wait as the one before lets the next polls count it again
// instead of stopping the thread. True when a sample was added.
template <typename Record>
bool CaptureInto(Record& r, int capacity, const SamplerPlatform& platform, const std::vector<WaitRange>* waits,
                 CaptureInfo* info = nullptr) {
    auto* sample = NextSlot(r);
    if (!sample) return false;
    CaptureInfo local;
    CaptureInfo& seen = info ? *info : local;
    seen = CaptureInfo{};
    sample->depth = platform.captureThreadStack(r.handle, r.stack, sample->addresses.data(), capacity, &seen);
    sample->taken = seen.taken;
    if (sample->depth == 0) return false;
    CommitSample(r);
    r.lookedAt = seen.taken;
    if (waits) {
        const uint64_t key = WaitKey(*sample, *waits);
        r.waitRepeats = key != 0 && key == r.waitKey ? kWaitRecheckPolls - 1 : 0;
        r.waitKey = key;
    }
    return true;
}

template <typename Record>
void ClearSamples(Record& r) {
    r.sampleCount = 0;
    r.sampleStride = 1;
    r.strideSkip = 0;
    r.heldTicks = 0;
    r.waitKey = 0;
    r.waitRepeats = 0;
    if constexpr (requires { r.heldCaptures; }) r.heldCaptures = 0;
}

// A tracked thread's capture, while its stopped time stays within its share of the time sampled so
// far in the frame: where a capture is slow (Wine, a loaded machine) the thread is then captured less
// often instead of being held stopped for a third of the frame. waits: see CaptureInto. True when a
// new capture was added (a wait counted again is none).
bool CaptureTracked(TrackedThread& t, uint64_t sampledTicks, const SamplerPlatform& platform,
                    const std::vector<WaitRange>* waits, uint64_t now, uint64_t holdTicks, CaptureInfo* info = nullptr) {
    if (HoldsOverWait(t, waits, now, holdTicks)) return false;
    // The first capture of a frame always; later ones while one more, as long as the frame's
    // captures have taken on average, keeps the thread's stopped time within its share.
    if (t.heldCaptures > 0 &&
        static_cast<double>(t.heldTicks + t.heldTicks / static_cast<uint64_t>(t.heldCaptures)) >
            kHeldShareLimit * static_cast<double>(sampledTicks))
        return false;
    CaptureInfo local;
    CaptureInfo& seen = info ? *info : local;
    const bool added = CaptureInto(t, kTrackedStackCapacity, platform, waits, &seen);
    if (seen.held != 0) {
        t.heldTicks += seen.held;
        ++t.heldCaptures;
    }
    return added;
}

// Goes on with the pass over other threads from where it stopped, for at most one poll's slice
// (its first capture always). A thread still in the wait of its last two looks is not stopped.
void SampleOtherThreads(SamplerState& state, const SamplerPlatform& platform, uint64_t pollStart, double sliceMs) {
    std::vector<OtherThread>& others = state.otherThreads;
    std::size_t i = state.loop.otherCursor < others.size() ? state.loop.otherCursor : 0;
    const double sliceTicks = sliceMs * state.thresholds.ticksPerMs;
    const uint64_t passStart = PerfClock::Now();
    const auto holdTicks = static_cast<uint64_t>(kWaitHoldMs * state.thresholds.ticksPerMs);
    while (i < others.size()) {
        OtherThread& t = others[i++];
        if (HoldsOverWait(t, &state.waitRanges, pollStart, holdTicks)) continue;
        if (!CaptureInto(t, kOtherStackCapacity, platform, &state.waitRanges)) continue;
        if (static_cast<double>(PerfClock::Now() - passStart) >= sliceTicks) break;
    }
    state.loop.otherCursor = i < others.size() ? i : 0;
}

bool Rejected(const WaitedThread& w, uint64_t handle) {
    return std::find(w.rejected, w.rejected + w.rejectedCount, handle) != w.rejected + w.rejectedCount;
}

// The game thread stood in a wait: the thread it waits for, if its handle names one, is sampled from
// now on. Runs after the capture's resume (it asks the system about the handle).
void NoteGameWait(SamplerState& state, const SamplerPlatform& platform, const StackSample& sample,
                  const CaptureInfo& info) {
    WaitedThread& w = state.waited;
    if (w.threadId != 0 || !platform.waitHandles || !platform.openThreadOfHandle) return;
    if (!IsWaitingSample(sample, state.waitRanges)) return;
    uint64_t handles[2] = {};
    const int n = std::min(platform.waitHandles(info, handles), 2);
    for (int i = 0; i < n; ++i) {
        const uint64_t value = handles[i];
        if (value == 0 || Rejected(w, value)) continue;
        uint32_t id = 0;
        std::string name;
        void* opened = platform.openThreadOfHandle(value, &id, &name);
        if (!opened) {
            if (w.rejectedCount < WaitedThread::kRejectedRoom) w.rejected[w.rejectedCount++] = value;
            continue;
        }
        w.threadId = id;
        w.foundAt = info.taken;
        w.fromWait = true;
        w.trackedIndex = -1;
        w.name = std::move(name);
        for (int t = 0; t < kTrackedThreadCount; ++t)
            if (state.tracked[t].handle && state.tracked[t].threadId == id) w.trackedIndex = t;
        // An engine thread has its own section already; no memory: the frame goes on without it.
        if (w.trackedIndex >= 0 || !GiveSampleRoom(w.record, kTrackedSampleCap)) {
            if (platform.closeThread) platform.closeThread(opened);
            return;
        }
        w.record.handle = opened;
        w.record.threadId = id;
        w.labelText = w.name + " (waited for by the game thread)";
        w.record.label = w.labelText.c_str();
        ClearSamples(w.record);
        w.record.stack = {};
        return;
    }
}

void ForgetWaitedThread(SamplerState& state, const SamplerPlatform& platform) {
    WaitedThread& w = state.waited;
    if (w.record.handle && platform.closeThread) platform.closeThread(w.record.handle);
    w.record.handle = nullptr;
    w.record.threadId = 0;
    ClearSamples(w.record);
    w.threadId = 0;
    w.trackedIndex = -1;
    w.name.clear();
    w.foundAt = 0;
    w.rejectedCount = 0;
}

}  // namespace

void AppendNoReport(std::string& out, uint64_t frame, const std::string& reason) {
    char line[kMessageBufferSize];
    FormatBounded(line, sizeof line, texts::kNoReportFormat, static_cast<unsigned long long>(frame),
                  reason.c_str());
    out += line;
}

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
                    uint64_t serial, uint64_t tickStart, uint64_t watchedEnd, int gameThreadSamples,
                    bool renderThreadFound) {
    FramePlan plan;
    if (serial == loop.seenSerial) {
        // A start newer than the clock reading belongs to a tick published after it: not yet due.
        if (tickStart > now || TicksToMs(thresholds, now - tickStart) < thresholds.sampleAfterMs) return plan;
        plan.action = FramePlan::Action::Sample;
        if (loop.firstSamplePoll == 0) loop.firstSamplePoll = now;
        if (loop.otherCursor != 0) {
            plan.sampleOthers = true;
        } else if (TicksToMs(thresholds, now - loop.lastOtherPass) >= kOtherPassIntervalMs) {
            plan.sampleOthers = true;
            loop.lastOtherPass = now;
        }
        return plan;
    }
    plan.action = FramePlan::Action::EndFrame;
    plan.watchedSerial = loop.seenSerial;
    plan.spanMs = TicksToMs(thresholds, tickStart - loop.seenTickStart);
    // The watched frame ended where the tick after it started, however many ticks came since: its
    // length is the hitch line's, from the same two values.
    plan.frameKnown = loop.seenSerial != 0 && watchedEnd != 0 && watchedEnd >= loop.seenTickStart;
    plan.frameMs = plan.frameKnown ? TicksToMs(thresholds, watchedEnd - loop.seenTickStart) : 0.0;
    plan.report = plan.frameKnown && plan.frameMs >= thresholds.hitchMs && gameThreadSamples > 0;
    plan.frames = loop.seenSerial != 0 ? serial - loop.seenSerial : 0;
    loop.seenSerial = serial;
    loop.seenTickStart = tickStart;
    loop.firstSamplePoll = 0;
    loop.frameEnumeration = 0;
    loop.otherPassTicks = 0;
    const uint64_t interval = loop.othersSampledSinceEnumeration ? kEnumerationSeconds : kCalmEnumerationSeconds;
    if ((loop.lastEnumeration == 0 || now - loop.lastEnumeration > interval * thresholds.frequency) &&
        renderThreadFound) {
        plan.enumerate = true;
        loop.lastEnumeration = now;
        loop.othersSampledSinceEnumeration = false;
    }
    return plan;
}

std::string NoReportReason(const SamplerThresholds& thresholds, bool watched, uint64_t firstSamplePoll,
                           uint64_t frameStart, uint64_t frameEnd, uint64_t framesBetweenLooks) {
    char text[kMessageBufferSize];
    if (frameEnd - frameStart < SampleAfterTicks(thresholds)) {
        FormatBounded(text, sizeof text, "the frame ended before sampling began (sampled after %.0f ms)",
                      thresholds.sampleAfterMs);
    } else if (!watched && framesBetweenLooks == 0) {
        FormatBounded(text, sizeof text, "the sampler looked late (the frame ended before its first look)");
    } else if (!watched) {
        FormatBounded(text, sizeof text, "the sampler looked late (%llu frames ended between two looks)",
                      static_cast<unsigned long long>(framesBetweenLooks));
    } else if (firstSamplePoll == 0 || firstSamplePoll >= frameEnd) {
        FormatBounded(text, sizeof text, "the sampler looked late (it saw the frame only after it ended)");
    } else {
        FormatBounded(text, sizeof text, "no game-thread sample could be taken");
    }
    return text;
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
    SamplerLoopState& loop = state.loop;
    if (serial == loop.seenSerial) {
        const FramePlan plan = PlanFrame(loop, state.thresholds, now, serial, tickStart, 0, game.sampleCount,
                                         state.tracked[kRenderThread].handle != nullptr);
        if (plan.action == FramePlan::Action::Wait)
            // Also a start newer than now (another core's counter): the wait is then a little longer.
            return loop.seenTickStart + SampleAfterTicks(thresholds);
        // The time sampled so far includes this poll's own period.
        const uint64_t sampledTicks = now - loop.firstSamplePoll + pollTicks;
        // The game thread is stopped at every poll its budget allows: its samples are the report.
        const auto holdTicks = static_cast<uint64_t>(kWaitHoldMs * thresholds.ticksPerMs);
        CaptureInfo gameInfo;
        if (CaptureTracked(game, sampledTicks, platform, nullptr, now, holdTicks, &gameInfo))
            NoteGameWait(state, platform, game.samples[static_cast<std::size_t>(game.sampleCount - 1)], gameInfo);
        for (int i = kGameThread + 1; i < kTrackedThreadCount; ++i)
            CaptureTracked(state.tracked[i], sampledTicks, platform, &state.waitRanges, now, holdTicks);
        CaptureTracked(state.waited.record, sampledTicks, platform, &state.waitRanges, now, holdTicks);
        const bool gameWaits =
            game.sampleCount > 0 &&
            IsWaitingSample(game.samples[static_cast<std::size_t>(game.sampleCount - 1)], state.waitRanges);
        const double otherShare = gameWaits ? kOtherPassShareWhileGameWaits : kOtherPassShare;
        if (plan.sampleOthers &&
            static_cast<double>(loop.otherPassTicks) <= otherShare * static_cast<double>(sampledTicks)) {
            const uint64_t passStart = PerfClock::Now();
            SampleOtherThreads(state, platform, now, gameWaits ? kOtherPassSliceWhileGameWaitsMs : kOtherPassSliceMs);
            loop.otherPassTicks += PerfClock::Now() - passStart;
            loop.othersSampledSinceEnumeration = true;
        }
        // A thread born during a long frame is listed then, after this poll's captures.
        const double runningMs = TicksToMs(thresholds, now - loop.seenTickStart);
        if (platform.enumerateOtherThreads && state.tracked[kRenderThread].handle &&
            runningMs >= kFrameEnumerationAfterMs &&
            (loop.frameEnumeration == 0 ||
             TicksToMs(thresholds, now - loop.frameEnumeration) >= kFrameEnumerationEveryMs)) {
            platform.enumerateOtherThreads(state);
            loop.frameEnumeration = PerfClock::Now();
            loop.lastEnumeration = loop.frameEnumeration;
            loop.otherCursor = 0;
        }
        // A poll period from this poll's start, so that the captures' own time does not stretch it.
        // Captures that took longer were spent waiting on the system, not on a processor: the next
        // poll follows at once, since a pause costs a wake-up that a loaded machine grants late.
        return now + pollTicks;
    }

    // A new tick: the watched frame ended where the tick after it started.
    const uint64_t watched = loop.seenSerial;
    const uint64_t watchedStart = loop.seenTickStart;
    const uint64_t firstSamplePoll = loop.firstSamplePoll;
    uint64_t watchedEnd = 0;
    if (watched != 0 && serial == watched + 1)
        watchedEnd = tickStart;
    else if (watched != 0 && !channel.StartOf(watched + 1, &watchedEnd))
        watchedEnd = 0;
    if (watchedEnd != 0) {
        // Samples taken once the frame had ended show the next frames, not this one.
        for (TrackedThread& t : state.tracked) DropSamplesFrom(t, watchedEnd);
        DropSamplesFrom(state.waited.record, watchedEnd);
        for (OtherThread& t : state.otherThreads) DropSamplesFrom(t, watchedEnd);
    }
    const FramePlan plan = PlanFrame(loop, state.thresholds, now, serial, tickStart, watchedEnd, game.sampleCount,
                                     state.tracked[kRenderThread].handle != nullptr);
    std::string text;
    if (plan.report) {
        text = FormatHitchReport(state, plan.frameMs, plan.watchedSerial, platform.symbols);
        ClearOtherThreadSamples(state.otherThreads);
    } else if (plan.frameKnown && plan.frameMs >= thresholds.hitchMs) {
        const bool gameSampled = game.handle != nullptr;
        AppendNoReport(text, watched,
                       gameSampled ? NoReportReason(thresholds, true, firstSamplePoll, watchedStart, watchedEnd,
                                                    plan.frames)
                                   : std::string("no game-thread sample could be taken"));
    }
    // The frames that began and ended between the two looks (or before the first look) were never
    // watched; the ring still knows how long they were.
    if (serial > watched + 1) {
        const uint64_t first = std::max(watched + 1, serial > kTickStartRing ? serial - kTickStartRing + 1 : 1);
        uint64_t start = 0;
        bool known = channel.StartOf(first, &start);
        for (uint64_t k = first; k < serial; ++k) {
            uint64_t end = 0;
            const bool endKnown = k + 1 == serial ? (end = tickStart, true) : channel.StartOf(k + 1, &end);
            if (known && endKnown && end >= start && TicksToMs(thresholds, end - start) >= thresholds.hitchMs)
                AppendNoReport(text, k, NoReportReason(thresholds, false, 0, start, end, watched != 0 ? serial - watched : 0));
            known = endKnown;
            start = end;
        }
    }
    if (!text.empty()) LogRawNow(text);
    for (OtherThread& t : state.otherThreads) ClearSamples(t);
    for (TrackedThread& t : state.tracked) ClearSamples(t);
    ForgetWaitedThread(state, platform);
    // After the report, whose heading names the start in force during its frame. Several
    // ticks between two looks (a fast game) count as that many frames of their mean length.
    if (plan.frames > 0) {
        AddFramePace(loop.pace, plan.spanMs / static_cast<double>(plan.frames));
        state.thresholds.sampleAfterMs = PacedSampleAfterMs(thresholds.sampleAfterSettingMs, thresholds.hitchMs,
                                                            FramePaceMs(loop.pace));
    }
    if (plan.enumerate) {
        platform.enumerateOtherThreads(state);
        loop.otherCursor = 0;
    }
    // The new frame may already be due when this poll came late or the report took long.
    return loop.seenTickStart + SampleAfterTicks(thresholds);
}

void InitSamplerState(SamplerState& state, double hitchMs, double sampleAfterMs, uint64_t frequency) {
    static_assert(std::size(texts::kTrackedThreadLabels) == kTrackedThreadCount);
    const auto& kLabels = texts::kTrackedThreadLabels;
    state.thresholds = {hitchMs, sampleAfterMs, frequency, static_cast<double>(frequency) / 1000.0, sampleAfterMs};
    for (int i = 0; i < kTrackedThreadCount; ++i) {
        TrackedThread& t = state.tracked[i];
        t.label = kLabels[i];
        std::vector<StackSample>().swap(t.samples);
        t.sampleCount = 0;
        t.sampleStride = 1;
        t.strideSkip = 0;
    }
    GiveSampleRoom(state.tracked[kGameThread], kTrackedSampleCap);
    state.loop = {};
    state.waited.record.handle = nullptr;
    state.waited.threadId = 0;
    state.waited.record.sampleCount = 0;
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
    t.listedAt = PerfClock::Now();
    t.samples.assign(kOtherSampleCap, OtherStackSample{});
    return t;
}

}  // namespace hw
