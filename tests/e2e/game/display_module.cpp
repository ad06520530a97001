// Display callers of the stand-in game: enumeration loops, a frame busy in display queries, one timed
// QueryDisplayConfig call, a mode
// change, device-class enumerations from a named thread, many threads enumerating while the mode
// changes, and a look for the mod's listener window.
#include <windows.h>
#include <setupapi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "game_module.h"
#include "platform/proc_address_win.h"

namespace {

// Runs display queries and mode changes on chosen frames of the game and prints what came back.
// The command line fills one shared options object, in which a frame number of 0 means the probe
// is off. Windows' own mode list is read before the mod loads and becomes the baseline for later
// comparisons. The frame callback then starts each probe whose number matches, and most finish
// within that frame. The threaded probe runs on across later frames, and the final report joins
// its threads and prints their totals.
struct DisplayOptions {
    unsigned long long enumLoopFrame = 0;
    unsigned long long busyFrame = 0;
    double busyMs = 0.0;
    unsigned long long modeChangeFrame = 0;
    unsigned long long setupApiFrame = 0;
    int setupApiCalls = 0;
    unsigned long long threadsFrame = 0;
    unsigned long long miscFrame = 0;
    unsigned long long queryOnceFrame = 0;
    bool findListener = false;
};
DisplayOptions opts;

// Windows' own answers, read before the mod is loaded (so before any hook exists).
struct ModeAnswer {
    BOOL result;
    DEVMODEW mode;
};
// Filled once, before any worker exists, and then read by the workers without a lock, so it must
// not change after StartThreads. Its last entry is the failed call that ended the list, so it
// holds one more entry than there are modes.
std::vector<ModeAnswer> referenceModes;

std::vector<std::thread> workers;
// Set by the flipper thread when its mode changes are done. Workers look at it only between full
// passes over the list.
std::atomic<bool> stopWorkers{false};
std::atomic<long long> workerCalls{0};
std::atomic<long long> workerMismatches{0};
std::thread flipper;
std::atomic<int> flips{0};

// Parsing stops at the colon, so "120:35.5" returns 120 and stores 35.5. Without a colon *ms keeps
// the value the caller gave it.
unsigned long long FrameArg(const std::string& s, double* ms = nullptr) {
    size_t colon = s.find(':');
    if (ms && colon != std::string::npos) *ms = std::atof(s.c_str() + colon + 1);
    return std::strtoull(s.c_str(), nullptr, 10);
}

// Returns how many arguments were used up: 1 for the bare flag, 2 for an option with its value, 0
// for an option that belongs to someone else.
int ParseArg(const std::vector<std::string>& args, size_t i) {
    const std::string& a = args[i];
    if (a == "--find-listener") {
        opts.findListener = true;
        return 1;
    }
    const std::string next = i + 1 < args.size() ? args[i + 1] : "";
    double value = 0.0;
    if (a == "--display-enum-loop") opts.enumLoopFrame = FrameArg(next);
    else if (a == "--display-busy") opts.busyFrame = FrameArg(next, &opts.busyMs);  // F:MS
    else if (a == "--display-mode-change") opts.modeChangeFrame = FrameArg(next);
    else if (a == "--display-misc") opts.miscFrame = FrameArg(next);
    else if (a == "--display-query-once") opts.queryOnceFrame = FrameArg(next);
    else if (a == "--display-threads") opts.threadsFrame = FrameArg(next);
    else if (a == "--display-setupapi") {  // F:CALLS
        opts.setupApiFrame = FrameArg(next, &value);
        // The count comes through the same double as a time would, so "300:7" means 7 calls on
        // frame 300. With no colon it stays 0 and the thread makes no enumeration calls.
        opts.setupApiCalls = static_cast<int>(value);
    } else {
        return 0;
    }
    return 2;
}

// Zeroing the whole structure matters because answers are later compared with memcmp: bytes the
// system leaves alone must be equal in both copies. dmSize has to be set before the structure is
// handed to EnumDisplaySettingsW.
DEVMODEW FreshMode() {
    DEVMODEW m;
    std::memset(&m, 0, sizeof m);
    m.dmSize = sizeof m;
    return m;
}

// The whole mode list of the primary display, the final FALSE included.
std::vector<ModeAnswer> EnumerateModes() {
    std::vector<ModeAnswer> out;
    for (DWORD n = 0;; ++n) {
        ModeAnswer a{FALSE, FreshMode()};
        a.result = EnumDisplaySettingsW(nullptr, n, &a.mode);
        out.push_back(a);
        // The check comes after the push, so three modes give four entries, the last with result
        // FALSE. The cap stops a list that never ends, after 1002 calls at most.
        if (!a.result || n > 1000) break;
    }
    return out;
}

// The BOOL is dropped here; callers use this for the call itself or to print the size.
DEVMODEW CurrentMode() {
    DEVMODEW m = FreshMode();
    EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &m);
    return m;
}

// A listed mode whose size differs from the current one.
bool OtherMode(DEVMODEW* out) {
    DEVMODEW current = FreshMode();
    BOOL ok = EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current);
    if (!ok) game::PrintLine("game: display current-settings query failed (%lu)", GetLastError());
    // Takes the first listed mode with the same colour depth but another size. With 1920x1080 at
    // 32 bits current, a 1280x720 entry at 16 bits is passed over and one at 32 bits is taken. The
    // a.result test keeps out the failed final entry.
    for (const ModeAnswer& a : referenceModes)
        if (a.result && a.mode.dmBitsPerPel == current.dmBitsPerPel &&
            (a.mode.dmPelsWidth != current.dmPelsWidth || a.mode.dmPelsHeight != current.dmPelsHeight)) {
            *out = a.mode;
            // Limits the change to width and height; ChangeDisplaySettingsW ignores members whose
            // flag is not set here.
            out->dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
            return true;
        }
    return false;
}

void BeforeModLoad() {
    // Only these three probes read the baseline, directly or through OtherMode, so the others skip
    // the cost of listing it.
    if (opts.enumLoopFrame || opts.modeChangeFrame || opts.threadsFrame) referenceModes = EnumerateModes();
}

void BeforeLoop() {
    if (!opts.findListener) return;
    // The listener creates its window on its own thread; give it a moment.
    HWND found = nullptr;
    // Up to 40 tries with 50 ms between them, so an absent window costs about two seconds before
    // the game loop starts.
    for (int i = 0; i < 40 && !found; ++i) {
        found = FindWindowW(L"QVLPerfDisplayListener", nullptr);
        if (!found) Sleep(50);
    }
    game::PrintLine("game: listener window %s", found ? "found" : "absent");
}

// Byte for byte, except dmSize and dmDriverExtra: the mod keeps the caller's own (Wine itself writes
// 188 into dmSize).
bool SameAnswer(const ModeAnswer& reference, BOOL result, const DEVMODEW& mode) {
    if (result != reference.result) return false;
    // When both calls failed, the structure contents do not count.
    if (!result) return true;
    // Works on copies, so clearing the two fields leaves the caller's answer and the shared
    // baseline untouched.
    DEVMODEW a = mode, b = reference.mode;
    a.dmSize = b.dmSize = 0;
    a.dmDriverExtra = b.dmDriverExtra = 0;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void EnumLoopTwice() {
    size_t calls = 0;
    bool same = true;
    std::vector<ModeAnswer> first = EnumerateModes();
    std::vector<ModeAnswer> second = EnumerateModes();
    calls = first.size() + second.size();
    // The sizes are compared first so that the loop below can index all three lists with one i.
    // The two passes must match each other in every byte, dmSize included, while the baseline is
    // compared through the looser SameAnswer.
    same = first.size() == second.size() && first.size() == referenceModes.size();
    for (size_t i = 0; same && i < first.size(); ++i)
        same = first[i].result == second[i].result && first[i].result == referenceModes[i].result &&
               std::memcmp(&first[i].mode, &second[i].mode, sizeof(DEVMODEW)) == 0 &&
               SameAnswer(referenceModes[i], first[i].result, first[i].mode);
    // Subtracting 1 drops the failed final call: with 30 modes this prints 62 calls and 30 modes.
    game::PrintLine("game: display enumeration loops %zu calls, %zu modes, answers %s", calls, first.size() - 1,
                    same ? "equal" : "differ");
}

void BusyInDisplayCalls() {
    double start = game::NowMs();
    int calls = 0;
    // Time is tested only before a call, so the last one can run past the target; the line below
    // therefore prints the measured time, not the requested one.
    while (game::NowMs() - start < opts.busyMs) {
        CurrentMode();
        ++calls;
    }
    game::PrintLine("game: display busy %.1f ms in %d calls", game::NowMs() - start, calls);
}

void ChangeModeAndQuery() {
    CurrentMode();  // the mod records the current mode
    EnumerateModes();
    DEVMODEW other;
    if (!OtherMode(&other)) {
        game::PrintLine("game: display no other mode to change to");
        return;
    }
    // Flags of 0 change the mode without storing it in the registry, which is why the null call
    // further down can bring the old mode back.
    LONG r = ChangeDisplaySettingsW(&other, 0);
    game::PrintLine("game: display mode change to %lux%lu result %ld", other.dmPelsWidth, other.dmPelsHeight, r);
    EnumerateModes();  // fills the cache again after any clear the change itself caused
    DEVMODEW now = CurrentMode();
    game::PrintLine("game: display current mode %lux%lu", now.dmPelsWidth, now.dmPelsHeight);
    r = ChangeDisplaySettingsW(nullptr, 0);  // back to the registry mode, for the next run
    game::PrintLine("game: display mode restored result %ld", r);
    CurrentMode();
}

void MiscCalls() {
    DISPLAY_DEVICEW device;
    std::memset(&device, 0, sizeof device);
    device.cb = sizeof device;
    // The counter doubles as the next device index, so when the call returns FALSE it equals the
    // number of devices found.
    int devices = 0;
    while (EnumDisplayDevicesW(nullptr, static_cast<DWORD>(devices), &device, 0)) ++devices;
    UINT32 pathCount = 0, modeCount = 0;
    LONG sizes = GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount);
    // At least one element, so data() points at real storage even when the reported count is 0.
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(pathCount ? pathCount : 1);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(modeCount ? modeCount : 1);
    LONG query = QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data(), &modeCount, modes.data(), nullptr);
    DISPLAYCONFIG_SOURCE_DEVICE_NAME name;
    std::memset(&name, 0, sizeof name);
    name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    name.header.size = sizeof name;
    // Without an active path the adapter and id stay zero; the device info call is still made and
    // its result printed.
    if (query == ERROR_SUCCESS && pathCount > 0) {
        name.header.adapterId = paths[0].sourceInfo.adapterId;
        name.header.id = paths[0].sourceInfo.id;
    }
    LONG info = DisplayConfigGetDeviceInfo(&name.header);
    game::PrintLine("game: display misc devices %d, buffer sizes %ld, query %ld, device info %ld", devices, sizes,
                    query, info);
}

// One QueryDisplayConfig call, timed by the game around the call itself: the only display time of
// its frame. (Inside, Wine asks the setup API, which the mod must count as part of this call.)
void QueryDisplayConfigOnce() {
    UINT32 pathCount = 0, modeCount = 0;
    GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount);
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(pathCount ? pathCount : 1);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(modeCount ? modeCount : 1);
    // The clock starts after the size query and the allocations, so neither is part of the
    // measured time.
    const double start = game::NowMs();
    LONG query = QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data(), &modeCount, modes.data(), nullptr);
    const double ms = game::NowMs() - start;
    game::PrintLine("game: display query once %.3f ms result %ld", ms, query);
}

using GetClassDevsW = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
using GetClassDevsExW = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD, HDEVINFO, PCWSTR, PVOID);
using DestroyList = BOOL(WINAPI*)(HDEVINFO);
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

void SetupApiCalls() {
    std::thread t([] {
        auto setDescription = hw::platform::ProcAddress<SetDescription>(GetModuleHandleW(L"kernel32.dll"),
                                                                        "SetThreadDescription");
        // SetThreadDescription is looked up at run time because older Windows versions lack it;
        // the thread then simply runs unnamed.
        if (setDescription) setDescription(GetCurrentThread(), L"QVL Device Scan");
        HMODULE setupapi = LoadLibraryW(L"setupapi.dll");
        auto getW = hw::platform::ProcAddress<GetClassDevsW>(setupapi, "SetupDiGetClassDevsW");
        auto getExW = hw::platform::ProcAddress<GetClassDevsExW>(setupapi, "SetupDiGetClassDevsExW");
        auto destroy = hw::platform::ProcAddress<DestroyList>(setupapi, "SetupDiDestroyDeviceInfoList");
        if (!getW || !getExW || !destroy) {
            game::PrintLine("game: setupapi functions missing");
            return;
        }
        static const GUID displayClass = {0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
        // Alternates the two entry points: 5 calls make three through getW and two through getExW.
        for (int i = 0; i < opts.setupApiCalls; ++i) {
            HDEVINFO list = (i % 2 == 0) ? getW(&displayClass, L"PCI", nullptr, DIGCF_PRESENT)
                                         : getExW(&displayClass, L"PCI", nullptr, DIGCF_PRESENT, nullptr, nullptr,
                                                  nullptr);
            // These functions report failure as INVALID_HANDLE_VALUE, not null, and each list
            // obtained must be destroyed by its caller.
            if (list != INVALID_HANDLE_VALUE) destroy(list);
        }
        game::PrintLine("game: setupapi calls %d on thread %lu", opts.setupApiCalls, GetCurrentThreadId());
    });
    // Waiting here keeps all the calls inside the frame that asked for them.
    t.join();
}


// Eight threads enumerate the whole list over and over while another changes the mode back and
// forth; every answer is compared with Windows' own list.
void StartThreads() {
    // Static because the threads go on using it after this function has returned. Both values are
    // set before any thread starts.
    static DEVMODEW other;
    static bool haveOther = false;
    haveOther = OtherMode(&other);
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([] {
            while (!stopWorkers.load()) {
                for (DWORD n = 0; n < referenceModes.size(); ++n) {
                    DEVMODEW m = FreshMode();
                    BOOL r = EnumDisplaySettingsW(nullptr, n, &m);
                    workerCalls.fetch_add(1);
                    // fetch_add returns the old count, so only the thread that moves it from 0 to
                    // 1 prints details; later mismatches are just counted.
                    if (!SameAnswer(referenceModes[n], r, m) && workerMismatches.fetch_add(1) == 0) {
                        const auto* a = reinterpret_cast<const unsigned char*>(&m);
                        const auto* b = reinterpret_cast<const unsigned char*>(&referenceModes[n].mode);
                        // If only the BOOL differs, this reaches sizeof m, and the print below
                        // shows 0 instead of reading past the end.
                        size_t at = 0;
                        while (at < sizeof m && a[at] == b[at]) ++at;
                        game::PrintLine("game: display mismatch at mode %lu: %d %lux%lu, first differing byte %zu "
                                        "(%u, Windows %u)", n, r, m.dmPelsWidth, m.dmPelsHeight, at,
                                        at < sizeof m ? a[at] : 0u, at < sizeof m ? b[at] : 0u);
                    }
                }
            }
        });
    flipper = std::thread([] {
        if (haveOther) {
            for (int i = 0; i < 6; ++i) {
                Sleep(120);
                // Even rounds set the other mode and odd rounds return to the registry mode, so
                // six rounds make three of each.
                LONG r = ChangeDisplaySettingsW(i % 2 == 0 ? &other : nullptr, 0);
                if (r == DISP_CHANGE_SUCCESSFUL) flips++;
                else game::PrintLine("game: display mode change failed %ld", r);
                CurrentMode();
            }
            ChangeDisplaySettingsW(nullptr, 0);
        } else {
            game::PrintLine("game: display no other mode to change to");
        }
        // Gives the workers some more time after the last change, or their whole run when there is
        // no other mode.
        Sleep(200);
        stopWorkers = true;
    });
}

void PerFrame(unsigned long long call) {
    // An option left unset is 0, so without this return callback 0 would start every unset probe.
    if (call == 0) return;
    if (call == opts.enumLoopFrame) EnumLoopTwice();
    if (call == opts.busyFrame) BusyInDisplayCalls();
    if (call == opts.modeChangeFrame) ChangeModeAndQuery();
    if (call == opts.miscFrame) MiscCalls();
    if (call == opts.queryOnceFrame) QueryDisplayConfigOnce();
    if (call == opts.setupApiFrame) SetupApiCalls();
    if (call == opts.threadsFrame) StartThreads();
}

void Report() {
    // The flipper must be joined first: it sets stopWorkers, without which the workers never leave
    // their loop. It is not joinable if the threaded probe never ran. Once all are joined, the
    // totals printed below are final.
    if (flipper.joinable()) flipper.join();
    for (std::thread& t : workers) t.join();
    if (!workers.empty())
        game::PrintLine("game: display threads %zu, calls %lld, mismatches %lld, mode changes %d", workers.size(),
                        workerCalls.load(), workerMismatches.load(), flips.load());
}

// The constant exists for its initializer, which registers the callbacks as the program's statics
// are set up.
const bool registered = game::RegisterModule({"display", &ParseArg, &BeforeModLoad, &BeforeLoop, &PerFrame, &Report});

}  // namespace
