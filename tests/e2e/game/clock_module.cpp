// A frame of the stand-in game spent reading the clock: the game thread calls QueryPerformanceCounter
// in a loop in one known function, so that most of its samples stand in the system's clock code (under
// Wine, much of it on the Unix side), not in the game's own function.
//
//   --clock-spin F:MS[,...]   the frame of the F-th callback spins MS ms in ClockSpin
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game_module.h"

namespace {

std::map<unsigned long long, double> clockFrames;
volatile long long clockSink = 0;

__attribute__((noinline)) void ClockSpin(double ms) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const long long until =
        start.QuadPart + static_cast<long long>(ms * static_cast<double>(frequency.QuadPart) / 1000.0);
    do {
        QueryPerformanceCounter(&now);
        clockSink = clockSink + now.QuadPart;
    } while (now.QuadPart < until);
}

int ParseArg(const std::vector<std::string>& args, size_t i) {
    if (args[i] != "--clock-spin" || i + 1 >= args.size()) return 0;
    clockFrames = game::ParseFrameList(args[i + 1]);
    return 2;
}

void BeforeModLoad() {
    if (clockFrames.empty()) return;
    game::PrintLine("game: clock spin at game.exe+0x%llx",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&ClockSpin) -
                                                    reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr))));
}

void PerFrame(unsigned long long call) {
    auto it = clockFrames.find(call);
    if (it == clockFrames.end()) return;
    ClockSpin(it->second);
    game::PrintLine("game: clock spin frame %llu of %.1f ms", call, it->second);
    clockFrames.erase(it);
}

const bool registered =
    game::RegisterModule({"clock", &ParseArg, &BeforeModLoad, nullptr, &PerFrame, nullptr});

}  // namespace
