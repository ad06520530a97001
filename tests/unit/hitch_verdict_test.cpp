// The verdict's rules over plain inputs, the classification of modules and system calls, the Unix-side
// label, and the verdict built from sampler records through a fake symbol source.
#include "sampler/hitch_verdict.h"

#include <gtest/gtest.h>

#include "platform/unix_maps.h"

namespace hw {
namespace {

// ---------------------------------------------------------------------------------------------
// The rules

enum Fn : uint32_t {
    // A sample's frames are these numbers, innermost function first, and each one indexes the
    // vector that Functions() builds. So {Wait, WaitEx, Tick} reads as a stop in Wait, called by
    // WaitEx, called by Tick.
    SpinClock,
    Tick,
    Qpc,
    UnixClock,
    Jit,
    Wait,
    Driver,
    ReadFileFn,
    LoadPak,
    EnumDisplay,
    QueryModes,
    RenderWork,
    RhiSubmit,
    WaitEx,
    WorkerLoop,
    HeapAlloc,
    // Sizes the vector in Functions(), so it has to stay last; a function added below it would be
    // written past the vector's end.
    kFunctionCount
};

// One entry per enumerator, holding kind, role, full label and bare name. Kind and role decide
// whether a frame is named or passed over on the way to its caller; the label is printed for
// modules, the bare name inside phrases such as "file reads (NtReadFile)". An enumerator without a
// row here would keep a default entry.
std::vector<VerdictFunction> Functions() {
    std::vector<VerdictFunction> f(kFunctionCount);
    f[SpinClock] = {CodeKind::Main, CodeRole::None, "game.exe+0x1a20 (SpinClock)", "SpinClock"};
    f[Tick] = {CodeKind::Main, CodeRole::None, "game.exe+0x1000", ""};
    f[Qpc] = {CodeKind::System, CodeRole::None, "ntdll.dll+0x500 (RtlQueryPerformanceCounter)",
              "RtlQueryPerformanceCounter"};
    // Unix and run-time code, like system code without a role, is never the answer while a caller
    // in a module exists further down the stack.
    f[UnixClock] = {CodeKind::Unix, CodeRole::None, "unix:libc.so.6+0x8f2a0", ""};
    f[Jit] = {CodeKind::RunTime, CodeRole::None, "0x7f0000001000 (no module)", ""};
    f[Wait] = {CodeKind::System, CodeRole::None, "ntdll.dll+0x900 (NtWaitForSingleObject)",
               "NtWaitForSingleObject"};
    f[Driver] = {CodeKind::Driver, CodeRole::None, "gpu_driver.dll+0x1040", ""};
    // The role is what makes this system call stop the search: it is reported as file reads
    // together with its caller, where the role-less ntdll entries are looked through.
    f[ReadFileFn] = {CodeKind::System, CodeRole::FileRead, "ntdll.dll+0x700 (NtReadFile)", "NtReadFile"};
    f[LoadPak] = {CodeKind::Main, CodeRole::None, "game.exe+0x3000 (LoadPak)", "LoadPak"};
    f[EnumDisplay] = {CodeKind::System, CodeRole::Display, "user32.dll+0x200 (EnumDisplaySettingsExW)",
                      "EnumDisplaySettingsExW"};
    f[QueryModes] = {CodeKind::Main, CodeRole::None, "game.exe+0x4000 (QueryModes)", "QueryModes"};
    f[RenderWork] = {CodeKind::Main, CodeRole::None, "game.exe+0x5000 (RenderWork)", "RenderWork"};
    f[RhiSubmit] = {CodeKind::Main, CodeRole::None, "game.exe+0x6000 (RhiSubmit)", "RhiSubmit"};
    f[WaitEx] = {CodeKind::System, CodeRole::None, "kernelbase.dll+0x300 (WaitForSingleObjectEx)",
                 "WaitForSingleObjectEx"};
    f[WorkerLoop] = {CodeKind::Named, CodeRole::None, "engine.dll+0x700 (WorkerLoop)", "WorkerLoop"};
    f[HeapAlloc] = {CodeKind::System, CodeRole::None, "ntdll.dll+0x800 (RtlAllocateHeap)", "RtlAllocateHeap"};
    return f;
}

// False marks the sample as not waiting. The flag is set by hand here, while the sampler tests
// further down get it from state.waitRanges.
VerdictSample Busy(std::vector<uint32_t> frames) {
    return {false, std::move(frames)};
}
VerdictSample Waiting(std::vector<uint32_t> frames) {
    return {true, std::move(frames)};
}

// n copies of each sample, in turn.
VerdictThread Thread(VerdictThreadRole role, std::string name,
                     std::vector<std::pair<int, VerdictSample>> runs, std::string relation = "") {
    // The braces fill the fields in declaration order: name, role, relation, then an empty sample
    // list that the loop below fills.
    VerdictThread t{std::move(name), role, std::move(relation), {}};
    // The counts set the shares a verdict prints: runs of 8 and 2 give 10 samples, so the first
    // stack comes out as 80%.
    for (auto& [n, s] : runs)
        for (int i = 0; i < n; ++i) t.samples.push_back(s);
    return t;
}

VerdictThread Game(std::vector<std::pair<int, VerdictSample>> runs) {
    return Thread(VerdictThreadRole::Game, "game thread", std::move(runs));
}

// The rows follow the order of the decision. A game thread that is mostly running is blamed
// itself. If it mostly waits, a known waited-for thread comes first, even when it could not be
// sampled or was waiting too. Next comes the render thread and, through it, the RHI thread; then
// the other threads, engine workers ahead of the rest; last, the place of the wait itself. An RHI
// thread waiting inside a graphics driver ends the search before the other threads are looked at,
// so the BusyWorker of that row is not named.
TEST(HitchVerdict, Rules) {
    using R = VerdictThreadRole;
    // Both system frames are passed over when a caller is wanted, so this stack reads as
    // NtWaitForSingleObject, called from game.exe+0x1000.
    const VerdictSample gameWaits = Waiting({Wait, WaitEx, Tick});
    struct Case {
        const char* what;
        std::vector<VerdictThread> threads;
        std::string verdict;
        // Rows that leave this out mean unthinned samples. Above 1 the verdict adds a note, as the
        // row with 16 shows, because its count then covers just part of what was taken.
        int keepEvery = 1;
    };
    // Shares are cut, not rounded: SpinClock is reached in 3 + 2 + 1 = 6 of 7 samples, 85.7%,
    // printed as 85%. The game thread needs three samples before anything is said about it. Four
    // waits in seven samples are enough to treat it as waiting, and the bracketed count then
    // belongs to the thread that is blamed, such as 5 of 7 for the render thread. For the other
    // threads, three busy samples in seven are enough to be named, while one in five leaves the
    // verdict at nothing busy.
    const Case cases[] = {
        {"busy in its own function",
         {Game({{8, Busy({SpinClock, Tick})}, {2, Busy({Tick})}})},
         "game thread busy in game.exe+0x1a20 (SpinClock) (80% of 10 samples over 250 ms)"},
        {"the clock, the heap, the Unix side and run-time code are looked through to the game's function",
         {Game({{3, Busy({UnixClock, Qpc, SpinClock, Tick})},
                {2, Busy({Jit, HeapAlloc, SpinClock, Tick})},
                {1, Busy({SpinClock, Tick})},
                {1, Busy({Tick})}})},
         "game thread busy in game.exe+0x1a20 (SpinClock) (85% of 7 samples over 250 ms)"},
        {"a stack in system code only keeps its top frame",
         {Game({{4, Busy({Qpc})}})},
         "game thread busy in ntdll.dll+0x500 (RtlQueryPerformanceCounter), with no caller in a module "
         "(100% of 4 samples over 250 ms)"},
        {"display calls are named, with the game's caller",
         {Game({{5, Busy({UnixClock, EnumDisplay, Jit, QueryModes, Tick})}, {1, Busy({Tick})}})},
         "game thread busy in display calls (EnumDisplaySettingsExW), called from game.exe+0x4000 "
         "(QueryModes) (83% of 6 samples over 250 ms)"},
        {"a graphics driver is named as one",
         {Game({{3, Busy({Qpc, Driver, Tick})}})},
         "game thread busy in gpu_driver.dll+0x1040 (graphics driver) (100% of 3 samples over 250 ms)"},
        {"thinned samples say so",
         {Game({{4, Busy({SpinClock})}})},
         "game thread busy in game.exe+0x1a20 (SpinClock) (100% of 4 samples over 250 ms, every 16th "
         "sample kept)",
         16},
        {"two samples are too few",
         {Game({{2, Busy({SpinClock})}})},
         "too few samples to say (2 samples over 250 ms)"},
        {"one sample", {Game({{1, Busy({SpinClock})}})}, "too few samples to say (1 sample over 250 ms)"},
        {"no game thread samples at all",
         {Thread(R::Render, "render thread", {{9, Busy({RenderWork})}})},
         "too few samples to say (0 samples over 250 ms)"},
        {"the thread the game waited for, busy in a file read",
         {Game({{6, gameWaits}}),
          Thread(R::WaitedFor, "LoaderThread 1",
                 {{4, Busy({UnixClock, ReadFileFn, LoadPak})}, {1, Waiting({Wait, LoadPak})}}, "joined"),
          Thread(R::Render, "render thread", {{6, Busy({RenderWork})}}),
          Thread(R::Other, "BusyWorker", {{9, Busy({WorkerLoop})}})},
         "game thread waiting for \"LoaderThread 1\" (joined), which was busy in file reads (NtReadFile), "
         "called from game.exe+0x3000 (LoadPak) (4 of 5 samples over 250 ms)"},
        {"the thread the game waited for, itself waiting",
         {Game({{6, gameWaits}}),
          Thread(R::WaitedFor, "Lock holder", {{3, Waiting({Wait, WaitEx, WorkerLoop})}},
                 "holds what it waited on")},
         "game thread waiting for \"Lock holder\" (holds what it waited on), which was itself waiting in "
         "NtWaitForSingleObject, called from engine.dll+0x700 (WorkerLoop) (3 of 3 samples over 250 ms)"},
        {"the thread the game waited for, never sampled",
         {Game({{6, gameWaits}}), Thread(R::WaitedFor, "New thread", {}, "joined"),
          Thread(R::Other, "BusyWorker", {{9, Busy({WorkerLoop})}})},
         "game thread waiting for \"New thread\" (joined), which could not be sampled (6 samples over 250 "
         "ms)"},
        {"mostly waiting: waiting for the busy render thread",
         {Game({{4, gameWaits}, {3, Busy({SpinClock})}}),
          Thread(R::Render, "render thread", {{5, Busy({RenderWork})}, {2, Waiting({Wait, RenderWork})}}),
          Thread(R::Other, "BusyWorker", {{9, Busy({WorkerLoop})}})},
         "game thread waiting for the render thread, which was busy in game.exe+0x5000 (RenderWork) (5 of "
         "7 samples over 250 ms)"},
        {"the render thread waiting for an RHI thread busy in a driver",
         {Game({{6, gameWaits}}), Thread(R::Render, "render thread", {{6, Waiting({Wait, RenderWork})}}),
          Thread(R::Rhi, "RHI thread", {{5, Busy({Driver, RhiSubmit})}, {1, Waiting({Wait, RhiSubmit})}})},
         "game thread waiting for the render thread, which waited for the RHI thread, busy in "
         "gpu_driver.dll+0x1040 (graphics driver) (5 of 6 samples over 250 ms)"},
        {"every engine thread waiting on the GPU: a busy thread elsewhere is not the cause",
         {Game({{6, gameWaits}}), Thread(R::Render, "render thread", {{6, Waiting({Wait, RenderWork})}}),
          Thread(R::Rhi, "RHI thread",
                 {{5, Waiting({Wait, Qpc, Driver, RhiSubmit})}, {1, Waiting({Wait, RhiSubmit})}}),
          Thread(R::Other, "BusyWorker", {{9, Busy({WorkerLoop})}})},
         "every engine thread waiting, nothing busy: RHI thread waits in NtWaitForSingleObject, called "
         "from gpu_driver.dll+0x1040 (GPU or driver) (6 samples over 250 ms)"},
        {"no engine thread busy: the busiest other thread of this frame",
         {Game({{6, gameWaits}}), Thread(R::Render, "render thread", {{6, Waiting({Wait, RenderWork})}}),
          Thread(R::Other, "BusyWorker", {{2, Busy({WorkerLoop})}, {1, Waiting({Wait})}}),
          Thread(R::Other, "TaskGraphThreadHP 0",
                 {{3, Busy({HeapAlloc, LoadPak})}, {4, Waiting({Wait, WorkerLoop})}})},
         "game thread waiting, no engine thread busy; busiest other thread: \"TaskGraphThreadHP 0\", busy "
         "in game.exe+0x3000 (LoadPak) (3 of 7 samples over 250 ms)"},
        {"an engine worker is preferred to a busier thread of another kind",
         {Game({{6, gameWaits}}), Thread(R::Other, "BusyWorker 0", {{9, Busy({WorkerLoop})}}),
          Thread(R::Other, "Foreground Worker #0", {{4, Busy({HeapAlloc, LoadPak})}, {1, Waiting({Wait})}}),
          Thread(R::Other, "BusyWorker 1", {{9, Busy({WorkerLoop})}})},
         "game thread waiting, no engine thread busy; busiest other thread: \"Foreground Worker #0\", busy "
         "in "
         "game.exe+0x3000 (LoadPak) (4 of 5 samples over 250 ms)"},
        {"nothing busy anywhere",
         {Game({{5, gameWaits}}), Thread(R::Other, "Idle", {{1, Busy({WorkerLoop})}, {4, Waiting({Wait})}})},
         "every engine thread waiting, nothing busy: game thread waits in NtWaitForSingleObject, called "
         "from game.exe+0x1000 (5 samples over 250 ms)"},
    };
    for (const Case& c : cases) {
        VerdictInput in;
        in.functions = Functions();
        in.threads = c.threads;
        // The fraction is there to show that the text gives whole milliseconds: 250.4 is printed
        // as 250 ms.
        in.sampledMs = 250.4;
        in.keepEvery = c.keepEvery;
        // The whole sentence is compared, so a change of wording in VerdictText has to be made in
        // the rows too; c.what tells which row failed.
        EXPECT_EQ(VerdictText(in), c.verdict) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Classification

TEST(HitchVerdict, ModuleKindsByPath) {
    const std::u16string sys = u"C:\\windows\\system32", win = u"C:\\windows";
    struct Case {
        std::u16string path;
        ModuleKind kind;
    };
    // Case does not matter in the folder match. The driver check wins over the folder:
    // nvwgf2umx.dll and atidxx64.dll both lie below System32 and are still Driver, and
    // gpu_driver.dll is one outside Windows as well. The C++ runtime libraries count as System
    // even beside the game. The system32x row lies below the Windows folder and yet is Named, so
    // lying there is not enough by itself, and the system folder has to match as a whole path
    // component.
    const Case cases[] = {
        {u"C:\\windows\\system32\\ntdll.dll", ModuleKind::System},
        {u"C:\\WINDOWS\\System32\\KERNELBASE.dll", ModuleKind::System},
        {u"C:\\Windows\\WinSxS\\amd64_microsoft.windows.common-controls\\comctl32.dll", ModuleKind::System},
        {u"C:\\Windows\\System32\\DriverStore\\FileRepository\\nv.inf_amd64\\nvwgf2umx.dll",
         ModuleKind::Driver},
        {u"C:\\Windows\\System32\\atidxx64.dll", ModuleKind::Driver},
        {u"Z:\\build\\win\\tests\\gpu_driver.dll", ModuleKind::Driver},
        {u"D:\\Games\\QVL\\Binaries\\Win64\\vcruntime140_1.dll", ModuleKind::System},
        {u"D:\\Games\\QVL\\Binaries\\Win64\\msvcp140.dll", ModuleKind::System},
        {u"D:\\Games\\QVL\\Binaries\\Win64\\UE4SS.dll", ModuleKind::Named},
        {u"C:\\windows\\system32x\\fake.dll", ModuleKind::Named},  // a sibling folder, not the system's
        {u"", ModuleKind::Named},
    };
    // The casts make a mismatch print two plain numbers. The path is narrowed one character at a
    // time for the message, which works because the rows hold ASCII only.
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(ClassifyModulePath(c.path, sys, win)), static_cast<int>(c.kind))
            << std::string(c.path.begin(), c.path.end());
    // The system folder may come with a trailing backslash; the match must not then look for a
    // second one.
    EXPECT_EQ(ClassifyModulePath(u"C:\\windows\\system32\\ntdll.dll", u"C:\\windows\\system32\\", u""),
              ModuleKind::System);
    EXPECT_EQ(ClassifyModulePath(u"C:\\windows\\system32\\ntdll.dll", u"", u""), ModuleKind::Named);
}

TEST(HitchVerdict, SystemCallsWhereTheTimeTrulyGoes) {
    struct Case {
        const char* module;
        const char* name;
        CodeRole role;
    };
    // The module alone does not decide: user32.dll gives Display for EnumDisplaySettingsExW but
    // None for PeekMessageW. Module names match in either case, as USER32.dll shows. Opening a
    // file is FileSystem, kept apart from reading one. The clock and the wait stay None so that a
    // verdict goes on to their caller.
    const Case cases[] = {
        {"user32.dll", "EnumDisplaySettingsExW", CodeRole::Display},
        {"win32u.dll", "NtUserEnumDisplayDevices", CodeRole::Display},
        {"USER32.dll", "GetMonitorInfoW", CodeRole::Display},
        {"setupapi.dll", "", CodeRole::Display},
        {"user32.dll", "PeekMessageW", CodeRole::None},
        {"ntdll.dll", "NtReadFile", CodeRole::FileRead},
        {"kernelbase.dll", "ReadFile", CodeRole::FileRead},
        {"ntdll.dll", "NtCreateFile", CodeRole::FileSystem},
        {"ntdll.dll", "RtlQueryPerformanceCounter", CodeRole::None},
        {"ntdll.dll", "NtWaitForSingleObject", CodeRole::None},
        {"ntdll.dll", "", CodeRole::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(SystemRole(c.module, c.name)), static_cast<int>(c.role))
            << c.module << " " << c.name;
}

// ---------------------------------------------------------------------------------------------
// The Unix side

TEST(HitchVerdict, UnixMapsLabelCodeByLibraryAndOffsetFromItsFirstMapping) {
    // The lines cover the awkward forms: a library split over several mappings, a range without a
    // path, a path with a space and a "(deleted)" suffix, a bracketed name, a line that is no
    // mapping, a range whose end lies below its start, and a last line without a newline. The bad
    // lines must be skipped without ending the parse, since newline.so comes after them and is
    // looked up below.
    const char* text =
        "555555554000-555555556000 r--p 00000000 08:01 100 /usr/bin/wine64-preloader\n"
        "7f67b37ff000-7f67b3827000 r--p 00000000 08:01 200                    "
        "/usr/lib/x86_64-linux-gnu/libc.so.6\n"
        "7f67b3827000-7f67b39bc000 r-xp 00028000 08:01 200                    "
        "/usr/lib/x86_64-linux-gnu/libc.so.6\n"
        "7f67b39bc000-7f67b3a14000 r--p 001bd000 08:01 200                    "
        "/usr/lib/x86_64-linux-gnu/libc.so.6\n"
        "7f0000000000-7f0000100000 rwxp 00000000 00:00 0 \n"
        "7f1000000000-7f1000001000 r-xp 00000000 08:01 300 /opt/my libs/lib two.so (deleted)\n"
        "7ffd1a5f2000-7ffd1a5f4000 r-xp 00000000 00:00 0                      [vdso]\n"
        "garbage line\n"
        "7e0000000000-7d0000000000 r-xp 00000000 08:01 400 /backwards.so\n"
        "7f2000000000-7f2000001000 r-xp 00000000 08:01 500 /no/newline.so";
    platform::UnixMaps maps;
    platform::ParseUnixMaps(text, maps);
    struct Case {
        uint64_t address;
        bool found;
        const char* library;
        uint64_t offset;
    };
    // The first address lies in libc's executable range. Less the start of the first mapping,
    // 0x7f67b37ff000, it gives 0x8fbbf; the range's own file offset 0x28000 plus 0x67bbf gives the
    // same. So the non-executable first mapping matters for the offset although addresses inside
    // it are not found. Range ends are exclusive: 0x7f2000001000 is the end of newline.so and
    // already outside.
    const Case cases[] = {
        {0x7f67b388ebbf, true, "libc.so.6", 0x8fbbf},
        {0x7f67b3827000, true, "libc.so.6", 0x28000},
        {0x7f67b37ff100, false, "", 0},  // not executable
        {0x7f0000000100, false, "", 0},  // anonymous: code made at run time
        {0x7f1000000010, true, "lib two.so", 0x10},
        {0x7ffd1a5f2a00, true, "[vdso]", 0xa00},
        {0x7f2000000004, true, "newline.so", 0x4},
        {0x7f2000001000, false, "", 0},
        {0x1000, false, "", 0},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a result left from an earlier row cannot make this one
        // pass.
        std::string library;
        uint64_t offset = 0;
        EXPECT_EQ(platform::FindUnixCode(maps, c.address, &library, &offset), c.found)
            << std::hex << c.address;
        if (c.found) {
            EXPECT_EQ(library, c.library);
            EXPECT_EQ(offset, c.offset) << library;
        }
    }
    // A new parse replaces the old contents: the address that was found in libc.so.6 above must no
    // longer be found.
    platform::ParseUnixMaps("", maps);
    std::string library;
    uint64_t offset = 0;
    EXPECT_FALSE(platform::FindUnixCode(maps, 0x7f67b388ebbf, &library, &offset));
}

// ---------------------------------------------------------------------------------------------
// From the sampler's records through a symbol source

// game.exe at 0x10000000 (the main module), functions 0x100 long; ntdll.dll at 0x50000000, whose
// function at 0x50000100 is RtlQueryPerformanceCounter and at 0x50000200 NtWaitForSingleObject;
// libc.so.6 on the Unix side at 0x7f0000000000; elsewhere code made at run time.
bool FakeStart(void*, uint64_t address, uint64_t* start) {
    // Rounding down to a multiple of 0x100 puts samples from one function together: 0x10001a40 and
    // 0x10001a00 both start at 0x10001a00. Unix and run-time addresses have no start here.
    if ((address >= 0x10000000 && address < 0x20000000) || (address >= 0x50000000 && address < 0x60000000)) {
        *start = address & ~uint64_t{0xFF};
        return true;
    }
    return false;
}
// Knows just the two Windows-side modules, upper bounds excluded. An address it refuses is either
// claimed by FakeUnix or ends up labelled "(no module)".
bool FakeModule(void*, uint64_t address, uint64_t* base, std::u16string* path) {
    if (address >= 0x10000000 && address < 0x20000000) {
        *base = 0x10000000;
        *path = u"Z:\\games\\qvl\\game.exe";
        return true;
    }
    if (address >= 0x50000000 && address < 0x60000000) {
        *base = 0x50000000;
        *path = u"C:\\windows\\system32\\ntdll.dll";
        return true;
    }
    return false;
}
bool FakeExport(void*, uint64_t base, uint32_t rva, const uint32_t*, std::string* name, uint32_t* offset) {
    // Only ntdll has names, for offsets 0x100 to 0x2ff. For 0x104 the mask gives 0x100, hence
    // RtlQueryPerformanceCounter with offset 4. game.exe is refused, which is why its functions
    // appear below as bare offsets like game.exe+0x1a00.
    if (base != 0x50000000 || (rva & ~0xFFu) == 0 || (rva & ~0xFFu) > 0x200) return false;
    *name = (rva & ~0xFFu) == 0x100 ? "RtlQueryPerformanceCounter" : "NtWaitForSingleObject";
    *offset = rva & 0xFF;
    return true;
}
ModuleKind FakeKind(void*, uint64_t base, std::u16string_view path) {
    return base == 0x10000000 ? ModuleKind::Main
                              : ClassifyModulePath(path, u"C:\\windows\\system32", u"C:\\windows");
}
// The added 0x28000 acts like a code mapping that starts that far into the library file:
// 0x7f000008f2a0 becomes 0x8f2a0 + 0x28000 = 0xb72a0.
bool FakeUnix(void*, uint64_t address, std::string* library, uint64_t* offset) {
    if (address < 0x7f0000000000 || address >= 0x7f0000100000) return false;
    *library = "libc.so.6";
    *offset = address - 0x7f0000000000 + 0x28000;
    return true;
}
// The fakes leave their first parameter unnamed and unused, so the null pointer in front is not
// read by them.
const SymbolSource kSymbols{nullptr, &FakeStart, &FakeModule, &FakeExport, &FakeKind, &FakeUnix};

// Addresses go in innermost first, the order the sampler tests rely on. The list must fit into the
// sample's address array, as nothing here checks its length.
StackSample Stack(std::initializer_list<uint64_t> addresses) {
    StackSample s;
    for (uint64_t a : addresses) s.addresses[static_cast<size_t>(s.depth++)] = a;
    return s;
}

TEST(HitchVerdict, UnixCodeIsLabelledAndRunTimeCodeKeepsItsAddress) {
    EXPECT_EQ(SymbolizeAddress(kSymbols, 0x7f000008f2a0), "unix:libc.so.6+0xb72a0");
    // The third argument adds the waiting mark without changing the label itself.
    EXPECT_EQ(SymbolizeAddress(kSymbols, 0x7f000008f2a0, true), "unix:libc.so.6+0xb72a0 (waiting)");
    // None of the fakes claims this address, so there is no module to subtract and the full
    // address is kept.
    EXPECT_EQ(SymbolizeAddress(kSymbols, 0x7e0000001000), "0x7e0000001000 (no module)");
    // Two offsets appear: 0x104 from the module's base and 0x4 from the start of the named
    // function.
    EXPECT_EQ(SymbolizeAddress(kSymbols, 0x50000104), "ntdll.dll+0x104 (RtlQueryPerformanceCounter+0x4)");
}

TEST(HitchVerdict, HitchReportCarriesTheVerdictUnderItsHeading) {
    SamplerState state;
    // The 20.0 is the point in a frame from which samples are taken. It appears in the heading and
    // is subtracted for the verdict: 280 - 20 = 260 ms in the first report, 45 - 20 = 25 ms in the
    // second.
    InitSamplerState(state, 40.0, 20.0, 10'000'000);
    // A sample counts as waiting when its top address falls in such a range: 0x50000204 does, the
    // clock address 0x50000110 does not.
    state.waitRanges = {{0x50000200, 0x50000220}};
    TrackedThread& game = state.tracked[kGameThread];
    // A game function (0x10001a00) that reads the clock: mostly stopped in the Unix side's clock or in
    // ntdll's, once in the run-time code of a thunk; always called from the frame's tick (0x10000100).
    const uint64_t clock = 0x7f000008f2a0, qpc = 0x50000110, spin = 0x10001a40, tick = 0x10000120,
                   jit = 0x7e0000001000;
    // These six plus the next two reach the game function at 0x10001a00, the ninth stays in the
    // tick: 8 of 9 is 88.8%, printed as 88%.
    for (int i = 0; i < 6; ++i) game.samples[static_cast<size_t>(i)] = Stack({clock, qpc, spin, tick});
    game.samples[6] = Stack({qpc, spin, tick});
    game.samples[7] = Stack({jit, spin, tick});
    game.samples[8] = Stack({tick});
    game.sampleCount = 9;
    const std::string report = FormatHitchReport(state, 280.0, 7, kSymbols);
    // Cut at the indented start of the thread section, so just the heading and the verdict are
    // compared. The words "game thread" within the verdict have fewer spaces before them and do
    // not match.
    EXPECT_EQ(report.substr(0, report.find("      game thread")),
              "    where the time went in the 280.0 ms frame (sampled after 20 ms), frame 7:\n"
              "    verdict: game thread busy in game.exe+0x1a00 (88% of 9 samples over 260 ms)\n")
        << report;
    // The self list is not looked through: it still shows the Unix clock where the samples
    // stopped, 6 of 9 or 66%, while the verdict above it names the caller.
    EXPECT_NE(report.find("self: unix:libc.so.6+0xb72a0 66%,"), std::string::npos) << report;

    // The game thread waiting, and a thread named with a line break busy in it: still one line.
    for (int i = 0; i < 4; ++i) game.samples[static_cast<size_t>(i)] = Stack({0x50000204, tick});
    // The stacks at indexes 4 to 8 are still in the array from the first report; lowering the
    // count is what takes them out of this one.
    game.sampleCount = 4;
    // The name holds a line break on purpose. The report must print it as "?", or the verdict
    // would spill over into a second line.
    state.otherThreads.push_back(MakeOtherThread(nullptr, 7, "Worker\nTwo"));
    state.otherThreads[0].samples[0].addresses[0] = spin;
    state.otherThreads[0].samples[0].depth = 1;
    state.otherThreads[0].samples[1] = state.otherThreads[0].samples[0];
    // Two samples are enough here: the minimum of three applies to the game thread, not to another
    // thread that is blamed for its wait.
    state.otherThreads[0].sampleCount = 2;
    const std::string waiting = FormatHitchReport(state, 45.0, 8, kSymbols);
    EXPECT_EQ(waiting.substr(0, waiting.find("      game thread")),
              "    where the time went in the 45.0 ms frame (sampled after 20 ms), frame 8:\n"
              "    verdict: game thread waiting, no engine thread busy; busiest other thread: "
              "\"Worker?Two\", busy in "
              "game.exe+0x1a00 (2 of 2 samples over 25 ms)\n")
        << waiting;
}

}  // namespace
}  // namespace hw

namespace hw {
namespace {

// The join is direct knowledge of what the game thread waited for, so the thread appears under its
// own quoted name with "(joined)" rather than as "the render thread", the wording used when the
// wait is merely inferred.
TEST(HitchVerdict, TheThreadTheGameThreadJoinedIsNamedEvenWhenItIsAnEngineThread) {
    SamplerState state;
    InitSamplerState(state, 40.0, 20.0, 10'000'000);
    state.waitRanges = {{0x50000200, 0x50000220}};
    TrackedThread& game = state.tracked[kGameThread];
    for (int i = 0; i < 4; ++i) game.samples[static_cast<size_t>(i)] = Stack({0x50000204, 0x10000120});
    game.sampleCount = 4;
    TrackedThread& render = state.tracked[kRenderThread];
    // The sample array needs its room before the loop below writes into it by index.
    GiveSampleRoom(render, kTrackedSampleCap);
    render.handle = &render;
    // The top address rounds down to 0x10003300 in FakeStart, which gives the game.exe+0x3300 in
    // the verdict.
    for (int i = 0; i < 3; ++i) render.samples[static_cast<size_t>(i)] = Stack({0x10003340, 0x10000500});
    render.sampleCount = 3;
    state.waited.threadId = 77;
    // Ties the joined thread to a slot in state.tracked; its samples are read from there, so the 3
    // of 3 in the verdict are the render thread's.
    state.waited.trackedIndex = kRenderThread;
    state.waited.name = "RenderThread 0";
    // This path takes the sampled span as given: 80.0 is printed as 80 ms, without the 20 ms that
    // FormatHitchReport subtracts from a frame's length.
    EXPECT_EQ(
        FormatVerdictLine(SamplerVerdictSources(state, 80.0), kSymbols),
        "    verdict: game thread waiting for \"RenderThread 0\" (joined), which was busy in game.exe+0x3300 "
        "(3 of 3 samples over 80 ms)\n");
    // Found, but without room for its samples: said so, not guessed from other threads.
    state.waited.trackedIndex = -1;
    state.waited.name = "Spawned";
    // The render thread still holds its three busy samples, yet it must not be blamed once the
    // joined thread is known to be another one. With no samples of that thread to count, the
    // number shown is the game thread's own four.
    EXPECT_EQ(FormatVerdictLine(SamplerVerdictSources(state, 80.0), kSymbols),
              "    verdict: game thread waiting for \"Spawned\" (joined), which could not be sampled (4 "
              "samples over "
              "80 ms)\n");
}

}  // namespace
}  // namespace hw
