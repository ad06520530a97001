// Stand-in for Windows' private-profile reading (GetPrivateProfileIntW / StringW / SectionW), so
// that the native build reads a settings file exactly as the game process does. Every rule below
// was observed on Wine 8 and is held by the differential test (tests/e2e/ini_e2e.cpp), including
// the odd ones, which are marked as such.
#include <array>
#include <cstdint>
#include <filesystem>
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
    bool hasValue = false;  // the line had an '='
};

struct Section {
    std::u16string name;
    std::vector<Entry> entries;
};

// --- Decoding -------------------------------------------------------------------------------

constexpr char16_t kReplacement = 0xFFFD;

// A file without a byte-order mark is read in the ANSI code page; this is Windows-1252, the code
// page of Western systems and of Wine in an English or C locale. Its bytes 0x80-0x9F; the bytes
// it leaves undefined map to the control character of the same number.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u16string DecodeCp1252(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (char b : bytes) {
        auto u = static_cast<unsigned char>(b);
        out.push_back(u >= 0x80 && u < 0xA0 ? kCp1252High[u - 0x80] : char16_t(u));
    }
    return out;
}

bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// UTF-8 with Windows' replacement rules: one U+FFFD for a stray byte, for an unfinished sequence,
// and for a lead byte together with a second byte outside its range (overlong forms, surrogates,
// values above U+10FFFF). Overlong forms never decode to a character.
std::u16string DecodeUtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i++]);
        if (lead < 0x80) {
            out.push_back(lead);
            continue;
        }
        int length;
        char32_t c;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, c = lead & 0x07;
        } else {
            out.push_back(kReplacement);
            continue;
        }
        bool valid = true;
        for (int k = 1; k < length && valid; ++k) {
            if (i >= bytes.size() || !IsContinuation(static_cast<unsigned char>(bytes[i]))) {
                valid = false;  // the byte that broke the sequence is read again on its own
                break;
            }
            const auto b = static_cast<unsigned char>(bytes[i++]);
            c = (c << 6) | (b & 0x3F);
            if (k == 1)  // the second byte is consumed with the lead even when out of range
                valid = !((lead == 0xE0 && b < 0xA0) || (lead == 0xED && b > 0x9F) ||
                          (lead == 0xF0 && b < 0x90) || (lead == 0xF4 && b > 0x8F));
        }
        if (!valid) {
            out.push_back(kReplacement);
        } else if (c >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

// UTF-16 code units as they are (unpaired surrogates included); an odd last byte is dropped.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
    }
    return out;
}

std::u16string DecodeFile(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) return DecodeUtf16(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) return DecodeUtf16(bytes.substr(2), true);
    if (bytes.starts_with("\xEF\xBB\xBF")) return DecodeUtf8(bytes.substr(3));
    return DecodeCp1252(bytes);  // also UTF-8 without a mark, and UTF-16 without one
}

// --- Parsing --------------------------------------------------------------------------------

// The blanks trimmed from lines, names and values: ASCII white space only (not U+00A0 and the
// like, which are kept as part of a name or value).
bool IsBlank(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Names match with ASCII letters folded only: "É" and "é" are different names.
char16_t FoldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

void ParseLine(std::u16string_view raw, std::vector<Section>& sections) {
    const std::u16string_view line = Trim(raw.substr(0, raw.find(u'\0')));  // a NUL ends the line
    if (line.empty()) return;
    // A header runs from '[' to the last ']' on the line; what follows it is ignored. A '[' line
    // without ']' is an ordinary line of the current section.
    const std::size_t close = line.rfind(u']');
    if (line.front() == u'[' && close != std::u16string_view::npos) {
        sections.push_back(Section{std::u16string(Trim(line.substr(1, close - 1))), {}});
        return;
    }
    // Comment lines (';') are kept as entries: a lookup of ";name" finds them, only the section
    // listing leaves them out. '#' starts no comment.
    Entry e;
    const std::size_t eq = line.find(u'=');
    e.key = Trim(line.substr(0, eq));
    if (eq != std::u16string_view::npos) {
        e.value = Trim(line.substr(eq + 1));
        e.hasValue = true;
    }
    sections.back().entries.push_back(std::move(e));
}

// The file's sections in file order, or none when it cannot be read. Lines before the first
// header belong to an unnamed section that always comes first, so a later "[]" is never found.
std::vector<Section> Load(const std::u16string& path) {
    const std::string posixPath = ToPosixPath(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(posixPath, ec)) return {};
    std::ifstream in(posixPath, std::ios::binary);
    if (!in) return {};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::u16string text = DecodeFile(bytes);

    std::vector<Section> sections(1);
    std::size_t pos = 0;
    while (pos < text.size()) {  // CR, LF and CRLF all end a line
        std::size_t end = text.find_first_of(u"\r\n", pos);
        if (end == std::u16string::npos) end = text.size();
        ParseLine(std::u16string_view(text).substr(pos, end - pos), sections);
        pos = end + 1;
    }
    return sections;
}

// The first section of that name; later sections of the same name are never read.
const Section* FindSection(const std::vector<Section>& sections, std::u16string_view name) {
    for (const Section& s : sections)
        if (EqualNoCase(s.name, name)) return &s;
    return nullptr;
}

// The first entry of that name, even when a later one has a value and it has none.
const Entry* FindEntry(const std::vector<Section>& sections, const char16_t* section, const char16_t* key) {
    // Lookups trim the names they are given (the section listing does not).
    const Section* s = FindSection(sections, Trim(section ? section : u""));
    if (!s) return nullptr;
    const std::u16string_view k = Trim(key ? key : u"");
    for (const Entry& e : s->entries)
        if (EqualNoCase(e.key, k)) return &e;
    return nullptr;
}

// A value (or default) as copied into a buffer of bufferChars characters. A value in matching
// quotes (" or ') loses them, but the cut applies to the text after the opening quote, and once
// the buffer reaches that text's end (the closing quote) its last copied character is dropped: a
// buffer exactly one character short of the quoted text loses a character of the value itself.
std::u16string CopyValue(std::u16string_view value, std::size_t bufferChars) {
    if (bufferChars == 0) return {};
    const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                        value.back() == value.front();
    if (quoted) value.remove_prefix(1);
    std::u16string out(value.substr(0, bufferChars - 1));
    if (quoted && bufferChars >= value.size() && !out.empty()) out.pop_back();
    return out;
}

// The default loses its trailing blanks (spaces only), but never its first character.
std::u16string_view TrimDefault(const char16_t* defaultValue) {
    std::u16string_view d = defaultValue ? defaultValue : u"";
    while (d.size() > 1 && d.back() == u' ') d.remove_suffix(1);
    return d;
}

// Windows reads the value for an integer through a buffer of this many characters, so that only
// its first 29 characters count.
constexpr std::size_t kIntBufferChars = 30;

// The number as Windows reads it: leading characters up to and including the blank (controls
// too) skipped; one sign; an optional lower-case prefix 0x (hex), 0o (octal) or 0b (binary),
// else decimal; then digits up to the first that does not belong. Overflow wraps modulo 2^32.
int ParseInt(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] <= u' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    unsigned base = 10;
    if (i + 1 < s.size() && s[i] == u'0') {
        const char16_t p = s[i + 1];
        base = p == u'x' ? 16 : p == u'o' ? 8 : p == u'b' ? 2 : 10;
        if (base != 10) i += 2;
    }
    std::uint32_t total = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i];
        unsigned digit = (c >= u'0' && c <= u'9')   ? c - u'0'
                         : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                         : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                                    : 99;
        if (digit >= base) break;
        total = total * base + digit;
    }
    return static_cast<int>(negative ? 0u - total : total);
}

}  // namespace

int IniReadInt(const char16_t* section, const char16_t* key, int defaultValue, const std::u16string& path) {
    const std::vector<Section> sections = Load(path);
    const Entry* e = FindEntry(sections, section, key);
    if (!e || !e->hasValue) return defaultValue;
    const std::u16string text = CopyValue(e->value, kIntBufferChars);
    return text.empty() ? defaultValue : ParseInt(text);  // an empty value gives the default
}

std::u16string IniReadString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                             const std::u16string& path, std::size_t bufferChars) {
    const std::vector<Section> sections = Load(path);
    const Entry* e = FindEntry(sections, section, key);
    // A key written without '=' counts as absent.
    return (e && e->hasValue) ? CopyValue(e->value, bufferChars)
                              : CopyValue(TrimDefault(defaultValue), bufferChars);
}

std::u16string IniReadSection(const char16_t* section, const std::u16string& path, std::size_t bufferChars) {
    const std::vector<Section> sections = Load(path);
    const Section* s = FindSection(sections, section ? section : u"");  // not trimmed here
    if (!s || bufferChars == 0) return {};
    // Lines as name=value (value with its quotes), or the bare name of a line without '=';
    // comment lines are left out.
    std::u16string out;
    for (const Entry& e : s->entries) {
        if (e.key.starts_with(u';')) continue;
        out += e.key;
        if (e.hasValue) out += u'=' + e.value;
        out += u'\0';
    }
    // The list and its closing empty string must fit with a character to spare; otherwise
    // Windows writes and reports bufferChars - 2 characters. For a buffer of one character it
    // reports more than the buffer holds, and the reader keeps the whole buffer: one NUL.
    if (out.size() + 2 <= bufferChars) return out;
    if (bufferChars == 1) return std::u16string(1, u'\0');
    out.resize(bufferChars - 2);
    return out;
}

std::vector<std::u16string> IniReadSectionNames(const std::u16string& path, std::size_t bufferChars) {
    std::vector<std::u16string> names;
    std::size_t used = 1;  // the closing NUL
    for (const Section& s : Load(path)) {
        if (s.name.empty()) continue;  // the lines before the first header
        if (used + s.name.size() + 1 > bufferChars) break;
        used += s.name.size() + 1;
        names.push_back(s.name);
    }
    return names;
}

}  // namespace hw::platform
