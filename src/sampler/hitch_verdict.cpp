/*
 * Answers in one sentence where a long frame's time went. SamplerVerdictSources gathers pointers
 * to the sampler's state, BuildVerdictInput turns raw addresses into indices into one table of
 * functions, and VerdictText reads the sentence off the counts before FormatVerdictLine makes it a
 * report line. VerdictText follows the waits from the game thread: to the thread it is known to
 * wait for, to the render and RHI threads, then to a driver or other threads. SystemRole supplies
 * the roles, and ClassifyModulePath sorts modules into the kinds, that decide which stack frame
 * counts as a sample's place.
 */
#include "sampler/hitch_verdict.h"

#include <algorithm>
#include <cstdarg>
#include <unordered_map>

#include "core/log.h"
#include "core/log_texts.h"

namespace hw {
namespace {

// Marks a missing function or caller. Index 0 is a real entry of in.functions, so zero could not
// serve.
constexpr uint32_t kNoFunction = UINT32_MAX;

bool IsNamedCode(CodeKind kind) {
    return kind == CodeKind::Main || kind == CodeKind::Named || kind == CodeKind::Driver ||
           kind == CodeKind::Mod;
}

std::string Format(const char* format, ...) HW_PRINTF(1, 2);
std::string Format(const char* format, ...) {
    char piece[kMessageBufferSize];
    std::va_list args;
    va_start(args, format);
    const int n = FormatBoundedV(piece, sizeof piece, format, args);
    va_end(args);
    return n >= 0 ? std::string(piece) : std::string();
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Gives one output character per UTF-16 unit, with ? for each non-ASCII one. ClassifyModulePath
// puts path and folders through it alike, so a prefix match still works when folder names hold
// other letters.
std::string LowerAscii(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c) : '?');
    return out;
}

// Ranks of first appearance break ties, so that equal counts give the same verdict every time.
struct Tally {
    struct Entry {
        uint64_t key;
        int count;
    };
    std::vector<Entry> entries;
    void Add(uint64_t key) {
        for (Entry& e : entries)
            if (e.key == key) {
                ++e.count;
                return;
            }
        entries.push_back({key, 1});
    }
    Entry Top() const {
        // Starts at count 0, so an empty tally returns key 0 with count 0. Callers have to look at
        // the count, since key 0 can be a real entry.
        Entry best{0, 0};
        for (const Entry& e : entries)
            if (e.count > best.count) best = e;
        return best;
    }
};

// Where the time of a busy sample goes: the first frame from the top in a module with a name, or the
// first system call that is a cause of its own (with the first named frame below it, its caller).
// System code, the Unix side and code made at run time are looked through; a stack without any of
// these keeps its top frame.
struct Place {
    uint32_t function = kNoFunction;
    uint32_t caller = kNoFunction;
};

// A call's caller: the first frame below from in a named module other than the mod's own (the mod's
// frame when nothing else is named).
uint32_t FirstNamedFrom(const VerdictInput& in, const VerdictSample& s, std::size_t from) {
    // Remembers the first frame of the mod while the search goes on. From 1, the stack file read,
    // mod, game gives the game's frame; file read, mod alone gives the mod's.
    uint32_t mod = kNoFunction;
    for (std::size_t i = from; i < s.frames.size(); ++i) {
        const CodeKind kind = in.functions[s.frames[i]].kind;
        if (kind == CodeKind::Mod) {
            if (mod == kNoFunction) mod = s.frames[i];
        } else if (IsNamedCode(kind)) {
            return s.frames[i];
        }
    }
    return mod;
}

Place BusyPlace(const VerdictInput& in, const VerdictSample& s) {
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const VerdictFunction& f = in.functions[s.frames[i]];
        // Frames run from the top down, so named code above a system call wins. A system function
        // without a role that the game called counts for the game, while a file read it called
        // counts as the read, with the game as caller.
        if (IsNamedCode(f.kind)) return {s.frames[i], kNoFunction};
        if (f.kind == CodeKind::System && f.role != CodeRole::None)
            return {s.frames[i], FirstNamedFrom(in, s, i + 1)};
    }
    return {s.frames.empty() ? kNoFunction : s.frames[0], kNoFunction};
}

// A system call of one role counts as one place, whichever of its functions the sample stood in.
uint64_t BucketOf(const VerdictInput& in, const Place& p) {
    const VerdictFunction& f = in.functions[p.function];
    // Function indices fit in 32 bits, so setting bit 40 keeps role buckets apart from them.
    // Without the shared bucket, 3 samples in NtOpenFile and 3 in NtCreateFile would lose to 4 in
    // one game function.
    if (f.kind == CodeKind::System && f.role != CodeRole::None)
        return (uint64_t{1} << 40) | static_cast<uint64_t>(f.role);
    return p.function;
}

const char* RoleWords(CodeRole role) {
    switch (role) {
        case CodeRole::Display:
            return "display calls";
        case CodeRole::FileRead:
            return "file reads";
        case CodeRole::FileSystem:
            return "file-system calls";
        case CodeRole::None:
            break;
    }
    return "";
}

std::string ShortName(const VerdictFunction& f) {
    return f.exportName.empty() ? f.name : f.exportName;
}

std::string DescribeNamed(const VerdictFunction& f) {
    if (f.kind == CodeKind::Driver) return f.name + " (graphics driver)";
    return f.name;
}

std::string Ordinal(int n) {
    // 11 to 13 take th in every hundred, so 112 gives 112th while 22 gives 22nd.
    const int tens = n % 100, units = n % 10;
    const char* suffix = (tens >= 11 && tens <= 13) ? "th"
                         : units == 1               ? "st"
                         : units == 2               ? "nd"
                         : units == 3               ? "rd"
                                                    : "th";
    return std::to_string(n) + suffix;
}

std::string Samples(int n) {
    return std::to_string(n) + (n == 1 ? " sample" : " samples");
}

// " over 250 ms" and the thinning note.
std::string Span(const VerdictInput& in) {
    std::string out = Format(" over %.0f ms", in.sampledMs > 0.0 ? in.sampledMs : 0.0);
    if (in.keepEvery > 1) out += ", every " + Ordinal(in.keepEvery) + " sample kept";
    return out;
}

// What one thread did with most of its samples.
struct Activity {
    bool busy = false;
    int count = 0;  // samples of the described place
    int total = 0;
    std::string text;  // "busy in ..." or "waiting in ..."
    bool driverWait = false;
};

Activity DescribeThread(const VerdictInput& in, const VerdictThread& t) {
    Activity a;
    a.total = static_cast<int>(t.samples.size());
    int busy = 0;
    for (const VerdictSample& s : t.samples) busy += s.waiting ? 0 : 1;
    // Half is enough to be busy: 3 of 6 samples make a busy thread, 2 of 5 a waiting one. A thread
    // without samples is not busy.
    a.busy = a.total > 0 && busy * 2 >= a.total;
    if (a.total == 0) return a;

    if (a.busy) {
        // Two passes: the first finds the bucket with the most samples, the second counts which
        // function and which caller stand for it. One pass would not do, as the winning bucket is
        // known only after all samples are seen.
        Tally buckets;
        for (const VerdictSample& s : t.samples)
            if (!s.waiting && !s.frames.empty()) buckets.Add(BucketOf(in, BusyPlace(in, s)));
        const Tally::Entry top = buckets.Top();
        a.count = top.count;
        Tally functions, callers;
        for (const VerdictSample& s : t.samples) {
            if (s.waiting || s.frames.empty()) continue;
            const Place p = BusyPlace(in, s);
            if (BucketOf(in, p) != top.key) continue;
            functions.Add(p.function);
            if (p.caller != kNoFunction) callers.Add(p.caller);
        }
        const VerdictFunction& f = in.functions[static_cast<uint32_t>(functions.Top().key)];
        if (f.kind == CodeKind::System && f.role != CodeRole::None) {
            a.text = std::string("busy in ") + RoleWords(f.role) + " (" + ShortName(f) + ")";
            // callers may be empty, and its Top then has key 0, a real function index; the count
            // tells the two apart.
            if (callers.Top().count > 0)
                a.text +=
                    ", called from " + DescribeNamed(in.functions[static_cast<uint32_t>(callers.Top().key)]);
        } else if (IsNamedCode(f.kind)) {
            a.text = "busy in " + DescribeNamed(f);
        } else {
            a.text = "busy in " + f.name + ", with no caller in a module";
        }
        return a;
    }

    // Waiting: the wait function and its first caller in a module, counted as a pair.
    Tally pairs;
    // Gives each pair of wait function and caller a number, its position here, because Tally takes
    // only single keys.
    std::vector<std::pair<uint32_t, uint32_t>> pairOf;
    for (const VerdictSample& s : t.samples) {
        if (!s.waiting || s.frames.empty()) continue;
        // The top frame is taken as the wait function, and the caller search starts right below
        // it. A wait without a named caller forms a pair too, with kNoFunction in second place.
        const std::pair<uint32_t, uint32_t> p{s.frames[0], FirstNamedFrom(in, s, 1)};
        auto it = std::find(pairOf.begin(), pairOf.end(), p);
        if (it == pairOf.end()) it = pairOf.insert(pairOf.end(), p);
        pairs.Add(static_cast<uint64_t>(it - pairOf.begin()));
    }
    const Tally::Entry top = pairs.Top();
    a.count = top.count;
    const auto [wait, caller] = pairOf[static_cast<std::size_t>(top.key)];
    a.text = "waiting in " + ShortName(in.functions[wait]);
    if (caller != kNoFunction) {
        const VerdictFunction& c = in.functions[caller];
        a.text += ", called from " + c.name;
        if (c.kind == CodeKind::Driver) {
            // VerdictText searches for this exact wording, so a change here must be made there
            // too.
            a.text += " (GPU or driver)";
            a.driverWait = true;
        }
    }
    return a;
}

// Thread names an Unreal engine gives its workers.
bool IsEngineWorkerName(std::string_view name) {
    static constexpr std::string_view kPrefixes[] = {
        "TaskGraphThread",    "Foreground Worker", "Background Worker", "FAsyncLoadingThread",
        "AsyncLoadingThread", "PoolThread",        "LoaderThread"};
    // Comparing prefixes lets numbered names match, such as "PoolThread 3"; letter case must
    // agree.
    for (std::string_view p : kPrefixes)
        if (name.starts_with(p)) return true;
    return false;
}

const VerdictThread* Find(const VerdictInput& in, VerdictThreadRole role) {
    // A thread without samples is passed over, so null means either no such thread or nothing
    // known about it. VerdictText finds waited-for threads in a loop of its own, since having no
    // samples matters there.
    for (const VerdictThread& t : in.threads)
        if (t.role == role && !t.samples.empty()) return &t;
    return nullptr;
}

std::string Counted(const VerdictInput& in, const Activity& a) {
    return Format(" (%d of %d samples", a.count, a.total) + Span(in) + ")";
}

// Every engine thread waits: the wait of the thread furthest down the chain (one whose wait a driver
// made first), with its caller.
std::string NothingBusy(const VerdictInput& in) {
    const VerdictThread* chosen = nullptr;
    Activity chosenActivity;
    for (VerdictThreadRole role : {VerdictThreadRole::Rhi, VerdictThreadRole::Render,
                                   VerdictThreadRole::RhiSubmission, VerdictThreadRole::Game}) {
        const VerdictThread* t = Find(in, role);
        if (!t) continue;
        const Activity a = DescribeThread(in, *t);
        // A busy thread does not belong in a sentence about waits. One can turn up here because
        // VerdictText checks the RHI threads only when the render thread has samples.
        if (a.busy) continue;
        // The first waiting thread in the list's order holds its place unless a later one has a
        // driver wait and it has none. With RHI waiting on an event and Render waiting in a call
        // from the driver, Render is chosen.
        if (!chosen || (a.driverWait && !chosenActivity.driverWait)) {
            chosen = t;
            chosenActivity = a;
        }
    }
    if (!chosen) return "every engine thread waiting, nothing busy";
    std::string text = chosenActivity.text;
    if (text.starts_with("waiting in ")) text = "waits in " + text.substr(11);
    return "every engine thread waiting, nothing busy: " + chosen->name + " " + text + " (" +
           Samples(chosenActivity.total) + Span(in) + ")";
}

}  // namespace

std::string VerdictText(const VerdictInput& in) {
    const VerdictThread* game = Find(in, VerdictThreadRole::Game);
    const int gameSamples = game ? static_cast<int>(game->samples.size()) : 0;
    // Checked before all else. It also covers a missing game thread, so game can be dereferenced
    // below as long as the minimum is at least 1.
    if (gameSamples < kVerdictMinGameSamples)
        return "too few samples to say (" + Samples(gameSamples) + Span(in) + ")";

    const Activity g = DescribeThread(in, *game);
    if (g.busy)
        return "game thread " + g.text + Format(" (%d%% of %d samples", g.count * 100 / g.total, g.total) +
               Span(in) + ")";

    // The first waited-for thread settles the verdict, sampled or not, because a known wait says
    // more than what is inferred from thread roles further down.
    for (const VerdictThread& t : in.threads) {
        if (t.role != VerdictThreadRole::WaitedFor) continue;
        std::string lead = "game thread waiting for \"" + t.name + "\"";
        if (!t.relation.empty()) lead += " (" + t.relation + ")";
        if (t.samples.empty())
            return lead + ", which could not be sampled (" + Samples(gameSamples) + Span(in) + ")";
        const Activity a = DescribeThread(in, t);
        return lead + ", which was " + (a.busy ? "" : "itself ") + a.text + Counted(in, a);
    }

    if (const VerdictThread* render = Find(in, VerdictThreadRole::Render)) {
        const Activity r = DescribeThread(in, *render);
        if (r.busy) return "game thread waiting for the render thread, which was " + r.text + Counted(in, r);
        // A render thread that waited passes the question on to the RHI threads; the first busy
        // one in this order is named. If none is busy, the search goes on below.
        for (VerdictThreadRole role : {VerdictThreadRole::Rhi, VerdictThreadRole::RhiSubmission}) {
            const VerdictThread* rhi = Find(in, role);
            if (!rhi) continue;
            const Activity a = DescribeThread(in, *rhi);
            if (a.busy)
                return "game thread waiting for the render thread, which waited for the " + rhi->name + ", " +
                       a.text + Counted(in, a);
        }
    }

    // A wait that a driver made first is the GPU's, whatever other threads of the process were doing.
    const std::string nothingBusy = NothingBusy(in);
    // The text itself is the signal: DescribeThread's driver mark followed directly by the opening
    // of NothingBusy's sample count. Both wordings must stay in step with this search.
    if (nothingBusy.find(" (GPU or driver) (") != std::string::npos) return nothingBusy;

    // The engine's own workers first: a game thread that waits without naming a thread most often waits
    // for its task graph, loader or pools, while threads of other kinds keep busy through every frame.
    const VerdictThread* busiest = nullptr;
    int busiestBusy = 0;
    // The first round looks at engine workers only, the second at every thread with role Other. An
    // engine worker with 2 busy samples therefore wins over another thread with 30, while one with
    // a single busy sample does not end the search.
    for (bool engineWorkers : {true, false}) {
        for (const VerdictThread& t : in.threads) {
            if (t.role != VerdictThreadRole::Other || (engineWorkers && !IsEngineWorkerName(t.name)))
                continue;
            int busy = 0;
            for (const VerdictSample& s : t.samples) busy += s.waiting ? 0 : 1;
            if (busy > busiestBusy) {
                busiest = &t;
                busiestBusy = busy;
            }
        }
        if (busiestBusy >= 2) break;
    }
    if (busiest && busiestBusy >= 2) {
        Activity a = DescribeThread(in, *busiest);
        if (!a.busy) {
            // Busy in fewer than half of its samples: still the busiest, and said as such.
            VerdictThread busyOnly{busiest->name, busiest->role, {}, {}};
            for (const VerdictSample& s : busiest->samples)
                if (!s.waiting) busyOnly.samples.push_back(s);
            // Describing all samples would give the thread's wait instead. With 6 busy of 20, only
            // the 6 are described, then total goes back to 20, so the text may read 4 of 20
            // samples.
            a = DescribeThread(in, busyOnly);
            a.total = static_cast<int>(busiest->samples.size());
        }
        return "game thread waiting, no engine thread busy; busiest other thread: \"" + busiest->name +
               "\", " + a.text + Counted(in, a);
    }
    return nothingBusy;
}

ModuleKind ClassifyModulePath(std::u16string_view path, std::u16string_view systemFolder,
                              std::u16string_view windowsFolder) {
    const std::string p = LowerAscii(path);
    const std::size_t slash = p.find_last_of("\\/");
    const std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
    static constexpr const char* kDriverFiles[] = {
        "nvwgf2um", "nvd3dum", "nvldumd",   "nvoglv", "nvcuda", "nvapi",   "nvgpucomp", "atiumd", "atidxx",
        "atiadl",   "aticfx",  "amdxc",     "amdxx",  "amdvlk", "amdihk",  "igd10",     "igd12",  "igdumd",
        "igdusc",   "igc64",   "igxelpicd", "ig9icd", "ig7icd", "ig75icd", "ig8icd",    "ig4icd"};
    // Drivers come first because the driver store lies under the system folder, and the test for
    // System below would claim its files.
    if (p.find("\\driverstore\\") != std::string::npos || file.find("driver") != std::string::npos)
        return ModuleKind::Driver;
    for (const char* d : kDriverFiles)
        if (file.starts_with(d)) return ModuleKind::Driver;
    static constexpr const char* kRunTimeFiles[] = {"vcruntime", "msvcp",       "msvcr",
                                                    "ucrtbase",  "api-ms-win-", "concrt",
                                                    "libstdc++", "libgcc_s",    "libwinpthread"};
    // Tested by file name alone, so a copy of a C or C++ run-time library next to the game counts
    // as system code and its time goes to the code that called it.
    for (const char* r : kRunTimeFiles)
        if (file.starts_with(r)) return ModuleKind::System;
    auto under = [&](std::string folder) {
        while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
        // The separator after the folder has to be there, so that c:\windows\system32x\a.dll is
        // not taken to lie under c:\windows\system32. An empty folder holds nothing.
        return !folder.empty() && p.size() > folder.size() && p.starts_with(folder) &&
               p[folder.size()] == '\\';
    };
    if (under(LowerAscii(systemFolder))) return ModuleKind::System;
    // The emptiness test comes before the join, since an empty folder would become \winsxs, which
    // is no longer empty.
    if (!windowsFolder.empty() && under(LowerAscii(windowsFolder) + "\\winsxs")) return ModuleKind::System;
    return ModuleKind::Named;
}

CodeRole SystemRole(std::string_view moduleLabel, std::string_view exportName) {
    const std::string module = Lower(moduleLabel);
    if (module == "setupapi.dll" || module == "cfgmgr32.dll" || module == "devobj.dll")
        return CodeRole::Display;
    if ((module == "user32.dll" || module == "win32u.dll" || module == "gdi32.dll" ||
         module == "gdi32full.dll") &&
        (exportName.find("Display") != std::string_view::npos ||
         exportName.find("Monitor") != std::string_view::npos))
        return CodeRole::Display;
    static constexpr std::string_view kReads[] = {"NtReadFile",        "ZwReadFile", "NtReadFileScatter",
                                                  "ZwReadFileScatter", "ReadFile",   "ReadFileEx",
                                                  "ReadFileScatter"};
    static constexpr std::string_view kFileSystem[] = {"NtCreateFile",
                                                       "ZwCreateFile",
                                                       "NtOpenFile",
                                                       "ZwOpenFile",
                                                       "CreateFileW",
                                                       "CreateFileA",
                                                       "CreateFile2",
                                                       "NtQueryDirectoryFile",
                                                       "ZwQueryDirectoryFile",
                                                       "NtQueryDirectoryFileEx",
                                                       "NtQueryAttributesFile",
                                                       "NtQueryFullAttributesFile",
                                                       "NtWriteFile",
                                                       "ZwWriteFile",
                                                       "WriteFile",
                                                       "NtFlushBuffersFile",
                                                       "FlushFileBuffers",
                                                       "FindFirstFileW",
                                                       "FindFirstFileExW",
                                                       "FindNextFileW",
                                                       "GetFileAttributesW",
                                                       "GetFileAttributesExW"};
    // From here on the module is not looked at, and the whole export name must match. A function
    // without an export name gets no role.
    for (std::string_view r : kReads)
        if (exportName == r) return CodeRole::FileRead;
    for (std::string_view f : kFileSystem)
        if (exportName == f) return CodeRole::FileSystem;
    return CodeRole::None;
}

VerdictInput BuildVerdictInput(const VerdictSources& sources, const SymbolSource& symbols) {
    VerdictInput in;
    in.sampledMs = sources.sampledMs;
    in.keepEvery = sources.keepEvery;
    // Addresses repeat across samples far more than functions do: a direct-mapped memo of the
    // latest address in each slot spares the function look-up and the map for most of them.
    struct Memo {
        uint64_t address = 0;
        uint32_t index = 0;
    };
    constexpr int kMemoBits = 12;
    std::vector<Memo> memo(std::size_t{1} << kMemoBits);
    std::unordered_map<uint64_t, uint32_t> byKey;
    byKey.reserve(1024);
    auto indexOf = [&](uint64_t address) -> uint32_t {
        Memo& m = memo[static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> (64 - kMemoBits))];
        // Free slots hold address 0, so address 0 must not count as a hit.
        if (m.address == address && address != 0) return m.index;
        const uint64_t key = FunctionKey(symbols, address);
        // The index offered is the table's current size, which is right only because a new key
        // adds exactly one function right after; in.functions must not grow anywhere else.
        auto [it, added] = byKey.try_emplace(key, static_cast<uint32_t>(in.functions.size()));
        if (added) {
            // Resolves the key, not the address, so the name does not depend on which sample met
            // the function first.
            const ResolvedSymbol r = ResolveSymbol(symbols, key);
            VerdictFunction& f = in.functions.emplace_back();
            f.name = FormatSymbol(r, key);
            f.exportName = r.exportName;
            if (r.where == ResolvedSymbol::Where::Unix) {
                f.kind = CodeKind::Unix;
            } else if (r.where == ResolvedSymbol::Where::Module) {
                switch (r.kind) {
                    case ModuleKind::Main:
                        f.kind = CodeKind::Main;
                        break;
                    case ModuleKind::Named:
                        f.kind = CodeKind::Named;
                        break;
                    case ModuleKind::Driver:
                        f.kind = CodeKind::Driver;
                        break;
                    case ModuleKind::Mod:
                        f.kind = CodeKind::Mod;
                        break;
                    case ModuleKind::System:
                        f.kind = CodeKind::System;
                        // Only system code gets a role, since BusyPlace and BucketOf test for one
                        // on System functions alone.
                        f.role = SystemRole(r.label, r.exportName);
                        break;
                }
            }
        }
        m = {address, it->second};
        return it->second;
    };
    static const std::vector<WaitRange> kNoRanges;
    const std::vector<WaitRange>& ranges = sources.waitRanges ? *sources.waitRanges : kNoRanges;
    auto addSamples = [&](VerdictThread& t, const auto* samples, int count) {
        t.samples.reserve(t.samples.size() + static_cast<std::size_t>(std::max(count, 0)));
        for (int i = 0; i < count; ++i) {
            const auto& s = samples[i];
            // Empty stacks are dropped, so VerdictText's totals can be lower than a thread's
            // sampleCount, which the lists in the report divide by.
            if (s.depth <= 0) continue;
            VerdictSample& v = t.samples.emplace_back();
            v.waiting = IsWaitingSample(s, ranges);
            const int depth = std::min<int>(s.depth, static_cast<int>(s.addresses.size()));
            v.frames.reserve(static_cast<std::size_t>(depth));
            for (int k = 0; k < depth; ++k)
                v.frames.push_back(indexOf(s.addresses[static_cast<std::size_t>(k)]));
        }
    };
    // Must follow the order of the tracked array, as the loop below pairs them by index.
    static constexpr VerdictThreadRole kRoles[kTrackedThreadCount] = {
        VerdictThreadRole::Game, VerdictThreadRole::Render, VerdictThreadRole::Rhi,
        VerdictThreadRole::RhiSubmission};
    auto add = [&](const TrackedThread& t, VerdictThreadRole role, std::string name, const char* relation) {
        VerdictThread& v = in.threads.emplace_back();
        v.name = std::move(name);
        v.role = role;
        v.relation = relation ? relation : "";
        addSamples(v, t.samples.data(), std::min<int>(t.sampleCount, static_cast<int>(t.samples.size())));
    };
    for (int i = 0; sources.tracked && i < kTrackedThreadCount; ++i) {
        // An engine thread the game thread waited for is named as such (the game thread never is).
        if (i != kGameThread && i == sources.waitedForTracked)
            add(sources.tracked[i], VerdictThreadRole::WaitedFor, sources.waitedForName,
                sources.waitedForRelation);
        else
            add(sources.tracked[i], kRoles[i], sources.tracked[i].label, nullptr);
    }
    // Added even when it has no samples, which lets VerdictText say that the thread could not be
    // sampled.
    if (sources.waitedFor)
        add(*sources.waitedFor, VerdictThreadRole::WaitedFor, sources.waitedForName,
            sources.waitedForRelation);
    if (sources.others)
        for (const OtherThread& t : *sources.others) {
            // A thread with its own waited-for entry would otherwise show up a second time as
            // Other. Id 0 is not compared, so threads with that id stay in.
            if (t.sampleCount <= 0 ||
                (sources.waitedFor && t.threadId != 0 && t.threadId == sources.waitedFor->threadId))
                continue;
            VerdictThread& v = in.threads.emplace_back();
            v.name = t.name;
            v.role = VerdictThreadRole::Other;
            addSamples(v, t.samples.data(), std::min<int>(t.sampleCount, static_cast<int>(t.samples.size())));
        }
    return in;
}

VerdictSources SamplerVerdictSources(const SamplerState& state, double sampledMs) {
    // The result points into state, so state must outlive it and stay unchanged until
    // BuildVerdictInput has run.
    VerdictSources sources;
    sources.tracked = state.tracked;
    sources.others = &state.otherThreads;
    sources.waitRanges = &state.waitRanges;
    sources.sampledMs = sampledMs;
    sources.keepEvery = std::max(1, state.tracked[kGameThread].sampleStride);
    if (state.waited.threadId != 0) {
        // Not an engine thread: its own record, empty where it could not be given room.
        if (state.waited.trackedIndex < 0) sources.waitedFor = &state.waited.record;
        // A waited-for engine thread is passed by its index, another one by its record. The loop
        // in BuildVerdictInput gives the engine thread its new role in place, so it is not listed
        // twice.
        sources.waitedForTracked = state.waited.trackedIndex;
        sources.waitedForName = state.waited.name;
        // Identified from the game thread's wait on that thread's own handle: it joined the thread.
        sources.waitedForRelation = state.waited.fromWait ? "joined" : "";
    }
    return sources;
}

std::string FormatVerdictLine(const VerdictSources& sources, const SymbolSource& symbols) {
    // Bytes from 0x80 up survive the loop below, since the cast keeps them from counting as
    // negative and thus below 0x20; UTF-8 names stay whole.
    std::string text = VerdictText(BuildVerdictInput(sources, symbols));
    // Thread and module names are outside text: the verdict stays one line.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return std::string(texts::kVerdict) + text + "\n";
}

}  // namespace hw
