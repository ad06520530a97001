// One [CVars] line: never crashes; a parsed line has a name without blanks or '=' and a finite
// value, and an unparsed one is either skipped silently (blank, comment) or says why. The same
// input split at its line feeds, as a whole [CVars] section beside the default fixes: the plan
// holds one entry per variable whatever the case of its names, each with its last line's value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "core/config.h"
#include "core/log.h"
#include "settings/cvars_line.h"
#include "settings/plan.h"
#include "settings/settings_state.h"

namespace {

std::u16string Fold(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    return s;
}

void CheckSection(const std::u16string& input) {
    hw::Configuration config;
    std::map<std::u16string, double> last;  // folded name -> the last line's value
    std::size_t pos = 0;
    while (pos <= input.size()) {
        std::size_t end = input.find(u'\n', pos);
        if (end == std::u16string::npos) end = input.size();
        const std::u16string line = input.substr(pos, end - pos);
        pos = end + 1;
        if (line.find(u'\0') != std::u16string::npos || line.empty()) continue;  // the reader's lines hold no NUL
        config.cvarsSection += line + u'\0';
        hw::ParsedCVar parsed;
        std::string error;
        if (hw::ParseCVarsLine(line, parsed, error)) last[Fold(parsed.name)] = parsed.value;
    }
    if (config.cvarsSection.size() + 2 >= hw::kCVarsSectionChars) return;  // cut: its last line is left out
    hw::SettingsState settings;
    hw::BuildSettingsPlan(settings, config);
    hw::FlushOutput();  // no log file: the queued lines are dropped
    std::map<std::u16string, int> seen;
    for (const hw::PlannedSetting& s : settings.plan) {
        const std::u16string key = Fold(s.name);
        if (++seen[key] > 1) std::abort();
        auto it = last.find(key);
        if (it != last.end() && (s.reason != "from [CVars]" || !(s.target == it->second))) std::abort();
    }
    for (const auto& [key, value] : last)
        if (!seen.count(key)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Two bytes per UTF-16 code unit, so that any unit (surrogates and NUL included) can appear.
    std::u16string line(size / 2, u'\0');
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);

    hw::ParsedCVar parsed;
    std::string error;
    if (hw::ParseCVarsLine(line, parsed, error)) {
        if (parsed.name.empty() || !std::isfinite(parsed.value)) std::abort();
        for (char16_t c : parsed.name)
            if (c == u'=' || c == u' ' || c == u'\t' || c == u'"') std::abort();
        // Parsing is stable: the same line gives the same result again.
        hw::ParsedCVar again;
        std::string error2;
        if (!hw::ParseCVarsLine(line, again, error2) || again.name != parsed.name ||
            again.isFloat != parsed.isFloat || !(again.value == parsed.value))
            std::abort();
    } else if (error.empty()) {
        // Skipped without a word only when blank or a comment.
        const std::u16string t = hw::TrimWhitespace(line);
        if (!t.empty() && t[0] != u';' && t[0] != u'#') std::abort();
    }
    (void)hw::ParseNumberC(line);
    CheckSection(line);
    return 0;
}
