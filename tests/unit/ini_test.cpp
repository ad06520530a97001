// The POSIX INI reader's own rules (the differential test under Wine holds it to Windows'), and
// the settings rules of ReadConfiguration read through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "platform/ini.h"
#include "settings/settings_schema.h"
#include "test_support.h"

namespace hw {
namespace {

using platform::IniReadInt;
using platform::IniReadSection;
using platform::IniReadString;

// One integer read. No row writes -7 into its file, so an expected -7 means the reader fell back
// to the default, while an expected 0 means it found a value and made zero of it.
struct IntCase {
    const char* what;
    std::string file;  // written as Hitchwarden.ini; "-" for no file
    const char16_t* section;
    const char16_t* key;
    int expected;  // asked with default -7
};

TEST(IniReader, ReadsIntegersAsWindowsDoes) {
    // The first match decides and the search goes no further: with [General] and a later [general]
    // only the first is searched, and a HitchMs without '=' hides the HitchMs=2 below it. Reading
    // stops at the first character that does not fit, so 0X10 ends after its 0. In the row of 28
    // zeros and then 12, the first 29 characters are the zeros and the 1, which gives 1. The
    // result is kept to 32 bits: 4294967295 is all ones, which as a signed int is -1.
    const std::vector<IntCase> cases = {
        {"plain decimal", "[General]\nHitchMs=55\n", u"General", u"HitchMs", 55},
        {"missing file", "-", u"General", u"HitchMs", -7},
        {"missing section", "[Other]\nHitchMs=55\n", u"General", u"HitchMs", -7},
        {"missing key", "[General]\nOther=55\n", u"General", u"HitchMs", -7},
        {"letter case of names", "[gENERAL]\nhitchms=55\n", u"General", u"HitchMs", 55},
        {"blanks around '=' and value", "[General]\n  HitchMs \t=  55  \n", u"General", u"HitchMs", 55},
        {"first of duplicate keys", "[General]\nHitchMs=1\nHitchMs=2\n", u"General", u"HitchMs", 1},
        {"first of duplicate sections", "[General]\nA=1\n[general]\nHitchMs=2\n", u"General", u"HitchMs", -7},
        {"a key without '=' counts as absent, even before a later one", "[General]\nHitchMs\nHitchMs=2\n",
         u"General", u"HitchMs", -7},
        {"word", "[General]\nEnabled=yes\n", u"General", u"Enabled", 0},
        {"leading blank", "[General]\nX= 12\n", u"General", u"X", 12},
        {"plus sign", "[General]\nX=+5\n", u"General", u"X", 5},
        {"minus sign", "[General]\nX=-3\n", u"General", u"X", -3},
        {"hex prefix", "[General]\nX=0x10\n", u"General", u"X", 16},
        {"upper-case prefix is no prefix", "[General]\nX=0X10\n", u"General", u"X", 0},
        {"binary prefix", "[General]\nX=0b101\n", u"General", u"X", 5},
        {"octal prefix", "[General]\nX=0o17\n", u"General", u"X", 15},
        {"leading zero is still decimal", "[General]\nX=012\n", u"General", u"X", 12},
        {"trailing text", "[General]\nX=12abc\n", u"General", u"X", 12},
        {"wraps modulo 2^32", "[General]\nX=4294967296\n", u"General", u"X", 0},
        {"2^32 - 1 reads as -1", "[General]\nX=4294967295\n", u"General", u"X", -1},
        {"empty value gives the default", "[General]\nX=\n", u"General", u"X", -7},
        {"quoted", "[General]\nX=\"12\"\n", u"General", u"X", 12},
        {"only the first 29 characters count", "[General]\nX=" + std::string(28, '0') + "12\n", u"General",
         u"X", 1},
        {"keys before any section", "X=4\n[General]\n", u"", u"X", 4},
        {"header with blanks", "[ General ]\nX=4\n", u"General", u"X", 4},
        {"header without ']' is an ordinary line", "[A]\n[General\nX=4\n", u"A", u"X", 4},
        {"';' line is a comment but still an entry", "[General]\n;X=4\n", u"General", u";X", 4},
        {"lone CR ends a line", "[General]\rA=1\rX=4\r", u"General", u"X", 4},
    };
    for (const IntCase& c : cases) {
        // Made inside the loop, so a file written for one row is not there for the row that
        // expects none.
        test::ScratchDir dir;
        if (c.file != "-") dir.Write("Hitchwarden.ini", c.file);
        EXPECT_EQ(IniReadInt(c.section, c.key, -7, dir.u16("Hitchwarden.ini")), c.expected) << c.what;
    }
}

struct StringCase {
    const char* what;
    std::string value;  // the value of [S] k=, as written; "-" for no key
    const char16_t* defaultValue;
    // Counted in characters with the closing NUL included: a buffer of 5 returns four characters,
    // and a buffer of 1 returns an empty string.
    std::size_t buffer;
    std::u16string expected;
};

TEST(IniReader, ReadsStringsAsWindowsDoes) {
    // Eight characters repeated 625 times make exactly 5000. The cut at 4095 falls after 511
    // repeats and 7 characters, on a comma, so the expected text does not end in a blank that
    // trimming could take away.
    const std::string names5000 = [] {
        std::string s;
        while (s.size() < 5000) s += "r.Name, ";
        return s.substr(0, 5000);
    }();
    // Quotes use up room even though they are dropped: ten digits in quotes are 12 characters as
    // written. A buffer of 11 returns nine digits, although ten and a NUL would fit, and a buffer
    // of 12 returns all ten. Blanks outside the quotes are trimmed and blanks inside them stay.
    // The default goes through the same quote and length rules, but it loses only trailing spaces:
    // " d  " keeps its leading one.
    const std::vector<StringCase> cases = {
        {"trimmed", "  a b  ", u"d", 64, u"a b"},
        {"quotes dropped", "\" a \"", u"d", 64, u" a "},
        {"single quotes dropped", "'a'", u"d", 64, u"a"},
        {"unmatched quote kept", "\"a", u"d", 64, u"\"a"},
        {"cut to buffer - 1", "0123456789", u"d", 5, u"0123"},
        {"buffer of one", "0123456789", u"d", 1, u""},
        {"quoted: one short of the closing quote loses a character", "\"0123456789\"", u"d", 11,
         u"012345678"},
        {"quoted: room for the closing quote", "\"0123456789\"", u"d", 12, u"0123456789"},
        {"a longer WatchCVars value is cut to 4095", names5000, u"", 4096,
         std::u16string(names5000.begin(), names5000.begin() + 4095)},
        {"missing key gives the default", "-", u"dflt", 64, u"dflt"},
        {"default loses trailing spaces", "-", u" d  ", 64, u" d"},
        {"default loses its quotes", "-", u"\"d\"", 64, u"d"},
        {"default cut to the buffer", "-", u"default", 4, u"def"},
        {"'#' is no comment", "1 # not a comment", u"d", 64, u"1 # not a comment"},
    };
    for (const StringCase& c : cases) {
        test::ScratchDir dir;
        // For a missing key the section is still written, with another key in it, so the default
        // is owed to the absent key and not to an absent section.
        dir.Write("a.ini", c.value == "-" ? "[S]\nother=1\n" : "[S]\nk=" + c.value + "\n");
        EXPECT_EQ(IniReadString(u"S", u"k", c.defaultValue, dir.u16("a.ini"), c.buffer), c.expected)
            << c.what;
    }
}

// The expected text has a NUL after each entry, so its length is passed by hand: 13 + 6 + 5 + 10 =
// 34. Without it the literal would end at its first NUL and hold only the r.A entry. The blank
// line gives no entry, and the header [x] ends the listing.
TEST(IniReader, ListsSectionLinesInFileOrder) {
    test::ScratchDir dir;
    dir.Write("a.ini",
              "[General]\nX=1\n[CVars]\n r.A = 1 ; note\n\n;comment\n#hash\nbare\nr.B=\"0.5\"\n[x]\n");
    // Names and values trimmed, quotes kept, ';' lines left out, '#' lines kept.
    EXPECT_EQ(IniReadSection(u"cvars", dir.u16("a.ini"), 0x8000),
              std::u16string(u"r.A=1 ; note\0#hash\0bare\0r.B=\"0.5\"\0", 34));
    // A missing file and a missing section look the same to the caller: both give an empty
    // listing, not an error.
    EXPECT_EQ(IniReadSection(u"CVars", dir.u16("missing.ini"), 0x8000), u"");
    EXPECT_EQ(IniReadSection(u"Absent", dir.u16("a.ini"), 0x8000), u"");
}

// A listing too big for a buffer of n characters is cut to n - 2, even in the middle of an entry.
// For a listing of L characters, each entry's NUL included, n = L + 1 still loses the last NUL,
// and n = L + 2 is the smallest size that returns it whole.
TEST(IniReader, CutsASectionBiggerThanTheBufferToTwoCharactersShort) {
    test::ScratchDir dir;
    std::string file = "[CVars]\n";
    std::u16string listing;
    // The listing must outgrow the 0x8000 (32768) characters of the first buffer. The running
    // number makes each line different, so skipped or repeated text would show.
    for (int i = 0; listing.size() < 40000; ++i) {
        const std::string line = "r.Variable.Number" + std::to_string(i) + "=" + std::to_string(i);
        file += line + "\n";
        listing += std::u16string(line.begin(), line.end()) + u'\0';
    }
    dir.Write("a.ini", file);
    EXPECT_EQ(IniReadSection(u"CVars", dir.u16("a.ini"), 0x8000), listing.substr(0, 0x8000 - 2));
    EXPECT_EQ(IniReadSection(u"CVars", dir.u16("a.ini"), listing.size() + 1),
              listing.substr(0, listing.size() - 1));
    EXPECT_EQ(IniReadSection(u"CVars", dir.u16("a.ini"), listing.size() + 2), listing);
}

TEST(IniReader, DecodesByTheByteOrderMark) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string expected;  // the value of [S] k
    };
    const std::u16string text = u"[S]\r\nk=\u00e9\u20ac\r\n";
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    // The bytes are split by hand so that they do not depend on the host's byte order: U+20AC
    // becomes AC 20 in le and 20 AC in be. The braced list appends both bytes by count, which
    // keeps the zero byte of an ASCII character.
    for (char16_t c : text) {
        le += {char(c & 0xFF), char(c >> 8)};
        be += {char(c >> 8), char(c & 0xFF)};
    }
    // C3 A9 is one letter after the UTF-8 mark but two characters without it, where each byte
    // stands for itself. C0 AF and E0 80 AF are overlong spellings of '/', and their five bytes
    // come out as four replacement characters. In the last row the length 14 carries the text past
    // the NUL into the file, so it is the reader that stops there.
    const std::vector<Case> cases = {
        {"UTF-8 with its mark", "\xEF\xBB\xBF[S]\nk=\xC3\xA9\xE2\x82\xAC\n", u"\u00e9\u20ac"},
        {"no mark: Windows-1252", "[S]\nk=\xC3\xA9\x80\n", u"\u00c3\u00a9\u20ac"},
        {"UTF-16 LE", le, u"\u00e9\u20ac"},
        {"UTF-16 BE", be, u"\u00e9\u20ac"},
        {"overlong UTF-8 never becomes a character", "\xEF\xBB\xBF[S]\nk=\xC0\xAF\xE0\x80\xAF\n",
         u"\ufffd\ufffd\ufffd\ufffd"},
        {"a NUL ends its line", std::string("[S]\nk=a\0b\nj=2\n", 14), u"a"},
    };
    for (const Case& c : cases) {
        test::ScratchDir dir;
        dir.Write("a.ini", c.bytes);
        // The default is empty and no expected value is, so a key lost through wrong decoding
        // fails its case.
        EXPECT_EQ(IniReadString(u"S", u"k", u"", dir.u16("a.ini"), 64), c.expected) << c.what;
    }
}

struct ConfigCase {
    const char* what;
    std::string file;  // "-" for no file
    ConfigValues expected;
};

TEST(ReadConfiguration, AppliesDefaultsLimitsAndTheMasterSwitch) {
    const ConfigValues d;  // enabled, displayModeCache, csv off, sampler off, 40, 20, 30
    // Works on a copy of the defaults, so a row names only what its file changes, and the
    // comparisons below also show that the other fields kept their defaults.
    auto with = [&](auto change) {
        ConfigValues v = d;
        change(v);
        return v;
    };
    // A number below its lower limit is raised to that limit, not replaced by the default:
    // HitchMs=5 gives 10, and zero or negative values are treated alike. Enabled is read as an
    // integer, so "yes" counts as 0, and a 0 there overrides a DisplayModeCache=1 in the same
    // file.
    const std::vector<ConfigCase> cases = {
        {"no file", "-", d},
        {"empty file", "", d},
        {"HitchMs 5 -> 10", "[General]\nHitchMs=5\n", with([](ConfigValues& v) { v.hitchMs = 10; })},
        {"HitchMs 10 -> 10", "[General]\nHitchMs=10\n", with([](ConfigValues& v) { v.hitchMs = 10; })},
        {"HitchMs 11 -> 11", "[General]\nHitchMs=11\n", with([](ConfigValues& v) { v.hitchMs = 11; })},
        {"SampleAfterMs 0 -> 5", "[General]\nSampleAfterMs=0\n",
         with([](ConfigValues& v) { v.sampleAfterMs = 5; })},
        {"SummarySeconds -3 -> 5", "[General]\nSummarySeconds=-3\n",
         with([](ConfigValues& v) { v.summarySeconds = 5; })},
        {"SummarySeconds 3600", "[General]\nSummarySeconds=3600\n",
         with([](ConfigValues& v) { v.summarySeconds = 3600; })},
        {"Enabled 0 forces the mode cache off", "[General]\nEnabled=0\n[Fixes]\nDisplayModeCache=1\n",
         with([](ConfigValues& v) { v.enabled = v.displayModeCache = false; })},
        {"Enabled 2 is on", "[General]\nEnabled=2\n", d},
        {"Enabled yes reads as 0", "[General]\nEnabled=yes\n",
         with([](ConfigValues& v) { v.enabled = v.displayModeCache = false; })},
        {"DisplayModeCache 0", "[Fixes]\nDisplayModeCache=0\n",
         with([](ConfigValues& v) { v.displayModeCache = false; })},
        {"switches on, any case", "[general]\nframetimecsv=1\nHITCHSAMPLER=1\n",
         with([](ConfigValues& v) { v.frameTimeCsv = v.hitchSampler = true; })},
    };
    for (const ConfigCase& c : cases) {
        test::ScratchDir dir;
        if (c.file != "-") dir.Write("Hitchwarden.ini", c.file);
        const ConfigValues config =
            ReadConfiguration(dir.u16("Hitchwarden.ini"), SettingsFileRules()).general;
        // Compared one by one, so a failure names its field. A field added to ConfigValues goes
        // unchecked until it gets a line here.
        EXPECT_EQ(config.enabled, c.expected.enabled) << c.what;
        EXPECT_EQ(config.displayModeCache, c.expected.displayModeCache) << c.what;
        EXPECT_EQ(config.frameTimeCsv, c.expected.frameTimeCsv) << c.what;
        EXPECT_EQ(config.hitchSampler, c.expected.hitchSampler) << c.what;
        EXPECT_EQ(config.hitchMs, c.expected.hitchMs) << c.what;
        EXPECT_EQ(config.sampleAfterMs, c.expected.sampleAfterMs) << c.what;
        EXPECT_EQ(config.summarySeconds, c.expected.summarySeconds) << c.what;
    }
}

}  // namespace
}  // namespace hw
