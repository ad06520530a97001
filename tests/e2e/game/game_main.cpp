// The stand-in game: loads the host mod loader and then Hitchwarden.dll from its own folder, as the
// real game's process does, and runs a paced frame loop that calls the host before every engine
// tick, with long frames forced at known frame numbers. It reports what it did on stdout, which
// the scenario driver compares with the mod's log.
#include <windows.h>
#include <timeapi.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game_module.h"
#include "platform/proc_address_win.h"

namespace game {
namespace {
std::vector<GameModule>& Modules() {
    static std::vector<GameModule> modules;
    return modules;
}
}  // namespace

std::map<unsigned long long, double> ParseFrameList(const std::string& list) {
    std::map<unsigned long long, double> frames;
    size_t pos = 0;
    while (pos < list.size()) {
        size_t comma = list.find(',', pos);
        std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        size_t colon = item.find(':');
        if (colon != std::string::npos)
            frames[std::strtoull(item.c_str(), nullptr, 10)] = std::atof(item.c_str() + colon + 1);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return frames;
}

bool RegisterModule(const GameModule& module) {
    Modules().push_back(module);
    return true;
}

namespace {
std::atomic<unsigned long long> publishedCall{0};
std::atomic<double> publishedStart{0.0};
}  // namespace

void CurrentFrame(unsigned long long* call, double* startMs) {
    *call = publishedCall.load();
    *startMs = publishedStart.load();
}

double NowMs() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

void PrintLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace game

namespace {

using game::Modules;
using game::NowMs;

struct Options {
    double seconds = 5.0;
    double fps = 60.0;
    bool loadHost = true;
    bool loadMod = true;  // --no-mod: the game alone, as a baseline for measurements
    bool malformedCallable = false;
    bool exitWait = true;  // --no-exit-wait: return from main as soon as the loop ends
    DWORD waitRegistrationMs = 8000;
    std::map<unsigned long long, double> longFrames;  // mod frame number -> ms
};

Options Parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        int consumed = 0;
        for (const game::GameModule& m : Modules())
            if (m.parseArg && (consumed = m.parseArg(args, static_cast<size_t>(i))) > 0) break;
        if (consumed > 0) {
            i += consumed - 1;
            continue;
        }
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--seconds") o.seconds = std::atof(next());
        else if (a == "--fps") o.fps = std::atof(next());
        else if (a == "--no-host") o.loadHost = false;
        else if (a == "--no-mod") o.loadMod = false;
        else if (a == "--malformed-callable") o.malformedCallable = true;
        else if (a == "--no-exit-wait") o.exitWait = false;
        else if (a == "--wait-registration-ms") o.waitRegistrationMs = static_cast<DWORD>(std::atoi(next()));
        else if (a == "--long") {
            // The frame that starts at the F-th engine tick callback lasts MS.
            o.longFrames = game::ParseFrameList(next());
        }
    }
    return o;
}

// Waits until the given time: sleeps most of it, spins the last stretch for accuracy.
void WaitUntil(double targetMs) {
    for (;;) {
        double left = targetMs - NowMs();
        if (left <= 0) return;
        if (left > 2.0) Sleep(static_cast<DWORD>(left - 1.5));
    }
}

// A frame that runs long on the CPU, as a stall in game code does.
__attribute__((noinline)) void SpinGameWork(double untilMs) {
    volatile unsigned long long sink = 0;
    while (NowMs() < untilMs) sink = sink + 1;
}

std::wstring OwnFolder() {
    std::wstring p(32768, L'\0');  // a game installed deeper than 259 characters too
    p.resize(GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size())));
    size_t slash = p.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"" : p.substr(0, slash);
}

using TickAll = size_t (*)(void*, float);
using CallbackCount = size_t (*)();
using Register = void (*)(void*);

}  // namespace

int main(int argc, char** argv) {
    Options o = Parse(argc, argv);
    timeBeginPeriod(1);
    std::printf("game: main thread %lu\n", GetCurrentThreadId());
    std::fflush(stdout);

    std::wstring folder = OwnFolder();
    HMODULE host = nullptr;
    if (o.loadHost) {
        host = LoadLibraryW((folder + L"\\UE4SS.dll").c_str());
        if (!host) std::printf("game: UE4SS.dll failed to load (%lu)\n", GetLastError());
    }
    TickAll tickAll = host ? hw::platform::ProcAddress<TickAll>(host, "StandInTick") : nullptr;
    CallbackCount callbackCount =
        host ? hw::platform::ProcAddress<CallbackCount>(host, "StandInCallbackCount") : nullptr;

    if (o.malformedCallable && host) {
        auto reg = hw::platform::ProcAddress<Register>(
            host, "?RegisterEngineTickPreCallback@Hook@Unreal@RC@@YAXV?$function@$$A6AXPEAVUEngine@Unreal@RC@@M@Z@std@@@Z");
        alignas(8) unsigned char bogus[64] = {};
        void* junk[6] = {};
        void* impl = bogus;
        std::memcpy(bogus, &junk, sizeof(void*));  // a table pointer that points at data, not code
        void* table = junk;
        std::memcpy(bogus, &table, sizeof table);
        std::memcpy(bogus + 56, &impl, sizeof impl);
        if (reg) reg(bogus);
    }

    for (const game::GameModule& m : Modules())
        if (m.beforeModLoad) m.beforeModLoad();

    HMODULE mod = o.loadMod ? LoadLibraryW((folder + L"\\Hitchwarden.dll").c_str()) : nullptr;
    std::printf("game: Hitchwarden.dll %s\n", !o.loadMod ? "not loaded (--no-mod)" : mod ? "loaded" : "failed to load");
    std::fflush(stdout);

    // The mod registers from its own worker thread; give it time, as a real game's start-up does.
    double waitStart = NowMs();
    while (callbackCount && callbackCount() == 0 && NowMs() - waitStart < o.waitRegistrationMs) Sleep(5);
    std::printf("game: callbacks registered %zu\n", callbackCount ? callbackCount() : size_t(0));
    std::fflush(stdout);

    for (const game::GameModule& m : Modules())
        if (m.beforeLoop) m.beforeLoop();

    const double period = 1000.0 / o.fps;
    const double end = NowMs() + o.seconds * 1000.0;
    unsigned long long calls = 0;  // the frame number that the game's own events are keyed to
    unsigned long long ticks = 0;
    double last = NowMs();
    int engineStandIn = 0;
    while (NowMs() < end) {
        double start = NowMs();
        float delta = static_cast<float>((start - last) / 1000.0);
        last = start;
        // Without the mod nothing ticks; the game's own frame events still come at the same frames,
        // so that a run without the mod does the same work (the benchmarks compare the two).
        const bool ticked = tickAll && tickAll(&engineStandIn, delta) > 0;
        if (ticked) ++ticks;
        if (ticked || !o.loadMod) ++calls;
        game::publishedStart.store(start);
        game::publishedCall.store(calls);
        for (const game::GameModule& m : Modules())
            if (m.perFrame) m.perFrame(calls);
        auto forced = o.longFrames.find(calls);
        if (calls > 0 && forced != o.longFrames.end()) {
            SpinGameWork(start + forced->second);
            std::printf("game: long frame %llu of %.1f ms\n", calls, forced->second);
            o.longFrames.erase(forced);
        } else {
            WaitUntil(start + period);
        }
    }
    for (const game::GameModule& m : Modules())
        if (m.report) m.report();
    std::printf("game: %llu engine tick calls\n", ticks);
    std::printf("game: done\n");
    std::fflush(stdout);
    // Gives the mod's once-a-second flush a chance at the last lines before the process ends.
    if (o.exitWait) Sleep(1500);
    return 0;
}
