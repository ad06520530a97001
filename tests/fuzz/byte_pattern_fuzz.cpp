// Byte patterns: the parser on any text, the search against a plain byte-by-byte comparison, and
// the one-pass scan against the straightforward one over ranges held in exactly-sized heap blocks
// (so that a read past a range's end is caught), with the engine's patterns planted in them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "settings/pattern.h"

namespace {

const char kManager[] = "48 8B 0D ?? ?? ?? ?? 48 85 C9 75 0C E8 ?? ?? ?? ?? 48 8B 0D ?? ?? ?? ?? 48 8B 01";
const char kIntSetter[] =
    "48 8B C4 48 89 58 08 48 89 70 10 57 48 83 EC 60 44 89 40 D8 48 8B F1 44 8B C2 C6 40 DC 00 48 8D 15 ?? ?? ?? ?? "
    "4C 89 48 E0 48 8D 48 C8 C6 40 E8 00 C7 40 EC 00 00 00 0F C7 40 F0 00 00 00 01 E8";
const char kFloatSetter[] =
    "48 8B C4 48 89 58 08 48 89 70 10 57 48 83 EC 60 0F 57 D2 44 89 40 D8 F3 0F 5A D1 48 8B F1 C6 40 DC 00 48 8D 15 "
    "?? ?? ?? ?? 4C 89 48 E0 48 8D 48 C8 C6 40 E8 00 C7 40 EC 00 00 00 0F C7 40 F0 00 00 00 01 66 49 0F 7E D0 E8";

bool MatchesAt(const uint8_t* p, const hw::BytePattern& pattern) {
    for (std::size_t k = 0; k < pattern.bytes.size(); ++k)
        if (pattern.mask[k] && p[k] != pattern.bytes[k]) return false;
    return true;
}

void CheckSearch(std::string_view text, const uint8_t* hay, std::size_t size) {
    const hw::BytePattern pattern = hw::ParseBytePattern(text);
    if (pattern.bytes.size() != pattern.mask.size()) std::abort();
    for (std::size_t k = 0; k < pattern.bytes.size(); ++k)
        if (!pattern.mask[k] && pattern.bytes[k] != 0) std::abort();
    if (pattern.bytes.empty()) return;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    if (size) std::memcpy(copy.get(), hay, size);
    const uint8_t* begin = copy.get();
    const uint8_t* end = begin + size;
    const uint8_t* expected = nullptr;
    for (std::size_t i = 0; pattern.bytes.size() <= size && i + pattern.bytes.size() <= size; ++i)
        if (MatchesAt(begin + i, pattern)) {
            expected = begin + i;
            break;
        }
    if (hw::FindNextMatch(begin, end, pattern) != expected) std::abort();
}

void CheckScans(const uint8_t* data, std::size_t size) {
    static const hw::BytePattern manager = hw::ParseBytePattern(kManager);
    static const hw::BytePattern intSetter = hw::ParseBytePattern(kIntSetter);
    static const hw::BytePattern floatSetter = hw::ParseBytePattern(kFloatSetter);
    if (size < 8) return;
    // Header: range count, then a plant (pattern index, offset) per byte pair.
    const std::size_t rangeCount = 1 + data[0] % 4;
    const uint8_t* plants = data + 1;
    data += 7;
    size -= 7;
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<hw::ByteRange> ranges;
    std::size_t pos = 0;
    for (std::size_t r = 0; r < rangeCount && pos <= size; ++r) {
        const std::size_t left = size - pos;
        const std::size_t len = r + 1 == rangeCount ? left : left / (rangeCount - r) + r;
        const std::size_t n = len < left ? len : left;
        blocks.emplace_back(new uint8_t[n ? n : 1]);
        uint8_t* b = blocks.back().get();
        if (n) std::memcpy(b, data + pos, n);
        // Fixed bytes of the planted patterns, wildcards left as the input had them.
        for (int k = 0; k < 3; ++k) {
            const hw::BytePattern& p = plants[2 * k] % 3 == 0 ? manager : plants[2 * k] % 3 == 1 ? intSetter : floatSetter;
            if ((plants[2 * k] >> 2) % rangeCount != r || p.bytes.size() > n) continue;
            const std::size_t at = plants[2 * k + 1] % (n - p.bytes.size() + 1);
            for (std::size_t i = 0; i < p.bytes.size(); ++i)
                if (p.mask[i]) b[at + i] = p.bytes[i];
        }
        ranges.push_back({b, b + n});
        pos += n;
    }
    const hw::EngineScan a = hw::ScanStraightforward(ranges, manager, intSetter, floatSetter);
    for (hw::ScanVectors form : {hw::ScanVectors::Widest, hw::ScanVectors::Sse2}) {
        const hw::EngineScan b = hw::ScanOnePass(ranges, manager, intSetter, floatSetter, form);
        if (a.intSetter != b.intSetter || a.floatSetter != b.floatSetter || a.sites.sitesSeen != b.sites.sitesSeen ||
            a.sites.votes != b.sites.votes)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The first line is a pattern text, the rest the bytes searched; the whole input also feeds
    // the scan comparison.
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = all.find('\n');
    const std::string_view text = all.substr(0, nl);
    const std::size_t restAt = nl == std::string_view::npos ? size : nl + 1;
    CheckSearch(text, data + restAt, size - restAt);
    CheckScans(data, size);
    return 0;
}
