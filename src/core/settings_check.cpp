/*
 * Compares the settings file with the rules and returns one text for each mistake it finds.
 * CheckSettingsFile groups the rules by section, walks the sections in the order the file gives
 * them, and passes each known one with checkable keys to CheckSection, which judges the key names
 * and leaves the values to CheckValue. Values are read through the same ReadSettingInt that
 * decides whether the fixes are on, so a message can tell what the text was read as. Nothing is
 * written to the file or to the configuration.
 */
#include "core/settings_check.h"

#include <cstdint>
#include <span>
#include <string_view>

#include "core/config.h"
#include "core/log.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace hw {
namespace {

// One section of the file as the rules give it: its name as the rules spell it and its keys.
struct SectionRules {
    const char16_t* name;
    // Borrowed from the caller's span: the rules must outlive the sections.
    std::vector<const SettingRule*> keys;
    bool checkKeys;  // false for a section of free lines
};

// Sections come out in the order in which the rules first name them. The comparison here is exact,
// so rules of one section must spell its name alike; only names from the file are matched without
// regard to case.
std::vector<SectionRules> SectionsOf(std::span<const SettingRule* const> rules) {
    std::vector<SectionRules> sections;
    for (const SettingRule* rule : rules) {
        SectionRules* section = nullptr;
        for (SectionRules& s : sections)
            if (std::u16string_view(s.name) == rule->section) section = &s;
        // emplace_back may move the earlier elements, so the pointer is good for this round only
        // and is looked up afresh for the next rule.
        if (!section) section = &sections.emplace_back(SectionRules{rule->section, {}, true});
        // A single Lines rule turns key checking off for its whole section, even if other rules
        // add keys to it.
        if (rule->kind == SettingKind::Lines)
            section->checkKeys = false;
        else
            section->keys.push_back(rule);
    }
    return sections;
}

constexpr std::size_t kSectionChars = 32768;
constexpr std::size_t kValueChars = 256;
constexpr std::size_t kShownNameBytes = 96;
constexpr std::size_t kShownValueBytes = 160;

// Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97); other letters have to match exactly.
bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// The result is a view into the caller's text, so that text must stay alive as long as the result
// is used.
std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
    return s;
}

// The value as a whole number (an optional sign, then decimal digits only), or false.
bool WholeNumber(std::u16string_view text, int64_t* out) {
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    // Eighteen digits are at most 999,999,999,999,999,999, which fits in int64_t, so the loop
    // below cannot overflow. A lone sign is empty by now and fails as well. On failure *out is
    // left untouched.
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + (c - u'0');
    }
    *out = negative ? -v : v;
    return true;
}

// The message about one number or switch key, empty when its value is fine. `note` ends it.
std::string CheckValue(const SettingRule& rule, const std::u16string& path, const char* note) {
    // The value is read twice: as text, to see what was typed, and as a number, to see what the
    // reader made of it. The messages come from comparing the two.
    const std::u16string value = platform::IniReadString(rule.section, rule.key, u"", path, kValueChars);
    const int read = ReadSettingInt(rule, path);
    int64_t whole = 0;
    const bool isWhole = WholeNumber(value, &whole);

    char problem[256] = "";
    if (!isWhole) {
        FormatBounded(problem, sizeof problem, "is not a whole number and reads as %d", read);
    } else if (whole != read) {  // beyond the reader's range
        // whole has 64 bits, so a typed 5000000000 is held exactly and differs from any 32-bit int
        // the reader could return.
        FormatBounded(problem, sizeof problem, "is out of range and reads as %d", read);
    }

    int used = read;
    char change[128] = "";
    if (rule.kind == SettingKind::Switch) {
        // Any value but 0 reads as on; told, since 2 or -1 in an on/off switch is more likely a slip.
        if (read != 0 && read != 1) FormatBounded(change, sizeof change, "not 0 or 1");
    } else if (rule.kind == SettingKind::Number) {
        // The order matters: with zeroMeansOff a negative number becomes 0 (off) and is not raised
        // to the minimum. With a minimum of 5, -3 gives 0, 0 stays 0 and 3 gives 5; without
        // zeroMeansOff all three give 5.
        if (rule.zeroMeansOff && read < 0) {
            used = 0;
            FormatBounded(change, sizeof change, "below 0");
        } else if (read < rule.minimum && !(rule.zeroMeansOff && read == 0)) {
            used = rule.minimum;
            FormatBounded(change, sizeof change, "below the minimum of %d", rule.minimum);
        }
    }
    if (problem[0] == '\0' && change[0] == '\0') return {};

    char outcome[64];
    if (rule.kind == SettingKind::Switch)
        FormatBounded(outcome, sizeof outcome, "using %d (%s)", used, used != 0 ? "on" : "off");
    else if (rule.zeroMeansOff && used == 0)
        FormatBounded(outcome, sizeof outcome, "using 0 (off)");
    else
        FormatBounded(outcome, sizeof outcome, "using %d", used);

    const std::string shownSection = Utf16ToUtf8(rule.section, kShownNameBytes);
    const std::string shownKey = Utf16ToUtf8(rule.key, kShownNameBytes);
    const std::string shownValue = Utf16ToUtf8(value, kShownValueBytes);
    char line[kMessageBufferSize];
    // The reading problem and the change are joined into one sentence. With a minimum of 5, the
    // value "3" gives: "3" is below the minimum of 5: using 5. A text that reads as 0 gives,
    // without zeroMeansOff: is not a whole number and reads as 0, below the minimum of 5: using 5.
    FormatBounded(line, sizeof line, "settings file: [%s] %s = \"%s\" %s%s%s: %s%s", shownSection.c_str(),
                  shownKey.c_str(), shownValue.c_str(), problem[0] ? problem : "is",
                  !problem[0] ? " "
                  : change[0] ? ", "
                              : "",
                  change, outcome, note);
    return line;
}

// Appends the messages for one section. The keys are views into lines, so lines has to stay
// unchanged until the loops are done.
void CheckSection(const SectionRules& rule, const std::u16string& name, const std::u16string& path,
                  bool fixesOn, std::vector<std::string>& messages) {
    const std::u16string lines = platform::IniReadSection(name.c_str(), path, kSectionChars);
    std::vector<std::u16string_view> keys;
    for (std::size_t pos = 0; pos < lines.size();) {
        std::size_t end = lines.find(u'\0', pos);
        // Entries are parted by null characters, and the last may lack one. For "A=1", a null and
        // "B=2", the first entry ends at 3, the next starts at 4 and ends at 7, and pos 8 ends the
        // loop.
        if (end == std::u16string::npos) end = lines.size();
        const std::u16string_view line(lines.data() + pos, end - pos);
        pos = end + 1;
        const std::u16string_view key = Trim(line.substr(0, line.find(u'=')));
        if (key.empty() || key.front() == u';' || key.front() == u'#') continue;
        keys.push_back(key);
    }
    std::vector<std::u16string_view> seen;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::u16string_view key = keys[i];
        bool repeated = false;
        for (std::u16string_view k : seen) repeated = repeated || SameName(k, key);
        if (repeated) continue;  // the reader takes the first; its message is out already
        // Noted before the key is looked up, so an unknown key that is repeated also gets one
        // message only.
        seen.push_back(key);
        int times = 1;
        // Counts from the current key onwards, which is its first occurrence. For a, b, A the
        // first key gets 2, and the third is skipped as already seen.
        for (std::size_t j = i + 1; j < keys.size(); ++j) times += SameName(keys[j], key) ? 1 : 0;
        const SettingRule* known = nullptr;
        for (const SettingRule* k : rule.keys)
            if (SameName(k->key, key)) known = k;
        if (!known) {
            char text[kMessageBufferSize];
            FormatBounded(text, sizeof text, "settings file: [%s] %s is not a key of [%s]: ignored",
                          Utf16ToUtf8(name, kShownNameBytes).c_str(),
                          Utf16ToUtf8(key, kShownNameBytes).c_str(),
                          Utf16ToUtf8(rule.name, kShownNameBytes).c_str());
            messages.emplace_back(text);
            continue;
        }
        if (times > 1) {
            // Windows reads the first; a player who adds a line below the shipped one expects the
            // later to count.
            const std::string first = Utf16ToUtf8(
                platform::IniReadString(rule.name, known->key, u"", path, kValueChars), kShownValueBytes);
            char text[kMessageBufferSize];
            FormatBounded(text, sizeof text,
                          "settings file: [%s] %s is given %d times: the first, \"%s\", is used and the others "
                          "are ignored",
                          Utf16ToUtf8(rule.name, kShownNameBytes).c_str(),
                          Utf16ToUtf8(known->key, kShownNameBytes).c_str(), times, first.c_str());
            messages.emplace_back(text);
        }
        // Any text is accepted, so a Text key is checked for its name and for repeats but not for
        // its value. The other kinds go on to CheckValue, and a repeated key can thus give two
        // messages.
        if (known->kind == SettingKind::Text) continue;
        // A fix switch's value is told all the same, but it must not read as if the fix were applied.
        const char* note =
            !fixesOn && known->fixSwitch ? ", but no fix is applied while [General] Enabled is 0" : "";
        std::string m = CheckValue(*known, path, note);
        if (!m.empty()) messages.push_back(std::move(m));
    }
}

}  // namespace

std::vector<std::string> CheckSettingsFile(const std::u16string& path,
                                           std::span<const SettingRule* const> rules) {
    std::vector<std::string> messages;
    const std::vector<SectionRules> sections = SectionsOf(rules);
    std::vector<const SectionRules*> checked;
    // Settled before the sections are walked, because the note on a fix switch needs it wherever
    // the file places [General]. Without a rule for the enabled flag the fixes count as on.
    bool fixesOn = true;
    for (const SettingRule* r : rules)
        if (r->flag == &ConfigValues::enabled) fixesOn = ReadSettingInt(*r, path) != 0;
    for (const std::u16string& name : platform::IniReadSectionNames(path, kSectionChars)) {
        const SectionRules* rule = nullptr;
        for (const SectionRules& s : sections)
            if (SameName(s.name, name)) rule = &s;
        if (!rule) {
            char text[kMessageBufferSize];
            FormatBounded(text, sizeof text,
                          "settings file: [%s] is not a section of Hitchwarden.ini: ignored",
                          Utf16ToUtf8(name, kShownNameBytes).c_str());
            messages.emplace_back(text);
            continue;
        }
        // Compared by the address of the rule, so two spellings that differ only in case count as
        // the same section. The addresses hold because sections is not changed after it is built.
        bool again = false;  // a repeated section: the reader only ever reads the first
        for (const SectionRules* c : checked) again = again || c == rule;
        if (again) {
            char text[kMessageBufferSize];
            FormatBounded(text, sizeof text,
                          "settings file: [%s] is given again further down: that block is ignored (only the "
                          "first [%s] is read; move its lines up there)",
                          Utf16ToUtf8(name, kShownNameBytes).c_str(),
                          Utf16ToUtf8(rule->name, kShownNameBytes).c_str());
            messages.emplace_back(text);
            continue;
        }
        // Free-line sections are recorded too, so that their repeats are reported even though
        // their keys are not checked.
        checked.push_back(rule);
        if (rule->checkKeys) CheckSection(*rule, name, path, fixesOn, messages);
    }
    return messages;
}

}  // namespace hw
