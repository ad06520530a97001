#include "settings/plan.h"

#include <unordered_map>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "platform/user_folders.h"
#include "settings/cvars_line.h"
#include "settings/settings_state.h"

namespace hw {

namespace {

struct FixEntry {
    const char16_t* name;
    int target;
    bool waitForGame;
    const char* reason;
};

struct FixSwitch {
    bool FixSwitches::*on;
    const char* key;  // as the settings file names it
    FixEntry entries[2];
    int count;
};

// The fix switches with fixed targets, in plan order; all integers, none raise-only. The pool
// switches follow apart, their targets coming from the video memory.
const FixSwitch kFixes[] = {
    {&FixSwitches::rayTracingStutterFix,
     "[Fixes] RayTracingStutterFix",
     {{u"r.RayTracing.NonBlockingPipelineCreation", 1, false, "ray tracing pipeline builds in the background"},
      {u"r.RayTracing.NonBlockingPipelineCreation.AcceptMissSuperset", 1, false,
       "use the current ray tracing pipeline while a new one builds"}},
     2},
    {&FixSwitches::frameGenToggleFix,
     "[Fixes] FrameGenToggleFix",
     {{u"r.Streamline.DLSSG.RetainResourcesWhenOff", 1, false,
       "keep frame generation resources while the game turns it off"}},
     1},
    {&FixSwitches::reflexAlwaysOn,
     "[Fixes] ReflexAlwaysOn",
     {{u"t.Streamline.Reflex.Enable", 1, true, "NVIDIA Reflex stays on when frame generation is off"},
      {u"t.Streamline.Reflex.Mode", 1, true, "Reflex low latency mode"}},
     2},
    {&FixSwitches::uiGarbageCollectionFix,
     "[Fixes] UIGarbageCollectionFix",
     {{u"QVL.JS.GCOnUIClose", 1, false, "incremental instead of full JavaScript GC when a menu closes"},
      {u"QVL.JS.FullGCOnLoadingAxis", 2, false,
       "JavaScript GC only when a loading screen lifts, not when an autosave starts"}},
     2},
};

}  // namespace

namespace {

PlannedSetting MakePlannedSetting(std::u16string name, double target, bool isFloat, bool raiseOnly,
                                  std::string reason, bool waitForGame) {
    PlannedSetting s;
    s.name = std::move(name);
    s.target = target;
    s.isFloat = isFloat;
    s.raiseOnly = raiseOnly;
    s.reason = std::move(reason);
    s.waitForGame = waitForGame;
    return s;
}

}  // namespace

void AddPlannedSetting(SettingsState& settings, std::u16string name, double target, bool isFloat, bool raiseOnly, std::string reason,
                       bool waitForGame) {
    settings.plan.push_back(
        MakePlannedSetting(std::move(name), target, isFloat, raiseOnly, std::move(reason), waitForGame));
}

std::u16string GameUserSettingsPath(std::u16string_view localAppData) {
    return JoinPath(localAppData, u"ProjectQVL\\Saved\\Config\\Windows\\GameUserSettings.ini");
}

int ReadGameVramGb() {
    std::u16string localAppData;
    // Not set, or too long to read whole: without a folder there is no file to read (a path
    // relative to the game's working folder would be some other file).
    if (!platform::ReadLocalAppData(localAppData)) return 0;
    return platform::IniReadInt(u"QVLQuickVerify", u"VRAMGB", 0, GameUserSettingsPath(localAppData));
}

PoolTargets PoolTargetsForVram(int vramGb) {
    if (vramGb >= 20) return {4096, 1500};
    if (vramGb >= 16) return {3072, 1500};
    if (vramGb >= 14) return {3072, 800};
    if (vramGb >= 10) return {2048, 800};
    return {};
}

namespace {

// Where a planned entry came from, for the line that says which of two entries for one variable wins.
struct Origin {
    const char* fixKey = nullptr;  // "[Fixes] StreamingPools"; null for a [CVars] line
    std::u16string_view line;      // the [CVars] line as written
};

struct Candidates {
    std::vector<PlannedSetting> entries;
    std::vector<Origin> origins;
    void Add(std::u16string name, double target, bool isFloat, bool raiseOnly, std::string reason, bool waitForGame,
             Origin origin) {
        entries.push_back(MakePlannedSetting(std::move(name), target, isFloat, raiseOnly, std::move(reason), waitForGame));
        origins.push_back(origin);
    }
};

void AddFixEntries(Candidates& out, const FixSwitches& switches, int vram) {
    for (const FixSwitch& fix : kFixes) {
        if (!(switches.*fix.on)) continue;
        for (int i = 0; i < fix.count; ++i) {
            const FixEntry& e = fix.entries[i];
            out.Add(e.name, e.target, false, false, e.reason, e.waitForGame, {fix.key, {}});
        }
    }
    const PoolTargets pools = PoolTargetsForVram(vram);
    if (switches.streamingPools && pools.streamingPoolSize > 0)
        out.Add(u"r.Streaming.PoolSize", pools.streamingPoolSize, false, true, "texture pool sized to VRAM", false,
                {"[Fixes] StreamingPools", {}});
    if (switches.renderTargetPool && pools.renderTargetPoolMin > 0)
        out.Add(u"r.RenderTargetPoolMin", pools.renderTargetPoolMin, false, true, "keep unused render targets", false,
                {"[Fixes] RenderTargetPool", {}});
    if (switches.noGCAfterStreamOut)
        out.Add(u"s.ForceGCAfterLevelStreamedOut", 0, false, false, "no full GC after every streamed-out cell", false,
                {"[Experimental] NoGCAfterStreamOut", {}});
}

// The [CVars] lines in file order; a line that cannot be read is logged and skipped.
void AddCVarsLines(Candidates& out, const std::u16string& section) {
    // A section that filled the buffer was cut: its last line may be cut too, and a cut value
    // would plan a wrong number, so that line is not used.
    const bool cut = section.size() + 2 >= kCVarsSectionChars;
    std::size_t pos = 0;
    while (pos < section.size() && section[pos] != u'\0') {
        std::size_t nul = section.find(u'\0', pos);
        const bool last = nul == std::u16string::npos || nul + 1 >= section.size() || section[nul + 1] == u'\0';
        if (nul == std::u16string::npos) nul = section.size();
        std::u16string_view line = std::u16string_view(section).substr(pos, nul - pos);
        pos = nul + 1;
        if (cut && last) {
            LogLineF("settings: [CVars] does not fit in %zu characters; lines from \"%s\" on were not read",
                     kCVarsSectionChars, Utf16ToUtf8(TrimWhitespace(line), 512).c_str());
            break;
        }
        ParsedCVar parsed;
        std::string error;
        if (ParseCVarsLine(line, parsed, error)) {
            out.Add(std::move(parsed.name), parsed.value, parsed.isFloat, false, "from [CVars]", false, {nullptr, line});
        } else if (!error.empty()) {
            LogLineF("settings: [CVars] line \"%s\" skipped: %s", Utf16ToUtf8(TrimWhitespace(line)).c_str(),
                     error.c_str());
        }
    }
}

// The engine finds a console variable whatever the case of its name.
std::u16string FoldName(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

constexpr std::size_t kShownBytes = 400;

// Two entries for one variable would each take the other's write for the game's and fight over it,
// so one entry per variable is kept: the last, which is a [CVars] line over a fix's entry, and the
// later of two [CVars] lines. One line for each variable that had more than one.
void KeepOneEntryPerVariable(Candidates& c) {
    std::unordered_map<std::u16string, std::vector<std::size_t>> byName;
    std::vector<std::u16string> order;  // names in the order first seen
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        std::u16string key = FoldName(c.entries[i].name);
        auto [it, fresh] = byName.try_emplace(key);
        if (fresh) order.push_back(std::move(key));
        it->second.push_back(i);
    }
    std::vector<bool> dropped(c.entries.size(), false);
    for (const std::u16string& key : order) {
        const std::vector<std::size_t>& group = byName[key];
        if (group.size() < 2) continue;
        const std::size_t winner = group.back();
        const PlannedSetting* fix = nullptr;
        const char* fixKey = nullptr;
        int lines = 0;
        for (std::size_t i : group) {
            if (c.origins[i].fixKey) fix = &c.entries[i], fixKey = c.origins[i].fixKey;
            else ++lines;
            if (i != winner) dropped[i] = true;
        }
        char count[32] = "";
        if (lines > 1) FormatBounded(count, sizeof count, " in %d lines", lines);
        char also[256] = "";
        if (fix)
            FormatBounded(also, sizeof also, " (also set by %s, to %s%g)", fixKey, fix->raiseOnly ? "at least " : "",
                          fix->target);
        LogLineF("settings file: [CVars] sets %s%s%s: using the %s, \"%s\"",
                 Utf16ToUtf8(c.entries[winner].name, kShownBytes).c_str(), count, also,
                 lines > 1 ? "last line" : "[CVars] line",
                 Utf16ToUtf8(TrimWhitespace(c.origins[winner].line), kShownBytes).c_str());
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < c.entries.size(); ++i)
        if (!dropped[i]) {
            if (kept != i) c.entries[kept] = std::move(c.entries[i]);
            ++kept;
        }
    c.entries.resize(kept);
}

}  // namespace

void BuildSettingsPlan(SettingsState& settings, const Configuration& config) {
    const int vram = ReadGameVramGb();
    Candidates candidates;
    AddFixEntries(candidates, config.fixes, vram);
    AddCVarsLines(candidates, config.cvarsSection);
    KeepOneEntryPerVariable(candidates);
    for (PlannedSetting& s : candidates.entries) settings.plan.push_back(std::move(s));
    LogLineF("settings: VRAM %d GB, %zu engine settings planned", vram, candidates.entries.size());
}

void CheckCVarsWithFixesOff(const Configuration& config) {
    Candidates candidates;
    AddCVarsLines(candidates, config.cvarsSection);
    KeepOneEntryPerVariable(candidates);
    if (!candidates.entries.empty())
        LogLineF("settings file: [CVars] holds %zu engine settings; none is set while [General] Enabled is 0",
                 candidates.entries.size());
}

}  // namespace hw
