#pragma once
// Byte patterns over plain byte ranges: the pattern language, the straightforward search, the
// vote for the console manager's slot, and the one-pass scan that looks for all three engine
// patterns at once. Nothing here knows where the bytes come from.
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace hw {

struct BytePattern {
    std::vector<uint8_t> bytes;  // 0 where the mask is clear
    std::vector<uint8_t> mask;   // 1: must match; 0: any byte
};

// "48 8B ?? ?": two hexadecimal digits per fixed byte; "?" or "??" per wildcard; blanks between.
BytePattern ParseBytePattern(std::string_view text);

// A readable stretch of memory; a match must lie wholly inside one.
struct ByteRange {
    const uint8_t* begin;
    const uint8_t* end;
};

// The first match at or after pos whose bytes all lie before end, or null.
const uint8_t* FindNextMatch(const uint8_t* pos, const uint8_t* end, const BytePattern& pattern);

inline constexpr uint32_t kMaxManagerSites = 64;  // the manager search stops after this many matches

struct SiteVotes {
    std::map<uintptr_t, uint32_t> votes;  // candidate slot address -> sites whose two loads name it
    uint32_t sitesSeen = 0;
};

// Adds the site at pos (a managerPattern match) to the vote.
void VoteForSite(const uint8_t* pos, SiteVotes& sites);

// The slot with the most votes, the lowest address on a tie; {0, 0} when there is none.
struct VoteWinner {
    uintptr_t slot = 0;
    uint32_t votes = 0;
};
VoteWinner BestSite(const SiteVotes& sites);

// What the search for the three engine patterns found.
struct EngineScan {
    SiteVotes sites;
    const uint8_t* intSetter = nullptr;
    const uint8_t* floatSetter = nullptr;
};

// The straightforward form: the vote walk (stopping at kMaxManagerSites matches), then one walk
// per setter for its first match, each skipping ahead with memchr on the first byte.
void CollectSiteVotes(const std::vector<ByteRange>& ranges, const BytePattern& manager, SiteVotes& sites);
const uint8_t* FindFirstMatch(const std::vector<ByteRange>& ranges, const BytePattern& pattern);
EngineScan ScanStraightforward(const std::vector<ByteRange>& ranges, const BytePattern& manager,
                               const BytePattern& intSetter, const BytePattern& floatSetter);

// The same results from one pass over the ranges: SIMD compares of two rare anchor bytes per
// pattern pick the few places where any pattern can start, and only there are patterns compared.
// Widest: AVX2 where the processor and system support it, else SSE2. Sse2: always SSE2 (so tests
// cover both forms on any machine).
enum class ScanVectors { Widest, Sse2 };
EngineScan ScanOnePass(const std::vector<ByteRange>& ranges, const BytePattern& manager,
                       const BytePattern& intSetter, const BytePattern& floatSetter,
                       ScanVectors vectors = ScanVectors::Widest);

}  // namespace hw
