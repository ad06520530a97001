/*
 * Converts text between UTF-16 and UTF-8 and rewrites Windows paths. Neither conversion reports an
 * error, so callers get a string whatever the input. The path functions return new strings and
 * leave their argument untouched; ToPosixPath is the one that builds on the conversion.
 */
#include "platform/text.h"

namespace hw {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Returns the number of bytes written; out needs room for four. U+20AC gives E2 82 AC.
std::size_t EncodeUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text, std::size_t maxBytes) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and 0x10000 gives U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        char bytes[4];
        std::size_t n = EncodeUtf8(c, bytes);
        // Stops at the first character that does not fit, so the result stays a prefix of the
        // text.
        if (out.size() + n > maxBytes) break;
        out.append(bytes, n);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t c = kReplacement;
        // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or
        // an impossible lead.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 1) {
            c = b;
        } else if (len > 1 && i + len <= text.size()) {
            // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for length 2, 3 or 4.
            c = b & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) {
                unsigned char cont = static_cast<unsigned char>(text[i + k]);
                if ((cont & 0xC0) != 0x80) {
                    // Consumes only the bytes before the bad one, which is then decoded afresh: C3
                    // 41 gives U+FFFD, then 'A'.
                    len = k;
                    c = kReplacement;
                    break;
                }
                c = (c << 6) | (cont & 0x3F);
            }
        }
        // An invalid lead still advances one byte, or the loop would never end.
        if (len == 0) len = 1;
        i += len;
        if (c >= 0x10000 && c <= 0x10FFFF) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            // Well-formed sequences can still encode a surrogate (ED A0 80) or exceed U+10FFFF (F4
            // 90 80 80).
            out.push_back(c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? char16_t(kReplacement) : char16_t(c));
        }
    }
    return out;
}

}  // namespace hw

namespace hw::platform {
std::string ToPosixPath(std::u16string_view path) {
    std::string out = Utf16ToUtf8(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::u16string ExtendedLengthPath(std::u16string_view path) {
    auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    const bool drive = path.size() >= 3 && path[1] == u':' && separator(path[2]) &&
                       ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    const bool unc = path.size() >= 3 && separator(path[0]) && separator(path[1]) && path[2] != u'?' &&
                     path[2] != u'.' && !separator(path[2]);
    if (path.size() < kLongPathChars || (!drive && !unc)) return std::u16string(path);
    std::u16string out = drive ? u"\\\\?\\" : u"\\\\?\\UNC";
    // Dropping one leading separator turns \\server\share into \\?\UNC\server\share.
    out.append(drive ? path : path.substr(1));
    for (char16_t& c : out)
        if (c == u'/') c = u'\\';
    return out;
}

std::u16string WithoutExtendedPrefix(std::u16string_view path) {
    // Tested first because the shorter prefix matches these paths too; substr(7) keeps the
    // separator after UNC.
    if (path.starts_with(u"\\\\?\\UNC\\")) return u"\\" + std::u16string(path.substr(7));
    if (path.starts_with(u"\\\\?\\")) return std::u16string(path.substr(4));
    return std::u16string(path);
}
}  // namespace hw::platform
