/*
 * Turns the text of a frame-time CSV into a run of frame numbers and durations, or into one error
 * message meant for a terminal. The parser strips a byte-order mark and trailing empty lines, then
 * walks the text line by line: the first line must equal the header, and later ones must parse
 * strictly as three fields with rising frame numbers. The first bad line ends the parse, and the
 * rows gathered so far are discarded with it. Text quoted from the input passes through the
 * escaping helper before it enters a message.
 */
#include "frame_csv.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace hw::report {
namespace {

// Tells a log handed over by mistake from other wrong input, so that the error can say which
// option takes the log.
bool LooksLikeLogLine(std::string_view line) {
    // "[HH:MM:SS.mmm] "
    if (line.size() < 15 || line[0] != '[' || line[13] != ']') return false;
    for (int i : {1, 2, 4, 5, 7, 8, 10, 11, 12})
        if (line[i] < '0' || line[i] > '9') return false;
    return line[3] == ':' && line[6] == ':' && line[9] == '.';
}

// The whole field must be digits: from_chars takes no sign or leading space for an unsigned type,
// the end check refuses trailing characters, and a number too large for 64 bits comes back as an
// error code.
bool ParseUnsigned(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// The fixed format leaves an exponent unread, so "1e3" stops at the "e" and fails the end check.
// from_chars does accept "inf" and "nan", which is why the result is tested for being finite.
// Refusing the sign up front also keeps out "-0".
bool ParseNonNegative(std::string_view s, double& out) {
    if (s.empty() || s[0] == '+' || s[0] == '-') return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::fixed);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out) && out >= 0.0;
}

std::string LineError(std::size_t lineNo, const std::string& what) {
    return "line " + std::to_string(lineNo) + ": " + what;
}

}  // namespace

std::string Printable(std::string_view text, std::size_t maxChars) {
    std::string out;
    auto escape = [&out](std::string_view bytes) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (char c : bytes) {
            // char may be signed; without the cast a byte from 0x80 up could give a negative index
            // into kHex.
            unsigned char u = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    };
    std::size_t i = 0;
    while (i < text.size() && i < maxChars) {
        unsigned char u = static_cast<unsigned char>(text[i]);
        if (u >= 0x20 && u < 0x7f) {
            out += text[i++];
            continue;
        }
        // A whole UTF-8 sequence is kept when it is a visible character; anything else is escaped.
        std::size_t length = u >= 0xf0 && u < 0xf5 ? 4 : u >= 0xe0 ? 3 : u >= 0xc2 && u < 0xe0 ? 2 : 1;
        uint32_t code = length == 4 ? u & 7 : length == 3 ? u & 15 : u & 31;
        bool valid = length > 1 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xc0) == 0x80;
            code = code << 6 | (next & 0x3f);
        }
        // Refuses overlong forms, code points past the Unicode limit and surrogates. For example,
        // E0 80 AF decodes to 0x2F, which is below 0x800 and so has no business in three bytes.
        valid = valid && !(length == 3 && code < 0x800) && !(length == 4 && (code < 0x10000 || code > 0x10ffff)) &&
                !(code >= 0xd800 && code <= 0xdfff);
        // Invisible or direction-changing characters: C1 controls, zero-width and bidi marks, the BOM.
        const bool invisible = code < 0xa0 || code == 0xad || (code >= 0x200b && code <= 0x200f) ||
                               (code >= 0x2028 && code <= 0x202e) || (code >= 0x2060 && code <= 0x206f) ||
                               code == 0xfeff || (code >= 0xfff9 && code <= 0xfffb);
        // A broken sequence gives up just its first byte and scanning resumes at the next one: C3
        // 41 comes out as \xc3 followed by "A".
        if (!valid) length = 1;
        if (valid && !invisible) {
            out += text.substr(i, length);
        } else {
            escape(text.substr(i, length));
        }
        i += length;
    }
    // The limit counts input bytes, not output: 60 control bytes print as 240 characters, and a
    // sequence begun before the limit is finished.
    if (i < text.size()) out += "...";
    return out;
}

CsvResult ParseFrameCsv(std::string_view text, bool dropPartialRow) {
    CsvResult result;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a BOM left by a spreadsheet
    if (text.empty()) {
        result.error = "the file is empty";
        return result;
    }
    // A file saved back by an editor or a spreadsheet: Windows line ends, often no line end after the
    // last row, sometimes empty lines at the end. The game writes bare line feeds and ends every row.
    const bool savedByEditor = text.find('\r') != std::string_view::npos;
    // Finds the last character that is not a line end, so that empty lines after the final row are
    // cut off; inside the loop an empty line would fail as a malformed row.
    const std::size_t last = text.find_last_not_of("\r\n");
    if (last == std::string_view::npos) {
        result.error = "the file holds only empty lines";
        return result;
    }
    const std::size_t firstEnd = text.find_first_of("\r\n", last);
    // Keeps one line-end character after the last row, which is what marks that row as complete
    // below. A CRLF is cut to its CR, and that still counts.
    if (firstEnd != std::string_view::npos) text = text.substr(0, firstEnd + 1);
    FrameRun run;
    std::size_t pos = 0;
    std::size_t lineNo = 0;
    while (pos < text.size()) {
        ++lineNo;
        // A line ends at LF, CRLF or a lone CR (any number of CRs, as a doubled conversion leaves).
        std::size_t eol = text.find_first_of("\r\n", pos);
        bool complete = eol != std::string_view::npos;
        std::string_view line = text.substr(pos, complete ? eol - pos : std::string_view::npos);
        pos = complete ? eol : text.size();
        while (pos < text.size() && text[pos] == '\r') ++pos;
        // Takes at most one LF, so an empty line between rows is still counted and reported under
        // its own number.
        if (pos < text.size() && text[pos] == '\n') ++pos;

        if (lineNo == 1) {
            if (line == kCsvHeader) continue;
            if (LooksLikeLogLine(line)) {
                result.error = "this is a Hitchwarden log, not a frame-time CSV: give frametimes.csv first "
                               "and the log with --log (the CSV is written with FrameTimeCsv=1 in "
                               "Hitchwarden.ini)";
            } else {
                result.error = "not a Hitchwarden frame-time CSV: the first line is \"" + Printable(line) +
                               "\", expected \"" + std::string(kCsvHeader) + "\"";
            }
            return result;
        }
        // The second search is skipped when there is no first comma, since npos + 1 would wrap to
        // 0 and find nothing useful.
        std::size_t c1 = line.find(',');
        std::size_t c2 = c1 == std::string_view::npos ? c1 : line.find(',', c1 + 1);
        uint64_t frame = 0;
        double wall = 0.0, ms = 0.0;
        // The comma tests come first because the substr calls rely on both positions. For
        // "120,3723.5,16.7", c1 is 3 and c2 is 10, so the middle field starts at 4 and has 10 - 3
        // - 1 = 6 characters.
        const bool parsed = c2 != std::string_view::npos && line.find(',', c2 + 1) == std::string_view::npos &&
                            ParseUnsigned(line.substr(0, c1), frame) &&
                            ParseNonNegative(line.substr(c1 + 1, c2 - c1 - 1), wall) &&
                            ParseNonNegative(line.substr(c2 + 1), ms) &&
                            // The page stores frame times as 32-bit floats: one beyond their range
                            // would reach its charts as an infinity.
                            ms <= std::numeric_limits<float>::max();
        // An editor's last row without its line end is whole; the game's may still be being written.
        if (!complete && !(savedByEditor && parsed)) {
            // Reached even when the row parses, because a cut can fall inside a number: "16.7" may
            // be the start of "16.71".
            if (dropPartialRow) {
                run.droppedPartialRow = true;
                break;
            }
            result.error = LineError(lineNo, "the last row is cut off (\"" + Printable(line) +
                                                 "\"); the game may still be writing the file or stopped "
                                                 "while writing it. Use --drop-partial-row to leave it out");
            return result;
        }
        if (!parsed) {
            result.error = LineError(lineNo, "expected a row frame,wall_seconds_of_day,frame_ms of numbers, found \"" +
                                                 Printable(line) + "\"");
            return result;
        }
        // Equal numbers are refused too, which keeps frameNumbers strictly increasing.
        if (!run.frameNumbers.empty() && frame <= run.frameNumbers.back()) {
            result.error = LineError(lineNo, "frame " + std::to_string(frame) + " follows frame " +
                                                 std::to_string(run.frameNumbers.back()) +
                                                 "; frame numbers must increase (two runs in one file?)");
            return result;
        }
        // Must run before the push_back below, as the empty vector is what identifies the first
        // row.
        if (run.frameNumbers.empty()) run.firstWallSeconds = wall;
        run.frameNumbers.push_back(frame);
        run.frameMs.push_back(ms);
    }
    // Also catches a file whose sole row was dropped as partial.
    if (run.frameMs.empty()) {
        result.error = "the file has a header but no frame rows (the game ended before its first measured frame?)";
        return result;
    }
    // The one place where run is set; the earlier returns leave it empty and carry an error
    // instead.
    result.run = std::move(run);
    return result;
}

}  // namespace hw::report
