// The one-pass search for the engine's three patterns.
//
// All three begin with 48 8B, one of the most common byte pairs in x64 code, so stopping on the
// first byte (as the straightforward search does) stops every few bytes. Instead each pattern
// gets two anchors, fixed bytes at fixed offsets chosen for being rare in code (at the same two
// offsets for all patterns where they allow it, so two loads serve all); 16 positions at a time
// are tested with SSE2 compares of the anchors, or 32 with AVX2 where the processor and system
// have it (the SSE2 form is bound by its compares, the AVX2 one by memory), and only positions
// where some pattern's two anchors both agree are compared in full. Patterns with the same anchors
// (the two setters share their first 16 bytes) are tested once. The inner loop makes no calls; it
// prefetches ahead.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "settings/pattern.h"

namespace hw {
namespace {

// Bytes that are frequent in x64 code (prefixes, common opcodes and ModRM bytes, small
// displacements, padding); an anchor avoids them when the pattern offers anything else.
bool CommonInCode(uint8_t b) {
    static constexpr uint8_t kCommon[] = {0x00, 0x01, 0x08, 0x10, 0x20, 0x24, 0x28, 0x30, 0x33, 0x40, 0x41, 0x44,
                                          0x45, 0x48, 0x49, 0x4C, 0x4D, 0x74, 0x75, 0x83, 0x84, 0x85, 0x89, 0x8B,
                                          0x8D, 0x90, 0xC0, 0xC3, 0xC7, 0xCC, 0xD2, 0xE8, 0xE9, 0xEB, 0x0F, 0xFF};
    return std::find(std::begin(kCommon), std::end(kCommon), b) != std::end(kCommon);
}

struct Anchor {
    uint32_t offset;
    uint8_t byte;
    bool operator==(const Anchor&) const = default;
};

struct AnchorPair {
    Anchor a, b;
    bool operator==(const AnchorPair&) const = default;
};

// Two fixed bytes, rare ones first, then the earliest; offset 0 only when nothing else is fixed.
AnchorPair ChooseAnchors(const BytePattern& p) {
    std::vector<Anchor> fixed;
    for (uint32_t i = 1; i < p.bytes.size(); ++i)
        if (p.mask[i]) fixed.push_back({i, p.bytes[i]});
    std::sort(fixed.begin(), fixed.end(), [](const Anchor& x, const Anchor& y) {
        return std::pair(CommonInCode(x.byte), x.offset) < std::pair(CommonInCode(y.byte), y.offset);
    });
    const Anchor first{0, p.bytes[0]};
    if (fixed.empty()) return {first, first};
    if (fixed.size() == 1) return {first, fixed[0]};
    return {fixed[0], fixed[1]};
}

// What the scan still wants, and what it found.
struct ScanState {
    const BytePattern* patterns[3];
    EngineScan result;
    bool managerWanted = true;

    bool Done() const { return !managerWanted && result.intSetter && result.floatSetter; }

    static bool MatchesAt(const BytePattern& p, const uint8_t* pos, const uint8_t* end) {
        const std::size_t n = p.bytes.size();
        if (static_cast<std::size_t>(end - pos) < n) return false;
        for (std::size_t k = 0; k < n; ++k)
            if (p.mask[k] && pos[k] != p.bytes[k]) return false;
        return true;
    }

    // Every wanted pattern compared in full at one candidate position.
    void Check(const uint8_t* pos, const uint8_t* end) {
        if (managerWanted && MatchesAt(*patterns[0], pos, end)) {
            VoteForSite(pos, result.sites);
            if (result.sites.sitesSeen >= kMaxManagerSites) managerWanted = false;
        }
        if (!result.intSetter && MatchesAt(*patterns[1], pos, end)) result.intSetter = pos;
        if (!result.floatSetter && MatchesAt(*patterns[2], pos, end)) result.floatSetter = pos;
    }
};

// The anchors of up to three pattern groups. When every group's anchors sit at the same two
// offsets (the usual case: the three patterns have fixed bytes at many common offsets), only two
// loads serve all groups.
template <int G, bool Shared>
struct AnchorVectors {
    uint32_t offA[G], offB[G];
    __m128i byteA[G], byteB[G];
};

// The candidate lanes of the 16 positions starting at q (0xFF where some group's anchors agree).
template <int G, bool Shared>
inline __m128i CandidateLanes(const uint8_t* q, const AnchorVectors<G, Shared>& v) {
    __m128i any = _mm_setzero_si128();
    if constexpr (Shared) {
        const __m128i la = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + v.offA[0]));
        const __m128i lb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + v.offB[0]));
        for (int g = 0; g < G; ++g)
            any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(la, v.byteA[g]), _mm_cmpeq_epi8(lb, v.byteB[g])));
    } else {
        for (int g = 0; g < G; ++g) {
            __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + v.offA[g])), v.byteA[g]);
            __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + v.offB[g])), v.byteB[g]);
            any = _mm_or_si128(any, _mm_and_si128(a, b));
        }
    }
    return any;
}

// Scans one range in 64-byte steps while every pattern's anchors and whole length stay inside it;
// returns where it stopped (the rest is left to the byte-wise tail).
template <int G, bool Shared>
const uint8_t* ScanBlocks(const uint8_t* q, const uint8_t* end, std::size_t reach, const AnchorVectors<G, Shared>& v,
                          ScanState& state) {
    constexpr std::size_t kStep = 64;
    if (static_cast<std::size_t>(end - q) < reach + kStep) return q;
    const uint8_t* const stop = end - reach - kStep;  // the last step start whose loads stay inside
    while (q <= stop) {
        _mm_prefetch(reinterpret_cast<const char*>(q) + 1024, _MM_HINT_T0);
        const __m128i c0 = CandidateLanes<G, Shared>(q, v), c1 = CandidateLanes<G, Shared>(q + 16, v);
        const __m128i c2 = CandidateLanes<G, Shared>(q + 32, v), c3 = CandidateLanes<G, Shared>(q + 48, v);
        // One test for all 64 positions; the positions themselves only when there is something.
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3)))) [[unlikely]] {
            uint64_t bits = uint64_t(unsigned(_mm_movemask_epi8(c0))) | uint64_t(unsigned(_mm_movemask_epi8(c1))) << 16 |
                            uint64_t(unsigned(_mm_movemask_epi8(c2))) << 32 |
                            uint64_t(unsigned(_mm_movemask_epi8(c3))) << 48;
            for (; bits; bits &= bits - 1) state.Check(q + __builtin_ctzll(bits), end);
            if (state.Done()) return end;
        }
        q += kStep;
    }
    return q;
}

// The same scan, 32 positions per compare, where the processor and the system support AVX2.
template <int G>
struct WideAnchorBytes {
    __m256i a[G], b[G];
};

template <int G, bool Shared>
__attribute__((target("avx2"))) inline __m256i CandidateLanesAvx2(const uint8_t* q, const AnchorVectors<G, Shared>& v,
                                                                  const WideAnchorBytes<G>& w) {
    __m256i any = _mm256_setzero_si256();
    if constexpr (Shared) {
        const __m256i la = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + v.offA[0]));
        const __m256i lb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + v.offB[0]));
        for (int g = 0; g < G; ++g)
            any = _mm256_or_si256(any, _mm256_and_si256(_mm256_cmpeq_epi8(la, w.a[g]), _mm256_cmpeq_epi8(lb, w.b[g])));
    } else {
        for (int g = 0; g < G; ++g) {
            const __m256i a =
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + v.offA[g])), w.a[g]);
            const __m256i b =
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + v.offB[g])), w.b[g]);
            any = _mm256_or_si256(any, _mm256_and_si256(a, b));
        }
    }
    return any;
}

template <int G, bool Shared>
__attribute__((target("avx2"))) const uint8_t* ScanBlocksAvx2(const uint8_t* q, const uint8_t* end,
                                                               std::size_t reach,
                                                               const AnchorVectors<G, Shared>& v,
                                                               ScanState& state) {
    constexpr std::size_t kStep = 64;
    if (static_cast<std::size_t>(end - q) < reach + kStep) return q;
    // A 32-byte load at q + 32 + offset reads no further than the 16-byte loads of the SSE2 form.
    const uint8_t* const stop = end - reach - kStep;
    WideAnchorBytes<G> w;
    for (int g = 0; g < G; ++g) {
        w.a[g] = _mm256_broadcastsi128_si256(v.byteA[g]);
        w.b[g] = _mm256_broadcastsi128_si256(v.byteB[g]);
    }
    while (q <= stop) {
        _mm_prefetch(reinterpret_cast<const char*>(q) + 1024, _MM_HINT_T0);
        const __m256i c0 = CandidateLanesAvx2<G, Shared>(q, v, w), c1 = CandidateLanesAvx2<G, Shared>(q + 32, v, w);
        const __m256i both = _mm256_or_si256(c0, c1);
        if (!_mm256_testz_si256(both, both)) [[unlikely]] {
            uint64_t bits = uint64_t(uint32_t(_mm256_movemask_epi8(c0))) |
                            uint64_t(uint32_t(_mm256_movemask_epi8(c1))) << 32;
            for (; bits; bits &= bits - 1) state.Check(q + __builtin_ctzll(bits), end);
            if (state.Done()) return end;
        }
        q += kStep;
    }
    return q;
}

bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

template <int G, bool Shared>
void ScanRanges(const std::vector<ByteRange>& ranges, const std::array<AnchorPair, 3>& groups, std::size_t maxLen,
                bool avx2, ScanState& state) {
    AnchorVectors<G, Shared> v;
    for (int g = 0; g < G; ++g) {
        v.offA[g] = groups[g].a.offset;
        v.offB[g] = groups[g].b.offset;
        v.byteA[g] = _mm_set1_epi8(static_cast<char>(groups[g].a.byte));
        v.byteB[g] = _mm_set1_epi8(static_cast<char>(groups[g].b.byte));
    }
    // A 16-byte load at an anchor offset below maxLen reads up to maxLen + 15 bytes ahead.
    const std::size_t reach = maxLen + 15;
    for (const ByteRange& r : ranges) {
        const uint8_t* q = avx2 ? ScanBlocksAvx2<G, Shared>(r.begin, r.end, reach, v, state)
                                : ScanBlocks<G, Shared>(r.begin, r.end, reach, v, state);
        for (; q < r.end && !state.Done(); ++q) state.Check(q, r.end);
        if (state.Done()) return;
    }
}

// Two offsets at which every pattern has a fixed byte, the rarest such bytes overall; false when
// the patterns do not have two such offsets in common.
bool ChooseSharedOffsets(const BytePattern* const* patterns, int count, uint32_t& o1, uint32_t& o2) {
    std::size_t minLen = SIZE_MAX;
    for (int i = 0; i < count; ++i) minLen = std::min(minLen, patterns[i]->bytes.size());
    std::vector<std::pair<int, uint32_t>> scored;  // (how many patterns have a common byte there, offset)
    for (uint32_t k = 1; k < minLen; ++k) {
        int common = 0;
        bool fixed = true;
        for (int i = 0; i < count; ++i) {
            fixed = fixed && patterns[i]->mask[k];
            common += CommonInCode(patterns[i]->bytes[k]);
        }
        if (fixed) scored.push_back({common, k});
    }
    if (scored.size() < 2) return false;
    std::sort(scored.begin(), scored.end());  // fewest common bytes first, then the earliest offset
    if (scored[1].first > 0) return false;  // nothing rare in common: per-pattern anchors do better
    o1 = scored[0].second;
    o2 = scored[1].second;
    return true;
}

template <int G>
void Dispatch(bool shared, const std::vector<ByteRange>& ranges, const std::array<AnchorPair, 3>& groups,
              std::size_t maxLen, bool avx2, ScanState& state) {
    if (shared) ScanRanges<G, true>(ranges, groups, maxLen, avx2, state);
    else ScanRanges<G, false>(ranges, groups, maxLen, avx2, state);
}

}  // namespace

EngineScan ScanOnePass(const std::vector<ByteRange>& ranges, const BytePattern& manager,
                       const BytePattern& intSetter, const BytePattern& floatSetter, ScanVectors vectors) {
    const bool avx2 = vectors == ScanVectors::Widest && HasAvx2();
    ScanState state{{&manager, &intSetter, &floatSetter}, {}, true};
    std::size_t maxLen = 0;
    for (const BytePattern* p : state.patterns) {
        if (p->bytes.empty()) return {};
        maxLen = std::max(maxLen, p->bytes.size());
    }
    uint32_t o1 = 0, o2 = 0;
    const bool shared = ChooseSharedOffsets(state.patterns, 3, o1, o2);
    std::array<AnchorPair, 3> groups{};
    int count = 0;
    for (const BytePattern* p : state.patterns) {
        AnchorPair pair = shared ? AnchorPair{{o1, p->bytes[o1]}, {o2, p->bytes[o2]}} : ChooseAnchors(*p);
        if (std::find(groups.begin(), groups.begin() + count, pair) == groups.begin() + count) groups[count++] = pair;
    }
    switch (count) {
        case 1: Dispatch<1>(shared, ranges, groups, maxLen, avx2, state); break;
        case 2: Dispatch<2>(shared, ranges, groups, maxLen, avx2, state); break;
        default: Dispatch<3>(shared, ranges, groups, maxLen, avx2, state); break;
    }
    return state.result;
}

}  // namespace hw
