#include "core/startup.h"

#include <cstdio>

#include "core/config.h"
#include "core/host.h"
#include "core/immortal.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/perf_clock.h"
#include "frame/engine_tick_callable.h"
#include "frame/tick.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/thread.h"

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

    LoadConfig(settingsPath);

    SetLogFile(platform::OpenOutputFile(JoinPath(*moduleDir, u"Hitchwarden.log")));

    if (Config.frameTimeCsv) {
        std::FILE* csv = platform::OpenOutputFile(JoinPath(*moduleDir, u"frametimes.csv"));
        if (csv) std::fputs(kCsvHeader, csv);  // straight into the stream, ahead of every queued row
        SetCsvFile(csv);
    }

    LogLineF("Hitchwarden 1.1.2 native part starting (fixes %s)", Config.enabled ? "ON" : "OFF, measure only");

    EngineTickRegistration registration = FindEngineTickRegistration();
    if (!registration) {
        LogLine("UE4SS engine tick export not found: frame statistics off");
        return;
    }

    RegisterOnEngineTick(registration);
    LogLineF("frame statistics on%s", Config.hitchSampler ? ", hitch sampler on" : "");
}

void WorkerThreadMain(void* module) {
    RunStartupSequence(module);
    for (;;) {
        FlushOutput();
        platform::SleepMs(1000);
    }
}

}  // namespace hw
