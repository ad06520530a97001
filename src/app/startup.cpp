#include "app/startup.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string_view>

#include "app/app_state.h"
#include "app/tick.h"
#include "core/config.h"
#include "core/context.h"
#include "core/foreign_call.h"
#include "core/host.h"
#include "core/immortal.h"
#include "core/log.h"
#include "core/log_texts.h"
#include "core/output_files.h"
#include "core/paths.h"
#include "core/perf_clock.h"
#include "core/settings_check.h"
#include "display/display_hooks.h"
#include "frame/engine_tick_callable.h"
#include "frame/frame_lines.h"
#include "frame/frame_stats.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "sampler/freeze_watch.h"
#include "sampler/sampler.h"
#include "settings/discovery.h"
#include "settings/plan.h"
#include "settings/settings_schema.h"
#include "settings/settings_state.h"
#include "settings/watch.h"

namespace hw {
namespace {

constinit Immortal<std::u16string> moduleDir;
// Set by the start-up sequence, read by the worker loop and the exit flush.
constinit std::atomic<bool> logOpened{false};
constinit std::atomic<bool> frameStatisticsOn{false};
constinit bool samplerRunning = false;

void RegisterOnEngineTick(EngineTickRegistration registration) {
    // Passed by value: the host copies or moves it into its own storage and destroys this one.
    EngineTickCallable callable;
    BuildEngineTickCallable(callable, &OnEngineTick);
    registration(&callable);
}

}  // namespace

const std::u16string& ModuleDir() { return *moduleDir; }

void RunStartupSequence(AppState& app, void* module) {
    PerfClock::Init();

    *moduleDir = ParentFolder(platform::ModuleFilePath(module));
    const std::u16string settingsPath = JoinPath(*moduleDir, u"Hitchwarden.ini");

    // The settings subsystem owns the file's schema; core reads and checks the file by its rules.
    app.config = ReadConfiguration(settingsPath, SettingsFileRules());
    const ConfigValues& config = app.config.general;

    // A run's log and CSV are renamed before the new run's are created, so a crash and a relaunch
    // keep the evidence; a file held open by another program gives way to one under a stamped name.
    const OutputFileCalls fileCalls{platform::MoveFileReplacing, platform::OpenOutputFile,
                                    platform::HeldByAnotherProgram};
    const std::string stamp = FileStamp(platform::ReadLocalDateTime());
    const RunFile logOut = OpenRunFile(*moduleDir, kLogFileNames, stamp, true, nullptr, fileCalls);
    SetLogFile(logOut.stream);
    logOpened.store(true);

    const RunFile csvOut = OpenRunFile(*moduleDir, kCsvFileNames, stamp, config.frameTimeCsv,
                                       logOut.diverted ? kLogFileNames.name : nullptr, fileCalls);
    if (csvOut.stream)
        std::fputs(texts::kCsvHeaderLine, csvOut.stream);  // straight into the stream, ahead of every queued row
    SetCsvFile(csvOut.stream);

    LogStartupLine(config.enabled);
    for (const std::string& line : FormatContextLines(ReadSystemContext())) LogLine(line);
    if (!logOut.line.empty()) LogLine(logOut.line);
    if (!csvOut.line.empty()) LogLine(csvOut.line);
    for (const std::string& message : CheckSettingsFile(settingsPath, SettingsFileRules())) LogLine(message);

    if (!StartHookEngine()) {
        LogLine("MinHook failed to start: native fixes off");
    } else {
        const ModeCacheSwitch cache = config.displayModeCache ? ModeCacheSwitch::On
                                      : config.enabled        ? ModeCacheSwitch::OffBySwitch
                                                              : ModeCacheSwitch::MeasureOnly;
        InstallDisplayHooks(app.display, cache, config.hitchSampler);
    }

    // Watch names (4095 characters at most), the settings plan and console-manager discovery.
    int watchNames = 0;
    for (std::u16string& name : SplitWatchNames(app.config.watchCVars)) {
        AddWatchedVariable(app.settings, std::move(name));
        ++watchNames;
    }
    if (config.enabled) BuildSettingsPlan(app.settings, app.config);
    else CheckCVarsWithFixesOff(app.config);
    if (config.enabled || watchNames > 0) DiscoverConsoleManager(app.settings);

    EngineTickRegistration registration = FindEngineTickRegistration();
    if (!registration) {
        LogLine("UE4SS engine tick export not found: frame statistics off");
        return;
    }

    if (config.hitchSampler)
        samplerRunning =
            StartHitchSampler(app.sampler, app.tick, config.hitchMs, config.sampleAfterMs, config.freezeReportSeconds);
    RegisterOnEngineTick(registration);
    frameStatisticsOn.store(true);
    LogLineF("frame statistics on%s", config.hitchSampler ? ", hitch sampler on" : "");
}

namespace {

constinit FeatureSwitch startUp{"start-up"};
constinit FeatureSwitch outputWriter{"the log and CSV writer"};

// One second of the worker's life: a flush, then waits for urgent output until the next flush.
void WorkerRound(FreezeWatch& freeze, bool watchFreezes) {
    FlushOutput();
    const uint64_t flushDue = PerfClock::Now() + PerfClock::Frequency();
    for (;;) {
        const uint64_t now = PerfClock::Now();
        if (now >= flushDue) break;
        uint32_t waitMs = static_cast<uint32_t>(PerfClock::TicksToMs(flushDue - now)) + 1;
        if (watchFreezes)
            waitMs = WatchFreezeWithoutSampler(freeze, appState->tick, appState->config.general.freezeReportSeconds, waitMs);
        // Hitch lines and reports, freeze reports: on disk within milliseconds, ahead of a crash.
        if (WaitForUrgentOutput(waitMs)) FlushLog();
    }
}

}  // namespace

void WorkerThreadMain(void* module) {
    // A start-up cut short by an exception leaves whatever it had not reached off; what it logged
    // still reaches the file.
    GuardedCall(startUp, [&] { RunStartupSequence(*appState, module); });
    // Without a sampler thread the worker watches for frozen frames itself (no stacks then).
    const bool watchFreezes =
        frameStatisticsOn.load() && !samplerRunning && appState->config.general.freezeReportSeconds > 0;
    FreezeWatch freeze;
    while (GuardedCall(outputWriter, [&] { WorkerRound(freeze, watchFreezes); })) {
    }
    // The writer failed: its line and whatever is queued go out at exit, if the heap allows. The
    // thread stays, idle, as every thread of ours does.
    for (;;) platform::SleepMs(60000);
}

void LogStartupLine(bool fixesOn) {
    LogLineF(texts::kStartupFormat, fixesOn ? texts::kFixesOn : texts::kFixesOff);
}

void WriteOutputAtExit() {
    if (!logOpened.load()) return;
    // Stack buffers only: the heap's lock may have died with the thread that held it.
    char lines[2 * kMessageBufferSize];
    const std::string stamp = ClockStamp();  // short enough for the string's own buffer
    const std::size_t used =
        FormatExitLines(lines, sizeof lines, stamp, frameStatisticsOn.load() ? &appState->frameStats : nullptr);
    FlushOutputAtExit(std::string_view(lines, used));
}

std::size_t FormatExitLines(char* out, std::size_t size, const std::string& stamp, const FrameStats* session) {
    int n = FormatBounded(out, std::min(size, kMessageBufferSize), texts::kGameExitingFormat, stamp.c_str());
    std::size_t used = n > 0 ? std::min(static_cast<std::size_t>(n), std::min(size, kMessageBufferSize) - 1) : 0;
    if (session) {
        n = FormatSessionLine(*session, out + used, size - used);
        if (n > 0) used += std::min(static_cast<std::size_t>(n), size - used - 1);
    }
    return used;
}

}  // namespace hw
