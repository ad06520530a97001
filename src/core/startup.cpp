/*
 * Brings the library up on its worker thread and then keeps writing out its queued output.
 * RunStartupSequence finds the folder, loads the settings from it, and lets them decide which
 * files, hooks, watches and sampler follow; the engine tick is registered last. A hook engine that
 * fails to start costs only the display hooks, while a missing tick export ends the sequence
 * early. WorkerThreadMain goes on to its flush loop in either case.
 */
#include "core/startup.h"

#include <cstdio>

#include "core/config.h"
#include "core/host.h"
#include "core/immortal.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/perf_clock.h"
#include "display/display_hooks.h"
#include "frame/engine_tick_callable.h"
#include "frame/tick.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "sampler/sampler.h"
#include "settings/discovery.h"
#include "settings/plan.h"
#include "settings/watch.h"

namespace hw {
namespace {

constinit Immortal<std::u16string> moduleDir;

void RegisterOnEngineTick(EngineTickRegistration registration) {
    // Passed by value: the host copies or moves it into its own storage and destroys this one.
    EngineTickCallable callable;
    BuildEngineTickCallable(callable, &OnEngineTick);
    registration(&callable);
}

}  // namespace

const std::u16string& ModuleDir() { return *moduleDir; }

void RunStartupSequence(void* module) {
    PerfClock::Init();

    *moduleDir = ParentFolder(platform::ModuleFilePath(module));
    const std::u16string settingsPath = JoinPath(*moduleDir, u"Hitchwarden.ini");

    // Has to come before everything below that looks at Config, from the frame-time file to the
    // sampler.
    LoadConfig(settingsPath);

    SetLogFile(platform::OpenOutputFile(JoinPath(*moduleDir, u"Hitchwarden.log")));

    if (Config.frameTimeCsv) {
        std::FILE* csv = platform::OpenOutputFile(JoinPath(*moduleDir, u"frametimes.csv"));
        if (csv) std::fputs(kCsvHeader, csv);  // straight into the stream, ahead of every queued row
        SetCsvFile(csv);
    }

    LogLineF("Hitchwarden 1.1.2 native part starting (fixes %s)", Config.enabled ? "ON" : "OFF, measure only");

    if (!StartHookEngine()) {
        LogLine("MinHook failed to start: native fixes off");
    } else {
        InstallDisplayHooks(Config.displayModeCache, Config.hitchSampler);
    }

    // Watch names (4095 characters at most), the settings plan and console-manager discovery.
    int watchNames = 0;
    for (std::u16string& name :
         SplitWatchNames(platform::IniReadString(u"General", u"WatchCVars", u"", settingsPath, 4096))) {
        AddWatchedVariable(std::move(name));
        ++watchNames;
    }
    if (Config.enabled) BuildSettingsPlan(settingsPath);
    // The console manager is looked for when the fixes are on or at least one variable is watched;
    // with neither, the search is left out.
    if (Config.enabled || watchNames > 0) DiscoverConsoleManager();

    EngineTickRegistration registration = FindEngineTickRegistration();
    if (!registration) {
        LogLine("UE4SS engine tick export not found: frame statistics off");
        // Returns before the sampler is started, so without a tick registration there is no
        // sampler either.
        return;
    }

    if (Config.hitchSampler) StartHitchSampler(Config.hitchMs, Config.sampleAfterMs);
    RegisterOnEngineTick(registration);
    LogLineF("frame statistics on%s", Config.hitchSampler ? ", hitch sampler on" : "");
}

void WorkerThreadMain(void* module) {
    RunStartupSequence(module);
    for (;;) {
        // Flushing comes before the sleep, so the start-up lines go out at once and not a second
        // later.
        FlushOutput();
        platform::SleepMs(1000);
    }
}

}  // namespace hw
