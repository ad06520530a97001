#include "settings/plan.h"

#include <cmath>
#include <cwctype>

#include "core/config.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "settings/c_number.h"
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
    FixEntry entries[2];
    int count;
};

// The fix switches with fixed targets, in plan order; all integers, none raise-only. The pool
// switches follow apart, their targets coming from the video memory.
const FixSwitch kFixes[] = {
    {&FixSwitches::rayTracingStutterFix,
     {{u"r.RayTracing.NonBlockingPipelineCreation", 1, false, "ray tracing pipeline builds in the background"},
      {u"r.RayTracing.NonBlockingPipelineCreation.AcceptMissSuperset", 1, false,
       "use the current ray tracing pipeline while a new one builds"}},
     2},
    {&FixSwitches::frameGenToggleFix,
     {{u"r.Streamline.DLSSG.RetainResourcesWhenOff", 1, false,
       "keep frame generation resources while the game turns it off"}},
     1},
    {&FixSwitches::reflexAlwaysOn,
     {{u"t.Streamline.Reflex.Enable", 1, true, "NVIDIA Reflex stays on when frame generation is off"},
      {u"t.Streamline.Reflex.Mode", 1, true, "Reflex low latency mode"}},
     2},
    {&FixSwitches::uiGarbageCollectionFix,
     {{u"QVL.JS.GCOnUIClose", 1, false, "incremental instead of full JavaScript GC when a menu closes"},
      {u"QVL.JS.FullGCOnLoadingAxis", 2, false,
       "JavaScript GC only when a loading screen lifts, not when an autosave starts"}},
     2},
};

bool IsTrimmed(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string Lower(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

}  // namespace

std::u16string TrimWhitespace(std::u16string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsTrimmed(text[b])) ++b;
    while (e > b && IsTrimmed(text[e - 1])) --e;
    return std::u16string(text.substr(b, e - b));
}

std::optional<double> ParseNumberC(std::u16string_view text) {
    if (text.empty()) return std::nullopt;
    std::u16string z(text);
    std::size_t consumed = 0;
    double v = platform::StrToDoubleC(z, consumed);
    if (consumed != z.size()) return std::nullopt;
    return v;
}

bool ParseCVarsLine(std::u16string_view line, ParsedCVar& result, std::string& error) {
    error.clear();
    std::u16string t = TrimWhitespace(line);
    if (t.empty() || t[0] == u';' || t[0] == u'#') return false;
    std::size_t eq = t.find(u'=');
    if (eq == std::u16string::npos) {
        error = "no '=' in it";
        return false;
    }
    std::u16string name = TrimWhitespace(std::u16string_view(t).substr(0, eq));
    if (name.empty() || name.find_first_of(u" \t\"") != std::u16string::npos) {
        error = "that is not a setting name";
        return false;
    }
    std::u16string_view rest = std::u16string_view(t).substr(eq + 1);
    rest = rest.substr(0, rest.find_first_of(u";#"));
    std::u16string value = TrimWhitespace(rest);
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
        value = TrimWhitespace(std::u16string_view(value).substr(1, value.size() - 2));

    std::u16string lower = Lower(value);
    if (lower == u"true" || lower == u"on" || lower == u"yes" || lower == u"false" || lower == u"off" ||
        lower == u"no") {
        result.name = name;
        result.value = (lower == u"true" || lower == u"on" || lower == u"yes") ? 1.0 : 0.0;
        result.isFloat = false;
        return true;
    }
    std::optional<double> number = ParseNumberC(value);
    if (!number || !std::isfinite(*number)) {
        error = "the value is not a number or true/false";
        return false;
    }
    result.name = name;
    result.value = *number;
    result.isFloat = value.find(u'.') != std::u16string::npos || std::trunc(*number) != *number;
    return true;
}

void AddPlannedSetting(SettingsState& settings, std::u16string name, double target, bool isFloat, bool raiseOnly, std::string reason,
                       bool waitForGame) {
    PlannedSetting s;
    s.name = std::move(name);
    s.target = target;
    s.isFloat = isFloat;
    s.raiseOnly = raiseOnly;
    s.reason = std::move(reason);
    s.waitForGame = waitForGame;
    settings.plan.push_back(std::move(s));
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

void BuildSettingsPlan(SettingsState& settings, const Configuration& config) {
    const int vram = ReadGameVramGb();
    int planned = 0;

    const FixSwitches& switches = config.fixes;
    for (const FixSwitch& fix : kFixes) {
        if (!(switches.*fix.on)) continue;
        for (int i = 0; i < fix.count; ++i) {
            const FixEntry& e = fix.entries[i];
            AddPlannedSetting(settings, e.name, e.target, false, false, e.reason, e.waitForGame);
            ++planned;
        }
    }
    const PoolTargets pools = PoolTargetsForVram(vram);
    if (switches.streamingPools && pools.streamingPoolSize > 0) {
        AddPlannedSetting(settings, u"r.Streaming.PoolSize", pools.streamingPoolSize, false, true, "texture pool sized to VRAM",
                          false);
        ++planned;
    }
    if (switches.renderTargetPool && pools.renderTargetPoolMin > 0) {
        AddPlannedSetting(settings, u"r.RenderTargetPoolMin", pools.renderTargetPoolMin, false, true,
                          "keep unused render targets", false);
        ++planned;
    }
    if (switches.noGCAfterStreamOut) {
        AddPlannedSetting(settings, u"s.ForceGCAfterLevelStreamedOut", 0, false, false, "no full GC after every streamed-out cell",
                          false);
        ++planned;
    }

    const std::u16string& section = config.cvarsSection;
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
            AddPlannedSetting(settings, parsed.name, parsed.value, parsed.isFloat, false, "from [CVars]", false);
            ++planned;
        } else if (!error.empty()) {
            LogLineF("settings: [CVars] line \"%s\" skipped: %s", Utf16ToUtf8(TrimWhitespace(line)).c_str(),
                     error.c_str());
        }
    }
    LogLineF("settings: VRAM %d GB, %d engine settings planned", vram, planned);
}

}  // namespace hw
