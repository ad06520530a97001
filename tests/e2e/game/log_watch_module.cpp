// The stand-in game reading its own log while it runs, as a player's log viewer does:
//
//   --watch-hitch-lines N   after each of the first N forced long frames (--long), a thread of the
//                           game reads Hitchwarden.log until a HITCH line of that frame (or a later
//                           one) is there, and prints between when and when after the frame's end it
//                           got there: after the last read that did not find it, by the first that
//                           did. A thread kept waiting by a loaded machine reads less often, which
//                           widens the interval and never makes a late line look early.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <string>

#include "game_module.h"

namespace {

int watchCount = 0;
constexpr int kMostWatched = 64;
std::atomic<int> longFramesEnded{0};
double endedAtMs[kMostWatched];  // written before the semaphore's release that hands them over
unsigned long long endedFrame[kMostWatched];
HANDLE frameEnded = nullptr;
std::map<unsigned long long, double> forcedFrames;  // the --long list, read here and left to the loop

std::wstring LogPath() {
    std::wstring p(32768, L'\0');
    p.resize(GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size())));
    return p.substr(0, p.find_last_of(L"\\/") + 1) + L"Hitchwarden.log";
}

// Whether the log holds a HITCH line of the frame or a later one.
bool HitchLineOnDisk(const std::wstring& path, unsigned long long frame) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    std::string text;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(f);
    for (size_t at = text.find("] HITCH "); at != std::string::npos; at = text.find("] HITCH ", at + 1)) {
        const size_t number = text.find("(frame ", at);
        if (number != std::string::npos && std::strtoull(text.c_str() + number + 7, nullptr, 10) >= frame)
            return true;
    }
    return false;
}

DWORD WINAPI Watcher(void*) {
    const std::wstring path = LogPath();
    for (int k = 0; k < watchCount; ++k) {
        WaitForSingleObject(frameEnded, INFINITE);
        const double endedMs = endedAtMs[k];
        double lastAbsentMs = endedMs, readMs = game::NowMs();
        bool there = false;
        // A read that misses the line says only that it was not there when the read began.
        while (!(there = HitchLineOnDisk(path, endedFrame[k])) && readMs - endedMs < 1500.0) {
            lastAbsentMs = readMs;
            Sleep(5);
            readMs = game::NowMs();
        }
        const double nowMs = game::NowMs();
        if (there) {
            game::PrintLine(
                "game: hitch line of frame %llu on disk between %.0f and %.0f ms after its frame ended",
                endedFrame[k], lastAbsentMs - endedMs, game::NowMs() - endedMs);
        } else {
            game::PrintLine("game: hitch line of frame %llu not on disk %.0f ms after its frame ended",
                            endedFrame[k], nowMs - endedMs);
        }
    }
    return 0;
}

int ParseArg(const std::vector<std::string>& args, size_t i) {
    if (args[i] == "--long" && i + 1 < args.size()) forcedFrames = game::ParseFrameList(args[i + 1]);
    if (args[i] == "--watch-hitch-lines" && i + 1 < args.size())
        return watchCount = std::min(std::atoi(args[i + 1].c_str()), kMostWatched), 2;
    return 0;
}

void BeforeLoop() {
    if (watchCount <= 0) return;
    frameEnded = CreateSemaphoreW(nullptr, 0, kMostWatched, nullptr);
    CloseHandle(CreateThread(nullptr, 0, &Watcher, nullptr, 0, nullptr));
}

// A forced frame F runs after the F-th call: the next call ends it (the mod's tick has just queued
// its line), and the loop has published when that call began.
void PerFrame(unsigned long long call) {
    static unsigned long long handled = 0;
    if (watchCount <= 0 || call == handled || !forcedFrames.count(call - 1) || longFramesEnded >= watchCount)
        return;
    handled = call;
    unsigned long long c = 0;
    double startMs = 0.0;
    game::CurrentFrame(&c, &startMs);
    endedAtMs[longFramesEnded] = startMs;
    endedFrame[longFramesEnded] = call - 1;
    ++longFramesEnded;
    ReleaseSemaphore(frameEnded, 1, nullptr);
}

const bool registered =
    game::RegisterModule({"log watch", &ParseArg, nullptr, &BeforeLoop, &PerFrame, nullptr});

}  // namespace
