// A loaded machine, as a game keeps every core busy:
//
//   --busy-threads N   N threads of the game spin at normal priority from before the mod loads
//                      until the frame loop ends
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "game_module.h"

namespace {

int busyThreads = 0;
std::atomic<bool> stop{false};

DWORD WINAPI Spin(void*) {
    volatile unsigned long long sink = 0;
    while (!stop.load(std::memory_order_relaxed)) sink = sink + 1;
    return 0;
}

int ParseArg(const std::vector<std::string>& args, size_t i) {
    if (args[i] == "--busy-threads" && i + 1 < args.size())
        return busyThreads = std::atoi(args[i + 1].c_str()), 2;
    return 0;
}

void BeforeModLoad() {
    for (int i = 0; i < busyThreads; ++i) CloseHandle(CreateThread(nullptr, 0, &Spin, nullptr, 0, nullptr));
    if (busyThreads > 0) game::PrintLine("game: %d busy threads spinning", busyThreads);
}

void Report() {
    stop.store(true);
}

const bool registered = game::RegisterModule({"load", &ParseArg, &BeforeModLoad, nullptr, nullptr, &Report});

}  // namespace
