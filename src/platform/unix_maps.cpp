/*
 * Turns the text of a maps file into a table of executable ranges and finds the range that holds
 * an address. ParseUnixMaps rebuilds both vectors from nothing, and each code entry points to its
 * library by index. FindUnixCode searches by halving, so it relies on the order that the parser's
 * final sort leaves.
 */
#include "platform/unix_maps.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace hw::platform {
namespace {

bool ParseHex(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
    return ec == std::errc() && end == s.data() + s.size();
}

// The next field separated by blanks; rest is left after it.
std::string_view Field(std::string_view& rest) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(begin);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

}  // namespace

void ParseUnixMaps(std::string_view text, UnixMaps& out) {
    out.code.clear();
    out.libraries.clear();
    std::map<std::string_view, uint32_t> byPath;  // views into text
    while (!text.empty()) {
        const std::size_t eol = std::min(text.find('\n'), text.size());
        std::string_view rest = text.substr(0, eol);
        text.remove_prefix(eol < text.size() ? eol + 1 : eol);

        const std::string_view range = Field(rest);
        const std::string_view perms = Field(rest);
        Field(rest);  // offset
        Field(rest);  // device
        Field(rest);  // inode
        const std::size_t pathAt = rest.find_first_not_of(' ');
        if (pathAt == std::string_view::npos) continue;
        // The path is the whole rest of the line, not a Field, because it may hold blanks itself.
        std::string_view path = rest.substr(pathAt);
        if (path.ends_with(" (deleted)")) path.remove_suffix(10);
        if (path.empty() || (path.front() != '/' && path.front() != '[')) continue;
        const std::size_t dash = range.find('-');
        uint64_t start = 0, end = 0;
        // The length check also protects the read of perms[2] below.
        if (dash == std::string_view::npos || perms.size() < 3 || !ParseHex(range.substr(0, dash), start) ||
            !ParseHex(range.substr(dash + 1), end) || end <= start)
            continue;

        // The index offered is the one push_back is about to fill; a path already known keeps its
        // first index.
        auto [it, added] = byPath.try_emplace(path, static_cast<uint32_t>(out.libraries.size()));
        if (added) {
            const std::size_t slash = path.rfind('/');
            out.libraries.push_back(
                {std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)), start});
        }
        UnixMaps::Library& library = out.libraries[it->second];
        // Mappings that are not executable count too: with a first mapping at 0x1000 and code at
        // 0x3000, address 0x3010 gets offset 0x2010.
        library.firstStart = std::min(library.firstStart, start);
        if (perms[2] == 'x') out.code.push_back({start, end, it->second});
    }
    std::sort(out.code.begin(), out.code.end(),
              [](const UnixMaps::Mapping& a, const UnixMaps::Mapping& b) { return a.start < b.start; });
}

bool FindUnixCode(const UnixMaps& maps, uint64_t address, std::string* library, uint64_t* offset) {
    // Finds the first mapping that starts after address, so only the one before it can hold
    // address. The end is exclusive.
    auto it = std::upper_bound(maps.code.begin(), maps.code.end(), address,
                               [](uint64_t a, const UnixMaps::Mapping& m) { return a < m.start; });
    if (it == maps.code.begin()) return false;
    --it;
    if (address >= it->end) return false;
    const UnixMaps::Library& lib = maps.libraries[it->library];
    *library = lib.file;
    *offset = address - lib.firstStart;
    return true;
}

}  // namespace hw::platform
