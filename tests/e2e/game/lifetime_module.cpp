// How the stand-in game ends, besides its normal return from main:
//
//   --terminate-during F:MS   MS ms into the frame of the F-th callback, the process is ended with
//                             TerminateProcess, as a player ends a frozen game (no DLL detach)
//   --crash-at F              at the F-th callback the game thread writes to a no-access page;
//                             the process then ends as Windows ends a crashed one (no DLL detach)
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "game_module.h"

namespace {

unsigned long long terminateFrame = 0;
double terminateAfterMs = 0.0;
unsigned long long crashFrame = 0;
std::atomic<double> terminateFrameStart{0.0};

int ParseArg(const std::vector<std::string>& args, size_t i) {
    const std::string& a = args[i];
    const std::string next = i + 1 < args.size() ? args[i + 1] : "";
    if (a == "--terminate-during") {
        for (const auto& [frame, ms] : game::ParseFrameList(next)) {
            terminateFrame = frame;
            terminateAfterMs = ms;
        }
        return 2;
    }
    if (a == "--crash-at") {
        crashFrame = std::strtoull(next.c_str(), nullptr, 10);
        return 2;
    }
    return 0;
}

DWORD WINAPI TerminatorMain(void*) {
    for (;;) {
        unsigned long long call = 0;
        double callStart = 0.0;
        game::CurrentFrame(&call, &callStart);
        if (call == terminateFrame && terminateFrameStart.load() == 0.0) terminateFrameStart.store(callStart);
        const double start = terminateFrameStart.load();
        if (start > 0.0 && game::NowMs() >= start + terminateAfterMs) {
            game::PrintLine("game: terminated %.0f ms into frame %llu", game::NowMs() - start,
                            terminateFrame);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        Sleep(1);
    }
}

// Windows' error reporting ends a crashed process without detaching its DLLs; so does this.
LONG WINAPI EndLikeWindows(EXCEPTION_POINTERS* info) {
    game::PrintLine("game: crashed with exception 0x%lx", info->ExceptionRecord->ExceptionCode);
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

void BeforeLoop() {
    if (terminateFrame > 0) {
        HANDLE h = CreateThread(nullptr, 0, &TerminatorMain, nullptr, 0, nullptr);
        if (h) CloseHandle(h);
    }
    if (crashFrame > 0) SetUnhandledExceptionFilter(&EndLikeWindows);
}

void PerFrame(unsigned long long call) {
    if (call == crashFrame && crashFrame > 0) {
        game::PrintLine("game: crashing at frame %llu", call);
        // A page that may not be touched: a real access violation (page 0 is not one under Wine).
        auto* target =
            static_cast<int volatile*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
        *target = 1;
    }
}

const bool registered =
    game::RegisterModule(game::GameModule{"lifetime", &ParseArg, nullptr, &BeforeLoop, &PerFrame, nullptr});

}  // namespace
