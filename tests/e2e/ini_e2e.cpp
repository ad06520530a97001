// The POSIX INI reader against Windows' own: a table of small INI files, every query answered
// natively by the stand-in and under Wine by GetPrivateProfile*W (tests/win/ini_probe), and the
// answers compared. Differences that are accepted are listed in kKnownDifferences.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/text.h"
#include "scenario.h"

namespace hw::e2e {
namespace {
namespace fs = std::filesystem;

// The kind decides which fields of a Query count and how its answer is written. NativeAnswer and
// QueryLine each switch on it, so a new kind needs a case in both.
enum class Kind { Int, Str, Sec, Names };

// One question put to both sides. A query has no identifier of its own: its index in
// Table::queries is the number under which the probe's answer is looked up, so the order must not
// change between writing the queries and comparing.
struct Query {
    Kind kind;
    // Name inside the run's "files" folder. It need not belong to an IniFile: missing.ini is asked
    // about and never created.
    std::string file;
    std::u16string section;
    std::u16string key;      // Int, Str
    std::u16string text;     // Str: the default
    // No file in the table has -7 as a value, which makes an answer that fell back to this default
    // easy to recognise.
    int intDefault = -7;     // Int
    std::size_t buffer = 0;  // Str, Sec, Names: buffer size in characters
};

struct IniFile {
    std::string name;
    std::string bytes;
    // When set, the bytes are ignored and a directory is created under the name.
    bool folder = false;  // a folder of that name instead of a file
};

// An accepted difference: queries of `kind` on `file` may disagree.
struct KnownDifference {
    // Compared with the whole file name of a query, with no patterns.
    const char* file;
    Kind kind;
    // Printed beside both answers each time the difference is met, so an accepted case stays
    // visible in the log.
    const char* why;
};

const KnownDifference kKnownDifferences[] = {
    {"utf16_odd.ini", Kind::Sec,
     "Wine pairs the odd last byte of a UTF-16 file with an undefined byte past the file's end; "
     "the stand-in drops that byte"},
};

// --- Text helpers ----------------------------------------------------------------------------

std::string Escape(const std::u16string& s) {  // the probe's answer form
    // Goes by UTF-16 units over the full length, embedded NULs included, so a missing or extra NUL
    // shows as a difference. A character outside the basic plane comes out as two escapes, one for
    // each surrogate.
    std::string out = "\"";
    for (char16_t c : s) {
        // The backslash has to be escaped as well, or a text holding a backslash followed by 0
        // would read the same as a NUL.
        if (c == u'\\' || c == u'"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == 0) {
            out += "\\0";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // A unit is at most ffff, so an escape takes six characters and a terminator, seven of
            // these eight bytes.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out + "\"";
}

std::string Field(const std::u16string& s) {  // the probe's query-field form
    std::string out;
    for (char16_t c : s) {
        if (c > 0x20 && c < 0x7F && c != u'\\') {
            out += static_cast<char>(c);
        } else if (c == u' ') {
            out += ' ';
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out;
}

// Section names as one text, each ended by a NUL (the probe answers the same way).
std::u16string JoinNames(const std::vector<std::u16string>& names) {
    std::u16string out;
    // Adding the NUL as a character keeps it in the string's length. The names S and T give four
    // characters, an empty name gives a lone NUL, and no names give an empty text.
    for (const std::u16string& n : names) out += n + u'\0';
    return out;
}

std::string Utf16(const std::u16string& s, bool bigEndian, bool bom = true) {
    // Without a mark the bytes start directly with the first character, which is how the file
    // without a byte-order mark is made.
    std::string out = bom ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char16_t c : s) {
        // U+20AC splits into 20 and AC and is written AC 20 in little-endian order. Units are not
        // checked for pairing, so a lone surrogate can be put into a file on purpose.
        char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

std::string Latin1(const std::u16string& s) {
    std::string out;
    // Keeps the low byte only. The caller must make sure that no unit is above 0xFF, since a
    // larger one would silently turn into another character.
    for (char16_t c : s) out += static_cast<char>(c);
    return out;
}

std::string WithEol(const std::string& text, const std::string& eol) {
    std::string out;
    // Reads from the original text and appends to a new one, so the line feed inside an end such
    // as CR LF is not replaced a second time.
    for (char c : text) out += c == '\n' ? eol : std::string(1, c);
    return out;
}

// --- The table ---------------------------------------------------------------------------------

class Table {
  public:
    // Files and queries are independent lists: a file may be added without the usual questions,
    // and a query may name a file that is not here.
    std::vector<IniFile> files;
    std::vector<Query> queries;

    // The usual questions about a file: every section listed, every key of every section read as
    // a number and as a string.
    void Add(const std::string& name, const std::string& bytes, const std::vector<std::u16string>& sections,
             const std::vector<std::u16string>& keys) {
        // Stores the bytes as given; no line ends or marks are added, so each caller controls the
        // exact content.
        files.push_back({name, bytes});
        Ask(name, sections, keys);
    }
    // Adds 1 + sections * (1 + 2 * keys) queries. For case.ini, with five sections and seven keys,
    // that is 1 + 5 * 15 = 76. It adds no file, so it also serves names that are missing or are
    // folders.
    void Ask(const std::string& name, const std::vector<std::u16string>& sections,
             const std::vector<std::u16string>& keys) {
        queries.push_back({Kind::Names, name, u"", u"", u"", -7, 32768});
        for (const auto& s : sections) {
            Sec(name, s, 32768);
            for (const auto& k : keys) {
                Int(name, s, k, -7);
                // The string default is a text that differs from the numeric one, so a fallback
                // can be told from a stored value in both forms.
                Str(name, s, k, u"dflt", 64);
            }
        }
    }
    // The buffer stays 0, as a number query sends none to either side.
    void Int(const std::string& f, const std::u16string& s, const std::u16string& k, int def) {
        queries.push_back({Kind::Int, f, s, k, u"", def, 0});
    }
    void Str(const std::string& f, const std::u16string& s, const std::u16string& k,
             const std::u16string& def, std::size_t buffer) {
        queries.push_back({Kind::Str, f, s, k, def, 0, buffer});
    }
    void Sec(const std::string& f, const std::u16string& s, std::size_t buffer) {
        queries.push_back({Kind::Sec, f, s, u"", u"", 0, buffer});
    }
};

// "r.Watch.Name00001, r.Watch.Name00002, ..." cut to `width` characters.
std::u16string Names(std::size_t width) {
    std::u16string out;
    // The width is tested before an entry is added, so the text overshoots and is cut afterwards.
    // For 5000, the first entry has 17 characters and the others 19; 264 entries make 5014, and
    // the last 14 characters go.
    for (int i = 1; out.size() < width; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%sr.Watch.Name%05d", i == 1 ? "" : ", ", i);
        out += Utf8ToUtf16(buf);
    }
    return out.substr(0, width);
}

// A text with NULs inside, whole.
template <typename C, std::size_t N>
std::basic_string<C> Whole(const C (&text)[N]) {
    // N counts the literal's own terminator, hence the - 1. Passing the length keeps inner NULs;
    // construction from the pointer alone would stop at the first one.
    return std::basic_string<C>(text, N - 1);
}

// No expected answers are written down here. Each entry only sets up a question, and what Wine
// replies is the expectation, so a new case needs no more than bytes and names.
Table BuildTable() {
    Table t;

    // Letter case of sections and keys; a second section of the same name; duplicate keys.
    t.Add("case.ini",
          "[GeNeRaL]\nhitchms=55\nHITCHMS=66\nEnabled=1\n[general]\nHitchMs=77\nExtra=1\n"
          "[Fixes]\ndisplaymodecache=0\n[s]\nk=3\nm=4\n[S]\nk=5\n",
          {u"General", u"GENERAL", u"fixes", u"S", u"s"},
          {u"HitchMs", u"hitchms", u"Extra", u"Enabled", u"DisplayModeCache", u"k", u"m"});
    // Repeats a key within one section and again in a second section of the same name, and gives
    // "bare" first without and then with '=', so the answers show which occurrence counts.
    t.Add("dup.ini", "[S]\nk=1\nk=2\nbare\nbare=9\n[T]\nz=0\n[S]\nk=3\nm=4\n", {u"S", u"T"},
          {u"k", u"m", u"bare", u"z"});

    // Blanks around names, '=' and values, in the file and in the names asked for.
    t.Add("blanks.ini",
          "[S]\nA = 1\n B\t=\t2 \n\tC=3\nD =\nE= \nF=  x  y  \n  spaced key  = v\n=novalue\n"
          "\x0bG\x0c=\x0b"
          "4\x0b\nH\x01=\x01"
          "5\n I = \" 6 \" \n",
          {u"S", u" S ", u"\tS", u"S\x0b"},
          {u"A", u" A ", u"\tB", u"C", u"D", u"E", u"F", u"spaced key", u"spaced  key", u"", u"G", u"H",
           u"H\x01", u"I", u"\u00a0A"});

    // Comments: ';' lines are kept as entries but left out of a section's listing; '#' is text.
    t.Add("comments.ini",
          "; top\n# top2\n[S]\n;k=1\n#k=2\nk=3 ; trailing\nj=4 # t\n  ;x=5\n;bare comment\nhash#=6\n"
          "[;T]\nq=1\n[#U]\nq=2\n",
          {u"S", u";T", u"#U"}, {u"k", u";k", u"#k", u"j", u";x", u"x", u"hash#", u";bare comment", u"q"});

    // Lines without '=', and headers: blanks, no closing bracket, text after it, brackets inside.
    t.Add("noeq.ini", "[S]\nnoeq\nnoeq2 \n[T\nk=2\n[\n]\nlast\nnoeq=late\n", {u"S", u"T", u"[T"},
          {u"noeq", u"noeq2", u"[T", u"k", u"[", u"]", u"last"});
    t.Add("headers.ini",
          "[ S ]\nk=1\n[T\nk=2\n[U] junk\nk=3\n  [V]  \nk=4\n[a]b]\nk=5\n[[x]]\nk=6\n[W] ; [note]\nk=7\n"
          "[\tTab\t]\nk=8\n[Sp ace]\nk=9\n",
          {u"S", u" S ", u"S ", u"T", u"[T", u"U", u"U] junk", u"V", u"a", u"a]b", u"[x]", u"W",
           u"W] ; [note", u"Tab", u"Sp ace", u"Sp  ace"},
          {u"k", u"[T"});

    // Keys before any section belong to the unnamed section; a later "[]" is a second one.
    t.Add("presection.ini", "k=1\nj=2\n[S]\nk=3\n[]\nk=4\nm=5\n", {u"", u" ", u"S"}, {u"k", u"j", u"m"});
    // Unlike the file above, nothing stands before the first header here, so the unnamed section
    // comes from "[]" alone.
    t.Add("emptyheader.ini", "[]\nk=4\n[S]\nk=3\n", {u"", u"S"}, {u"k"});

    // Values as numbers and as text.
    {
        // Keys tell the answers apart in a failure message. The zero runs are named by total
        // length: 27 zeros and "12" make Zeros29. U32 is 2^32 and I32Over is 2^31, each just past
        // a 32-bit limit. The Control literal is split because a hex escape would otherwise take
        // the digits after it.
        const std::vector<std::pair<std::string, std::string>> values = {
            {"Enabled", "yes"},
            {"On", "on"},
            {"True", "true"},
            {"Lead", " 12"},
            {"QuotedLead", "\" 12\""},
            {"Plus", "+5"},
            {"Minus", "-3"},
            {"MinusZero", "-0"},
            {"Hex", "0x10"},
            {"HexUpper", "0X10"},
            {"HexDigits", "0xaB"},
            {"NegHex", "-0x10"},
            {"PlusHex", "+0x10"},
            {"HexEmpty", "0x"},
            {"HexBad", "0xg"},
            {"HexAll", "0xFFFFFFFF"},
            {"HexWrap", "0x100000000"},
            {"Bin", "0b101"},
            {"BinUpper", "0B1"},
            {"BinBad", "0b2"},
            {"Oct", "0o17"},
            {"OctBad", "0o8"},
            {"Zeros", "012"},
            {"Trailing", "12abc"},
            {"Spaced", "12 34"},
            {"Exponent", "1e3"},
            {"Fraction", "12.7"},
            {"U32", "4294967296"},
            {"U32Max", "4294967295"},
            {"U32Plus", "4294967297"},
            {"I32Over", "2147483648"},
            {"I32Under", "-2147483649"},
            {"Huge", "99999999999999999999"},
            {"NegHuge", "-999999999999"},
            {"Empty", ""},
            {"Blank", "   "},
            {"Quoted", "\"12\""},
            {"Single", "'7'"},
            {"EmptyQuotes", "\"\""},
            {"LoneQuote", "\""},
            {"OpenQuote", "\"abc"},
            {"CloseQuote", "abc\""},
            {"Mixed", "'x\""},
            {"InnerQuote", "\"a\"b\""},
            {"SpaceSign", "- 3"},
            {"TwoSigns", "+-3"},
            {"Control",
             "\x01\x1f"
             "12"},
            {"ControlSign", "\x01-5"},
            {"Zeros29", std::string(27, '0') + "12"},
            {"Zeros30", std::string(28, '0') + "12"},
            {"Zeros40", std::string(38, '0') + "12"},
            {"QuotedZeros", "\"" + std::string(27, '0') + "12\""},
            {"HexQuoted", "\"0x\""},
            {"Fullwidth", "\xEF\xBC\x91\xEF\xBC\x92"}};
        // The UTF-8 mark is needed because one value holds non-ASCII bytes, which would be read in
        // the ANSI code page without it.
        std::string bytes = "\xEF\xBB\xBF[General]\r\n";
        std::vector<std::u16string> keys;
        for (const auto& [k, v] : values) {
            bytes += k + "=" + v + "\r\n";
            keys.push_back(Utf8ToUtf16(k));
        }
        // Not in the file, so the same two queries also show what a key that isn't there gives
        // beside those that are empty or blank.
        keys.push_back(u"Absent");
        t.Add("values.ini", bytes, {u"General"}, keys);
        // Add has already asked with -7. Four more defaults show whether the answer for an empty
        // value follows the default or stays at one number.
        for (int def : {0, 1, -1, 42}) t.Int("values.ini", u"General", u"Empty", def);
    }

    // Defaults, from a missing file: trailing blanks, quotes, cut to the buffer.
    for (const std::u16string def : {u"", u" d ", u"d  ", u"  ", u" ", u"\"d\"", u"'d'", u"\"d", u"\" d \"",
                                     u"d\t", u"d\t ", u"\"\"", u"\"abc\"", u"  x  "})
        for (std::size_t buffer : {1, 2, 3, 4, 5, 64}) t.Str("missing.ini", u"S", u"k", def, buffer);
    t.Int("missing.ini", u"General", u"Enabled", 42);
    t.Sec("missing.ini", u"CVars", 32768);
    // The smallest buffer in the listing queries, on the unnamed section of a file that does not
    // exist.
    t.Sec("missing.ini", u"", 1);

    // Buffer sizes: strings and quoted strings near their length, a section listing at every size.
    t.files.push_back({"sweep.ini", "[S]\nv=0123456789\nw=\"0123456789\"\nx='a'\ny=ab\n;c=1\nbare\n[E]\n"});
    // The value of v has 10 characters, and w has 12 with its quotes. Sizes up to 14 thus pass
    // each length, the length with a terminator, and one beyond, so cutting and quote removal meet
    // at every step.
    for (std::size_t n = 1; n <= 14; ++n)
        for (const char16_t* k : {u"v", u"w", u"x", u"absent"}) t.Str("sweep.ini", u"S", k, u"\"dflt\"", n);
    // The four assignments and "bare" take 44 characters as written, with a NUL after each. Going
    // up to 48 covers cuts inside an entry, at its end, and a listing that fits.
    for (std::size_t n = 1; n <= 48; ++n) t.Sec("sweep.ini", u"S", n);
    // [E] has no entries, so this asks what an empty listing looks like in the smallest buffers.
    for (std::size_t n = 1; n <= 3; ++n) t.Sec("sweep.ini", u"E", n);

    // A value longer than the 4096-character buffer of WatchCVars, plain and quoted.
    {
        const std::u16string names = Names(5000);
        std::string bytes = "[General]\nWatchCVars=" + Utf16ToUtf8(names) + "\nQuotedWatch=\"" +
                            Utf16ToUtf8(names) + "\"\nAfter=1\n";
        // Only After goes through the usual questions. It stands behind both long lines and shows
        // whether reading carries on correctly after them.
        t.Add("long.ini", bytes, {u"General"}, {u"After"});
        // The sizes gather around three edges: 4096, the 5000 characters of the plain value, and
        // 5002, its length with quotes. 5001 and 5003 add room for a terminator.
        for (std::size_t n : {64, 4095, 4096, 4097, 4999, 5000, 5001, 5002, 5003, 8192})
            for (const char16_t* k : {u"WatchCVars", u"QuotedWatch"})
                t.Str("long.ini", u"General", k, u"", n);
        // Reads the long text of names as a number, which must not depend on its length.
        t.Int("long.ini", u"General", u"WatchCVars", -7);
    }

    // A [CVars] section bigger than the 32768-character buffer, and the sections around it.
    {
        std::string bytes = "[General]\nEnabled=1\n[CVars]\n";
        // Counts the entries as written with a NUL each, leaving out comments and blank lines.
        // Stopping at 40000 rather than just past 32768 leaves a wide margin for blanks that a
        // reader may trim.
        std::size_t listed = 0;
        for (int i = 0; listed < 40000; ++i) {
            char line[96];
            int n =
                std::snprintf(line, sizeof line, "r.Some.Variable.Number%04d = %d ; note %d", i, i % 7, i);
            // Numbers 0, 50, 100 and so on are followed by a comment and an empty line, so the
            // listing has to skip lines all through the section and not only at its start.
            bytes += std::string(line, n) + (i % 50 == 0 ? "\n; a comment line\n\n" : "\n");
            listed += n + 1;
        }
        bytes += "[Fixes]\nStreamingPools=1\n";
        t.Add("cvars_big.ini", bytes, {u"General", u"Fixes", u"CVars"}, {u"Enabled", u"StreamingPools"});
        // 0x8000 is 32768, so the first three sizes are that limit and its two neighbours; 65536
        // has room for the whole section.
        for (std::size_t n : {0x8000, 32767, 32769, 65536, 40000}) t.Sec("cvars_big.ini", u"CVars", n);
        // Buffers around the exact size of a smaller listing: the fit needs a character to spare.
        std::string small = "[CVars]\n";
        for (int i = 0; i < 300; ++i) small += "r.Small" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        t.files.push_back({"cvars_small.ini", small});
        std::size_t size = 0;
        // An entry takes 7 characters for "r.Small", its number twice, and 2 for '=' and the NUL:
        // 11 for number 0. Over 300 entries that is 2700 + 1580 = 4280.
        for (int i = 0; i < 300; ++i) size += 7 + 2 * std::to_string(i).size() + 2;
        // Runs from 4278 to 4283, which crosses both the entries' own 4280 characters and the one
        // more needed for the NUL that closes the list.
        for (std::size_t n = size - 2; n <= size + 3; ++n) t.Sec("cvars_small.ini", u"CVars", n);
    }

    // Encodings: UTF-8 with and without its mark (without it the file is read in the ANSI code
    // page), UTF-16 both ways round, Windows-1252, and non-ASCII names, whose case matters.
    {
        const std::u16string body =
            u"[G\u00e9n\u00e9ral]\r\nCl\u00e9=valeur \u00e9 \u20ac\r\n\u00c9=1\r\nn=12\r\n[S]\r\nk= 7\r\n"
            u"\u0416=\u4e2d\U0001F600\r\n";
        // The last name is what the UTF-8 bytes of the first become when read as Windows-1252: C3
        // A9 turns into two characters. It lets the file without a mark be asked for its section
        // under the name it then has.
        const std::vector<std::u16string> sections = {u"G\u00e9n\u00e9ral", u"G\u00c9N\u00c9RAL",
                                                      u"g\u00e9n\u00e9ral", u"S",
                                                      u"G\u00c3\u00a9n\u00c3\u00a9ral"};
        // Holds the same letters in both cases, Latin and Cyrillic, so case matching outside ASCII
        // is asked in both directions.
        const std::vector<std::u16string> keys = {u"Cl\u00e9", u"CL\u00c9", u"\u00c9", u"\u00e9",
                                                  u"n",        u"k",        u"\u0416", u"\u0436"};
        t.Add("utf8.ini", Utf16ToUtf8(body), sections, keys);
        t.Add("utf8_bom.ini", "\xEF\xBB\xBF" + Utf16ToUtf8(body), sections, keys);
        t.Add("utf16le_bom.ini", Utf16(body, false), sections, keys);
        t.Add("utf16be_bom.ini", Utf16(body, true), sections, keys);
        t.Add("utf16le_nobom.ini", Utf16(body, false, false), sections, keys);
        // Cuts the text before the Cyrillic key, which has no single-byte form here. What remains
        // fits in a byte per character, apart from the euro sign.
        std::u16string latin = body.substr(0, body.find(u"\u0416"));
        // Must come before Latin1, which would cut 20AC down to AC and write a different
        // character.
        for (char16_t& c : latin)
            if (c == u'\u20ac') c = 0x80;  // the euro sign's byte in Windows-1252
        t.Add("cp1252.ini", Latin1(latin), sections, keys);
        // The added byte leaves half a unit at the end. This is the file named in
        // kKnownDifferences, so changing its name here means changing it there.
        t.Add("utf16_odd.ini", Utf16(u"[S]\r\nk=1\r\n", false) + "x", {u"S"}, {u"k"});
        t.Add("bom_only.ini", "\xFF\xFE", {u"", u"S"}, {u"k"});
        t.Add("bom8_only.ini", "\xEF\xBB\xBF", {u"", u"S"}, {u"k"});
        t.Add("empty.ini", "", {u"", u"S"}, {u"k"});
        // Whole is needed because the value of b holds a NUL; a plain literal would end the file
        // there. The text also has an unpaired surrogate and non-ASCII blanks around a key and a
        // value.
        t.Add("utf16_controls.ini",
              Utf16(Whole(u"[S]\r\na=x\xD800y\r\nb=p\0q\r\nc=3\r\n\u00a0k\u3000=\u2000v\u0085\r\n"), false),
              {u"S"}, {u"a", u"b", u"c", u"\u00a0k", u"\u00a0k\u3000", u"p", u"q"});
        t.Add("nul8.ini", Whole("[S]\r\na=p\0q\r\nc=3\r\n"), {u"S"}, {u"a", u"c", u"q"});

        // Every byte above 0x7F without a byte-order mark.
        std::string ansi = "[S]\r\n";
        // The counter is an int because an unsigned char could not pass 0xFF and the loop would
        // not end.
        for (int b = 0x80; b <= 0xFF; ++b) {
            char line[16];
            std::snprintf(line, sizeof line, "b%02x=%c\r\n", b, b);
            ansi += line;
        }
        t.files.push_back({"ansi.ini", ansi});
        // Each entry is four characters, the byte under test and a NUL, so 128 of them need 768
        // characters and the listing is not cut.
        t.Sec("ansi.ini", u"S", 4096);

        // Invalid UTF-8 after the mark: every sequence of up to three bytes from a set that covers
        // each kind of lead, continuation and invalid byte.
        const unsigned char set[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                     0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
        std::string bad = "\xEF\xBB\xBF[S]\r\n";
        // 18 single bytes, 324 pairs and 5832 triples make 6174 sequences; the six written out
        // below bring it to 6180.
        std::vector<std::string> seqs;
        for (unsigned char a : set) {
            seqs.push_back(std::string(1, a));
            for (unsigned char b : set) {
                seqs.push_back({char(a), char(b)});
                for (unsigned char c : set) seqs.push_back({char(a), char(b), char(c)});
            }
        }
        for (const char* four : {"\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80",
                                 "\xF0\x80\x80\x80", "\xF1\x80\x80", "\xF3\xBF\xBF\xBF"})
            seqs.push_back(four);
        // The angle brackets mark where each sequence starts and ends, so a decoder that swallows
        // the next character or drops one is visible in the answer.
        for (const std::string& s : seqs) bad += "v=<" + s + ">\r\n";
        t.files.push_back({"bad_utf8.ini", bad});
        // All entries share the key v, so reading by key could not address them one by one. At no
        // more than nine characters each, they stay under 56000, far below this buffer.
        t.Sec("bad_utf8.ini", u"S", 200000);
    }

    // Line ends: CRLF, LF, lone CR, mixed, and no line end after the last line.
    {
        // Ends without a line feed on purpose, so that WithEol leaves the last key unterminated in
        // each variant.
        const std::string text = "[S]\nk=1\nj= 2 \n[T]\nk=3\n\nlast=4";
        for (const auto& [name, eol] :
             std::vector<std::pair<std::string, std::string>>{{"crlf.ini", "\r\n"},
                                                              {"lf.ini", "\n"},
                                                              {"cr.ini", "\r"},
                                                              {"lfcr.ini", "\n\r"},
                                                              {"crcrlf.ini", "\r\r\n"}})
            t.Add(name, WithEol(text, eol), {u"S", u"T"}, {u"k", u"j", u"last"});
        t.Add("mixed_eol.ini", "[S]\ra=1\rb=2\r\n[T]\nc=3\n\rd=4\r\r\ne=5", {u"S", u"T"},
              {u"a", u"b", u"c", u"d", u"e"});
    }

    // No file, and a folder where the file should be.
    t.Ask("missing.ini", {u"General"}, {u"Enabled", u"HitchMs"});
    // The flag makes the test create a directory, so opening the path meets something that exists
    // but is not a file.
    t.files.push_back({"folder.ini", "", true});
    t.Ask("folder.ini", {u"General", u""}, {u"Enabled"});

    // The settings file as a player writes it, asked exactly what the program asks.
    t.Add(
        "hitchwarden.ini",
        "; Hitchwarden settings\r\n[General]\r\nEnabled = 1\r\nFrameTimeCsv=1\r\nHitchSampler = yes\r\n"
        "HitchMs=5\r\nSampleAfterMs=0\r\nSummarySeconds=-3\r\nWatchCVars = r.Streaming.PoolSize, "
        "t.Streamline.Reflex.Mode,,r.Other\r\n\r\n[Fixes]\r\nDisplayModeCache=0\r\nRayTracingStutterFix="
        "true\r\n"
        "StreamingPools=2\r\n\r\n[CVars]\r\nr.Streaming.PoolSize=3 ; comment\r\nr.Foo = \"0.5\"\r\n# hash\r\n"
        "no equals here\r\n=1\r\n[Experimental]\r\nNoGCAfterStreamOut=1\r\n",
        {u"General", u"Fixes", u"Experimental"},
        {u"Enabled", u"FrameTimeCsv", u"HitchSampler", u"HitchMs", u"SampleAfterMs", u"SummarySeconds",
         u"DisplayModeCache", u"RayTracingStutterFix", u"StreamingPools", u"NoGCAfterStreamOut"});
    t.Str("hitchwarden.ini", u"General", u"WatchCVars", u"", 4096);
    t.Sec("hitchwarden.ini", u"CVars", 0x8000);
    return t;
}

// --- Running both sides ------------------------------------------------------------------------

std::string NativeAnswer(const Query& q, const fs::path& folder) {
    using namespace hw::platform;
    // The readers take a UTF-16 path, whereas the probe is given the folder once on its command
    // line and the bare file name in each query.
    const std::u16string path = Utf8ToUtf16((folder / q.file).string());
    switch (q.kind) {
        case Kind::Int:
            return std::to_string(IniReadInt(q.section.c_str(), q.key.c_str(), q.intDefault, path));
        case Kind::Str:
            // The buffer size goes to the reader itself, so cutting to size is part of what is
            // compared and is not done here afterwards.
            return Escape(IniReadString(q.section.c_str(), q.key.c_str(), q.text.c_str(), path, q.buffer));
        case Kind::Sec:
            return Escape(IniReadSection(q.section.c_str(), path, q.buffer));
        case Kind::Names:
            return Escape(JoinNames(IniReadSectionNames(path, q.buffer)));
    }
    return {};
}

// For example, a number query becomes int, case.ini, General, HitchMs, -7, joined by tabs. The
// file name is not escaped and must hold no tab. The same line also labels the query in the test's
// messages.
std::string QueryLine(const Query& q) {
    switch (q.kind) {
        case Kind::Int:
            return "int\t" + q.file + "\t" + Field(q.section) + "\t" + Field(q.key) + "\t" +
                   std::to_string(q.intDefault);
        case Kind::Str:
            return "str\t" + q.file + "\t" + Field(q.section) + "\t" + Field(q.key) + "\t" + Field(q.text) +
                   "\t" + std::to_string(q.buffer);
        case Kind::Sec:
            return "sec\t" + q.file + "\t" + Field(q.section) + "\t" + std::to_string(q.buffer);
        case Kind::Names:
            // The empty third field stands where a section would be, so the buffer size is in the
            // same place as in a "sec" line.
            return "names\t" + q.file + "\t\t" + std::to_string(q.buffer);
    }
    return {};
}

std::string WindowsPath(const fs::path& p) {  // Wine's Z: drive is the Unix root
    // A path such as /run/files becomes Z:\run\files. It must be absolute, since the drive letter
    // is simply put in front.
    std::string s = "Z:" + p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// Runs every query through the probe under Wine; the answers by query number.
std::map<std::size_t, std::string> WineAnswers(const fs::path& dir, const std::vector<Query>& queries,
                                               std::string& diagnostics) {
    std::string all;
    for (const Query& q : queries) all += QueryLine(q) + "\n";
    // The temporary stream closes at the end of this statement, so the list is completely on disk
    // before the probe starts.
    std::ofstream(dir / "queries.txt", std::ios::binary) << all;
    // Used only when the environment's WINEPREFIX is unset or empty; the shell makes that choice
    // inside the command.
    const std::string prefix = (WinBuildDir().parent_path() / "wineprefix").string();
    // LC_ALL=C: Wine takes the ANSI code page from the locale, and the stand-in reads Windows-1252.
    const std::string cmd =
        "cd '" + dir.string() + "' && LC_ALL=C WINEDEBUG=-all WINEPREFIX=\"${WINEPREFIX:-" + prefix +
        "}\" timeout -k 5 120 wine '" + (WinBuildDir() / "tests/win/ini_probe.exe").string() + "' '" +
        WindowsPath(dir / "files") + "' '" + WindowsPath(dir / "queries.txt") +
        "' > answers.txt 2> probe.err";
    // Blocks until the probe ends; timeout stops it after 120 seconds and kills it 5 seconds later
    // if needed. The status goes only into the diagnostics, as a run that broke off is noticed by
    // its missing answers.
    const int status = std::system(cmd.c_str());
    std::ifstream in(dir / "answers.txt", std::ios::binary);
    std::map<std::size_t, std::string> answers;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the probe's stdout is a text stream
        const std::size_t blank = line.find(' ');
        // Lines that do not start with a digit or have no blank are passed over, so other output
        // is not taken for an answer. The digit check also matters for stoul, which throws when it
        // finds no number.
        if (blank == std::string::npos || line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
            continue;
        // Splits at the first blank only, so blanks inside the answer survive: 12 "a b" is stored
        // under 12 as "a b" with its quotes.
        answers[std::stoul(line.substr(0, blank))] = line.substr(blank + 1);
    }
    std::ifstream err(dir / "probe.err");
    // At most 2000 characters of the error output are kept, so a failure message stays readable.
    diagnostics =
        "exit status " + std::to_string(status) + "; stderr: " +
        std::string((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>()).substr(0, 2000);
    return answers;
}

// Returns a pointer into the static table, valid for the whole run, or null when the difference is
// not an accepted one.
const KnownDifference* Known(const Query& q) {
    for (const KnownDifference& d : kKnownDifferences)
        if (q.file == d.file && q.kind == d.kind) return &d;
    return nullptr;
}

std::string Shorten(const std::string& s) {
    // For messages only; the comparison uses the full answers. The added total shows when two long
    // answers differ in length beyond the part printed.
    return s.size() > 300 ? s.substr(0, 300) + "...(" + std::to_string(s.size()) + " chars)" : s;
}

TEST(IniDifferential, StandInAnswersAsWindowsDoes) {
    const fs::path probe = WinBuildDir() / "tests/win/ini_probe.exe";
    ASSERT_TRUE(fs::exists(probe)) << probe << " missing: build the Windows tree";
    const fs::path dir = fs::path(HW_E2E_RUN_DIR) / "ini_differential";
    // Leftovers would change answers: a file from an earlier run could sit under a name that the
    // table expects to be missing.
    fs::remove_all(dir);
    fs::create_directories(dir / "files");

    const Table table = BuildTable();
    for (const IniFile& f : table.files) {
        // Ordinary files are written in binary mode, as their line ends and marks are part of what
        // is tested.
        if (f.folder)
            fs::create_directories(dir / "files" / f.name);
        else
            std::ofstream(dir / "files" / f.name, std::ios::binary) << f.bytes;
    }
    std::string diagnostics;
    const std::map<std::size_t, std::string> wine = WineAnswers(dir, table.queries, diagnostics);
    // Stops here when answers are missing, because the loop reads them with at(), which throws for
    // a number that is not there.
    ASSERT_EQ(wine.size(), table.queries.size()) << "the probe did not answer every query: " << diagnostics;

    std::size_t agreed = 0, accepted = 0;
    for (std::size_t i = 0; i < table.queries.size(); ++i) {
        const Query& q = table.queries[i];
        // Runs in this process on the very files the probe has read, so the two sides can differ
        // only in how they read them.
        const std::string native = NativeAnswer(q, dir / "files");
        const std::string& windows = wine.at(i);
        if (native == windows) {
            // Equality is tested before the accepted list, so a listed query that does agree
            // counts as agreement and is not reported.
            ++agreed;
        } else if (const KnownDifference* d = Known(q)) {
            ++accepted;
            std::printf("accepted difference (%s): %s\n  wine:   %s\n  native: %s\n", d->why,
                        QueryLine(q).c_str(), Shorten(windows).c_str(), Shorten(native).c_str());
        } else {
            // Does not end the test, so one run shows all disagreements.
            ADD_FAILURE() << "query " << i << ": " << QueryLine(q) << "\n  wine:   " << Shorten(windows)
                          << "\n  native: " << Shorten(native);
        }
    }
    std::printf("%zu queries on %zu files: %zu agree, %zu accepted differences\n", table.queries.size(),
                table.files.size(), agreed, accepted);
    // Two empty sides would agree on everything. This floor makes the test fail if the table is
    // emptied or loses most of its cases.
    EXPECT_GT(table.queries.size(), 1000u);
}

}  // namespace
}  // namespace hw::e2e
