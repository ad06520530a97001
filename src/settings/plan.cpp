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
#include "settings/settings_schema.h"
#include "settings/settings_state.h"

namespace hw {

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

namespace {

// Where a planned entry came from, for the line that says which of two entries for one variable wins.
struct Origin {
    const SettingRule* fix = nullptr;  // the fix's switch; null for a [CVars] line
    std::u16string_view line;          // the [CVars] line as written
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

void AddFixEntries(Candidates& out, std::span<const SchemaRow> schema, const Configuration& config,
                   int vram) {
    for (const SchemaRow& row : schema) {
        if (row.writeCount == 0 || !config.SwitchOn(row.rule)) continue;
        for (const FixWrite& w : row.Writes()) {
            const int target = w.targetForVram ? w.targetForVram(vram) : w.target;
            if (w.targetForVram && target <= 0) continue;  // too little video memory recorded
            out.Add(w.name, target, false, w.targetForVram != nullptr, w.reason, w.waitForGame,
                    {&row.rule, {}});
        }
    }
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
        const SettingRule* fixKey = nullptr;
        int lines = 0;
        for (std::size_t i : group) {
            if (c.origins[i].fix)
                fix = &c.entries[i], fixKey = c.origins[i].fix;
            else ++lines;
            if (i != winner) dropped[i] = true;
        }
        char count[32] = "";
        if (lines > 1) FormatBounded(count, sizeof count, " in %d lines", lines);
        char also[256] = "";
        if (fix)
            FormatBounded(also, sizeof also, " (also set by [%s] %s, to %s%g)",
                          Utf16ToUtf8(fixKey->section).c_str(), Utf16ToUtf8(fixKey->key).c_str(),
                          fix->raiseOnly ? "at least " : "", fix->target);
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

void BuildSettingsPlan(SettingsState& settings, const Configuration& config,
                       std::span<const SchemaRow> schema) {
    const int vram = ReadGameVramGb();
    Candidates candidates;
    AddFixEntries(candidates, schema, config, vram);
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
