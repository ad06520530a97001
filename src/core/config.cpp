#include "core/config.h"

#include <algorithm>

#include "platform/ini.h"

namespace hw {

bool Configuration::SwitchOn(const SettingRule& rule) const {
    for (const SwitchValue& s : switches)
        if (s.section == rule.section && s.key == rule.key) return s.on;
    return rule.defaultValue != 0;
}

int ReadSettingInt(const SettingRule& rule, const std::u16string& path) {
    return platform::IniReadInt(rule.section, rule.key, rule.defaultValue, path);
}

namespace {

void ReadOne(const SettingRule& rule, const std::u16string& path, Configuration& config) {
    switch (rule.kind) {
        case SettingKind::Switch: {
            // A fix switch reads as off, unread, while the master switch is off.
            const bool on = (!rule.fixSwitch || config.general.enabled) && ReadSettingInt(rule, path) != 0;
            if (rule.flag)
                config.general.*rule.flag = on;
            else
                config.switches.push_back({rule.section, rule.key, on});
            break;
        }
        case SettingKind::Number: {
            // The limits apply to the signed value read, so zero and negative values become the limit.
            const int read = ReadSettingInt(rule, path);
            config.general.*rule.number = rule.zeroMeansOff && read <= 0 ? 0 : std::max(read, rule.minimum);
            break;
        }
        case SettingKind::Text:
            config.*rule.text = platform::IniReadString(rule.section, rule.key, u"", path, rule.textChars);
            break;
        case SettingKind::Lines:
            config.*rule.text = platform::IniReadSection(rule.section, path, rule.textChars);
            break;
    }
}

}  // namespace

Configuration ReadConfiguration(const std::u16string& path, std::span<const SettingRule* const> rules) {
    Configuration config;
    // The master switch decides how the fix switches read, so they come second.
    for (const SettingRule* rule : rules)
        if (!rule->fixSwitch) ReadOne(*rule, path, config);
    for (const SettingRule* rule : rules)
        if (rule->fixSwitch) ReadOne(*rule, path, config);
    return config;
}

}  // namespace hw
