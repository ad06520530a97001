// Stand-in for Windows' private-profile reading, so that the native build reads settings files the
// way the game process does.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/ini.h"
#include "platform/text.h"

namespace hw::platform {
namespace {

struct Entry {
    std::u16string key;
    std::u16string value;
    bool hasValue = false;
};

struct Section {
    std::u16string name;
    std::vector<Entry> entries;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string Trim(std::u16string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return std::u16string(s.substr(b, e - b));
}

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return Lower(x) == Lower(y);
           });
}

std::u16string Decode(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string out;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            out.push_back(char16_t(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        return out;
    }
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
        std::u16string out;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            out.push_back(char16_t((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1])));
        return out;
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return Utf8ToUtf16(std::string_view(bytes).substr(3));
    return Utf8ToUtf16(bytes);
}

std::vector<Section> Load(const std::u16string& path) {
    std::ifstream in(ToPosixPath(path), std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text = Decode(bytes);

    std::vector<Section> sections;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of(u"\r\n", pos);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = Trim(std::u16string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;
        if (line[0] == u'[') {
            std::size_t close = line.rfind(u']');
            std::u16string name = Trim(std::u16string_view(line).substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
            sections.push_back(Section{name, {}});
            continue;
        }
        if (sections.empty()) continue;
        Entry entry;
        std::size_t eq = line.find(u'=');
        if (eq == std::u16string::npos) {
            entry.key = line;
        } else {
            entry.key = Trim(std::u16string_view(line).substr(0, eq));
            entry.value = Trim(std::u16string_view(line).substr(eq + 1));
            entry.hasValue = true;
        }
        sections.back().entries.push_back(std::move(entry));
    }
    return sections;
}

const Section* FindSection(const std::vector<Section>& sections, std::u16string_view name) {
    for (const Section& s : sections)
        if (EqualNoCase(s.name, name)) return &s;
    return nullptr;
}

const Entry* FindKey(const std::vector<Section>& sections, std::u16string_view section, std::u16string_view key) {
    const Section* s = FindSection(sections, section);
    if (!s) return nullptr;
    for (const Entry& e : s->entries)
        if (e.hasValue && EqualNoCase(e.key, key)) return &e;
    return nullptr;
}

}  // namespace

int IniReadInt(const char16_t* section, const char16_t* key, int defaultValue, const std::u16string& path) {
    std::vector<Section> sections = Load(path);
    const Entry* e = FindKey(sections, section, key);
    if (!e || e->value.empty()) return defaultValue;
    std::size_t i = 0;
    bool negative = false;
    if (e->value[i] == u'+' || e->value[i] == u'-') negative = e->value[i++] == u'-';
    uint32_t total = 0;
    for (; i < e->value.size() && e->value[i] >= u'0' && e->value[i] <= u'9'; ++i) total = total * 10 + (e->value[i] - u'0');
    return static_cast<int>(negative ? 0u - total : total);
}

std::u16string IniReadString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                             const std::u16string& path, std::size_t bufferChars) {
    if (bufferChars == 0) return {};
    std::vector<Section> sections = Load(path);
    const Entry* e = FindKey(sections, section, key);
    std::u16string value = e ? e->value : std::u16string(defaultValue ? defaultValue : u"");
    if (value.size() > bufferChars - 1) value.resize(bufferChars - 1);
    return value;
}

std::u16string IniReadSection(const char16_t* section, const std::u16string& path, std::size_t bufferChars) {
    std::vector<Section> sections = Load(path);
    const Section* s = FindSection(sections, section);
    std::u16string out;
    if (!s || bufferChars < 2) return out;
    for (const Entry& e : s->entries) {
        std::u16string line = e.hasValue ? e.key + u"=" + e.value : e.key;
        if (out.size() + line.size() + 1 > bufferChars - 1) {
            out.append(line.substr(0, bufferChars - 2 - out.size()));
            out.push_back(u'\0');
            break;
        }
        out += line;
        out.push_back(u'\0');
    }
    return out;
}

}  // namespace hw::platform
