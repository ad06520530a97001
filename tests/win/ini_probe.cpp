// ini_probe: answers private-profile queries through the Windows build's INI reader (platform/ini.h,
// i.e. GetPrivateProfileIntW / GetPrivateProfileStringW / GetPrivateProfileSectionW), so that a
// native test can compare the answers with those of the POSIX stand-in.
//
//   ini_probe.exe FOLDER QUERIES
//
// FOLDER holds the INI files. QUERIES is a text file with one query a line, fields separated by tabs:
//   int  FILE SECTION KEY DEFAULT            -> IniReadInt
//   str  FILE SECTION KEY DEFAULT BUFCHARS   -> IniReadString
//   sec  FILE SECTION BUFCHARS               -> IniReadSection
//   names FILE (empty) BUFCHARS              -> IniReadSectionNames, each name ended by a NUL
// Text fields are escaped: "\\" for a backslash, "\uXXXX" for any other character.
// For each query one line goes to stdout: its number (from 0), a blank and the answer, an integer
// in decimal or a text in double quotes with every character outside printable ASCII (and '\', '"')
// written as "\uXXXX", NUL as "\0".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/text.h"

namespace {

std::u16string Unescape(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 5 < s.size() && s[i + 1] == 'u') {
            out.push_back(static_cast<char16_t>(std::strtoul(s.substr(i + 2, 4).c_str(), nullptr, 16)));
            i += 5;
        } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
            out.push_back(u'\\');
            ++i;
        } else {
            out.push_back(static_cast<unsigned char>(s[i]));
        }
    }
    return out;
}

std::string Escape(const std::u16string& s) {
    std::string out = "\"";
    for (char16_t c : s) {
        if (c == u'\\' || c == u'"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == 0) {
            out += "\\0";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out + "\"";
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (;;) {
        std::size_t tab = line.find('\t', pos);
        fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos) return fields;
        pos = tab + 1;
    }
}

// One query's answer, or an empty string for a malformed query.
std::string Answer(const std::u16string& folder, const std::vector<std::string>& f) {
    using namespace hw::platform;
    if (f.size() < 4) return {};
    std::u16string path = folder + u"\\" + Unescape(f[1]);
    std::u16string section = Unescape(f[2]);
    if (f[0] == "sec") return Escape(IniReadSection(section.c_str(), path, std::stoul(f[3])));
    if (f[0] == "names") {
        std::u16string joined;
        for (const std::u16string& name : IniReadSectionNames(path, std::stoul(f[3]))) joined += name + u'\0';
        return Escape(joined);
    }
    if (f.size() < 5) return {};
    std::u16string key = Unescape(f[3]);
    if (f[0] == "int") return std::to_string(IniReadInt(section.c_str(), key.c_str(), std::stoi(f[4]), path));
    if (f[0] == "str" && f.size() >= 6) {
        std::u16string def = Unescape(f[4]);
        return Escape(IniReadString(section.c_str(), key.c_str(), def.c_str(), path, std::stoul(f[5])));
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ini_probe FOLDER QUERIES\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ini_probe: cannot read %s\n", argv[2]);
        return 2;
    }
    const std::u16string folder = hw::Utf8ToUtf16(argv[1]);
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string answer = Answer(folder, SplitTabs(line));
        std::printf("%d %s\n", n, answer.empty() ? "?malformed" : answer.c_str());
    }
    std::fflush(stdout);
    return 0;
}
