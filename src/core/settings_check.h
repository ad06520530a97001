#pragma once
// Mistakes in the settings file, told in the log. What the program reads is not changed: these
// lines only say what a value was read as and what is used instead.
#include <span>
#include <string>
#include <vector>

namespace hw {

struct SettingRule;

// One message (without stamp) per mistake, each beginning "settings file: ": a number key whose
// value is not a whole number, a value raised to its minimum or otherwise changed, a switch that is
// neither 0 nor 1, a key given more than once in its section (the first is read), a key that is not
// one of its section's keys, a section that is not one of ours, a section given again (only the
// first is read). Known sections and keys are those of the rules; a section of free lines ([CVars])
// is the settings plan's to judge, so only its name is checked here.
std::vector<std::string> CheckSettingsFile(const std::u16string& path,
                                           std::span<const SettingRule* const> rules);

}  // namespace hw
