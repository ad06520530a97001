#pragma once
// The verdict: one line under a hitch or freeze report that says in words which engine thread held
// the frame and where, and how sure that is. The rules are a pure function over a plain input (the
// threads, their samples as classified frames), so that they are tested as a table of cases; the
// input is built from the sampler's records and a symbol source.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sampler/hitch_report.h"
#include "sampler/sampler_state.h"

namespace hw {

// What a frame's code is, for looking through it: system code, the Unix side and code made at run
// time are looked through to the first frame in a module with a name, but for the system calls where
// the time truly goes (Role).
enum class CodeKind : uint8_t { RunTime, Unix, System, Main, Named, Driver };

// System calls that are a cause in their own right.
enum class CodeRole : uint8_t { None, Display, FileRead, FileSystem };

struct VerdictFunction {
    CodeKind kind = CodeKind::RunTime;
    CodeRole role = CodeRole::None;
    std::string name;        // as the report prints it
    std::string exportName;  // the export that names it, if any
};

struct VerdictSample {
    bool waiting = false;          // stopped in one of the system's wait functions
    std::vector<uint32_t> frames;  // indexes into VerdictInput::functions, innermost first
};

enum class VerdictThreadRole : uint8_t { Game, Render, Rhi, RhiSubmission, WaitedFor, Other };

struct VerdictThread {
    std::string name;  // "game thread", "render thread", or the thread's own name
    VerdictThreadRole role = VerdictThreadRole::Other;
    std::string relation;  // WaitedFor: how the game thread waited for it ("joined")
    std::vector<VerdictSample> samples;
};

struct VerdictInput {
    std::vector<VerdictFunction> functions;
    std::vector<VerdictThread> threads;
    double sampledMs = 0.0;  // how long the samples were taken for
    int keepEvery = 1;       // thinned: every keepEvery-th sample kept
};

// Below this many game-thread samples the verdict says it cannot tell.
inline constexpr int kVerdictMinGameSamples = 3;

// The verdict's text (without the "verdict: " lead).
std::string VerdictText(const VerdictInput& input);

// The kind of a module from its path, where it is not the game's executable: under the system folder
// (or the Windows component store) it is System, but graphics drivers (the driver store, known driver
// file names, "driver" in the file name) are Driver; the C and C++ run-time libraries are System
// wherever they lie. Case-insensitive; systemFolder without a trailing backslash.
ModuleKind ClassifyModulePath(std::u16string_view path, std::u16string_view systemFolder,
                              std::u16string_view windowsFolder);

// The role of a system function by its module label and export name.
CodeRole SystemRole(std::string_view moduleLabel, std::string_view exportName);

// The records of one report, for the verdict.
struct VerdictSources {
    const TrackedThread* tracked = nullptr;  // kTrackedThreadCount records in TrackedIndex order
    const std::vector<OtherThread>* others = nullptr;
    const std::vector<WaitRange>* waitRanges = nullptr;
    // The thread the game thread waited for, when known: its own record, or the engine thread it is.
    const TrackedThread* waitedFor = nullptr;
    int waitedForTracked = -1;
    std::string waitedForName;
    const char* waitedForRelation = "";
    double sampledMs = 0.0;
    int keepEvery = 1;
};

// The sources of a report from the sampler's state: its tracked threads, other threads, wait ranges,
// the thread the game thread waited for ("joined": it waited on that thread's handle) and the game
// thread's thinning stride.
VerdictSources SamplerVerdictSources(const SamplerState& state, double sampledMs);

// The input of VerdictText from the sampler's records (each function looked up once).
VerdictInput BuildVerdictInput(const VerdictSources& sources, const SymbolSource& symbols);

// "    verdict: <text>\n".
std::string FormatVerdictLine(const VerdictSources& sources, const SymbolSource& symbols);

}  // namespace hw
