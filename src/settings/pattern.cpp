/*
 * Turns pattern text into byte and mask arrays, then walks memory ranges for matches. Matches of
 * the manager pattern are decoded into the address their two loads refer to and counted in
 * SiteVotes, from which BestSite picks a winner; the setter patterns need just their first match.
 * FindNextMatch does the searching for both.
 */
#include "settings/pattern.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace hw {

BytePattern ParseBytePattern(std::string_view text) {
    BytePattern p;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (text[i] == '?') {
            p.bytes.push_back(0);
            p.mask.push_back(0);
            i += (i + 1 < text.size() && text[i + 1] == '?') ? 2 : 1;
            continue;
        }
        std::string digits(text.substr(i, 2));
        p.bytes.push_back(static_cast<uint8_t>(std::strtoul(digits.c_str(), nullptr, 16)));
        p.mask.push_back(1);
        i += 2;
    }
    return p;
}

const uint8_t* FindNextMatch(const uint8_t* pos, const uint8_t* end, const BytePattern& pattern) {
    const std::size_t n = pattern.bytes.size();
    if (n == 0 || pos > end || static_cast<std::size_t>(end - pos) < n) return nullptr;
    const uint8_t* last = end - n;  // the last place a whole match fits
    const uint8_t first = pattern.bytes[0];
    const bool firstFixed = pattern.mask[0] != 0;  // a leading wildcard cannot be skipped to
    while (pos <= last) {
        if (firstFixed) {
            // The + 1 includes last itself: with 10 bytes left and a 4-byte pattern, last is
            // offset 6 and 7 starts are searched.
            pos = static_cast<const uint8_t*>(std::memchr(pos, first, static_cast<std::size_t>(last - pos) + 1));
            if (!pos) return nullptr;
        }
        // Byte 0 is already settled, by memchr or by being a wildcard.
        std::size_t k = 1;
        while (k < n && (!pattern.mask[k] || pos[k] == pattern.bytes[k])) ++k;
        if (k == n) return pos;
        ++pos;
    }
    return nullptr;
}

namespace {
int32_t ReadInt32(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return static_cast<int32_t>(v);
}
}  // namespace

// Reads up to pos + 23, so the matched pattern must span at least 24 bytes.
void VoteForSite(const uint8_t* pos, SiteVotes& sites) {
    // Both loads are RIP-relative: the displacement counts from the end of each 7-byte instruction.
    const uintptr_t at = reinterpret_cast<uintptr_t>(pos);
    const uintptr_t first = at + 7 + static_cast<uintptr_t>(static_cast<intptr_t>(ReadInt32(pos + 3)));
    // The second load starts 17 bytes in, so its displacement is at 20 and its end at 24. Both
    // loads name one slot when the second displacement is 17 smaller, such as 0x100 and 0xEF.
    const uintptr_t second = at + 24 + static_cast<uintptr_t>(static_cast<intptr_t>(ReadInt32(pos + 20)));
    if (first == second) ++sites.votes[first];
    // Counts disagreeing sites too, so the site limit bounds matches visited, not votes cast.
    ++sites.sitesSeen;
}

VoteWinner BestSite(const SiteVotes& sites) {
    VoteWinner w;
    // The map iterates in ascending address order, so the strict comparison keeps the lowest slot
    // on a tie.
    for (const auto& [slot, votes] : sites.votes)
        if (votes > w.votes) w = {slot, votes};
    return w;
}

void CollectSiteVotes(const std::vector<ByteRange>& ranges, const BytePattern& manager, SiteVotes& sites) {
    for (const ByteRange& r : ranges) {
        // Resuming at m + 1 rather than past the match also finds overlapping ones.
        for (const uint8_t* m = FindNextMatch(r.begin, r.end, manager); m; m = FindNextMatch(m + 1, r.end, manager)) {
            VoteForSite(m, sites);
            if (sites.sitesSeen >= kMaxManagerSites) return;
        }
    }
}

const uint8_t* FindFirstMatch(const std::vector<ByteRange>& ranges, const BytePattern& pattern) {
    for (const ByteRange& r : ranges)
        if (const uint8_t* m = FindNextMatch(r.begin, r.end, pattern)) return m;
    return nullptr;
}

EngineScan ScanStraightforward(const std::vector<ByteRange>& ranges, const BytePattern& manager,
                               const BytePattern& intSetter, const BytePattern& floatSetter) {
    EngineScan s;
    CollectSiteVotes(ranges, manager, s.sites);
    s.intSetter = FindFirstMatch(ranges, intSetter);
    s.floatSetter = FindFirstMatch(ranges, floatSetter);
    return s;
}

}  // namespace hw
