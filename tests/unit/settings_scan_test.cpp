/*
 * Tests the search for byte patterns in memory and the choice of one address from what the matches
 * name. Bytes, Put and PlantSite write matching bytes into a buffer, the scan or the whole
 * discovery runs over it, and addresses, vote counts and log lines are compared. Absolute
 * addresses into a buffer hold only while it keeps its storage. Both vector forms of the one-pass
 * scan must give what the straightforward search gives, on fixed cases and on seeded random
 * buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/perf_clock.h"
#include "settings/discovery.h"
#include "settings/engine.h"
#include "settings/pattern.h"
#include "settings/settings_state.h"
#include "settings/test_hooks_posix.h"
#include "test_support.h"

namespace hw {
namespace {

using test::FlushToStrings;

const BytePattern& Manager() {
    static const BytePattern p = ParseBytePattern(kManagerPatternText);
    return p;
}
const BytePattern& IntSetter() {
    static const BytePattern p = ParseBytePattern(kIntSetterPatternText);
    return p;
}
const BytePattern& FloatSetter() {
    static const BytePattern p = ParseBytePattern(kFloatSetterPatternText);
    return p;
}

// Makes bytes that match the pattern. Parsing leaves 0 at a wildcard, so the fill is 0x5A: a scan
// that compared wildcards with the stored 0 would miss the copy.
std::vector<uint8_t> Bytes(const BytePattern& p, uint8_t wildcardFill = 0x5A) {
    std::vector<uint8_t> b = p.bytes;
    for (size_t i = 0; i < b.size(); ++i)
        if (!p.mask[i]) b[i] = wildcardFill;
    return b;
}

void Put(std::vector<uint8_t>& buf, size_t at, const std::vector<uint8_t>& bytes) {
    std::memcpy(buf.data() + at, bytes.data(), bytes.size());
}

void PutInt32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

// A manager site at buf[at] whose two loads name the given addresses.
void PlantSite(std::vector<uint8_t>& buf, size_t at, uintptr_t first, uintptr_t second) {
    // The pattern goes in first, since it fills the wildcards too and would overwrite
    // displacements written before it.
    Put(buf, at, Bytes(Manager()));
    uint8_t* p = buf.data() + at;
    const uintptr_t base = reinterpret_cast<uintptr_t>(p);
    // A load stores the distance from its own end: the four bytes at 3 end at 7, those at 20 end
    // at 24. For a site at offset 0 and a slot at 50000 that is 49993 and 49976, and both lead to
    // the same slot.
    PutInt32(p + 3, static_cast<int32_t>(first - (base + 7)));
    PutInt32(p + 20, static_cast<int32_t>(second - (base + 24)));
}

TEST(SettingsPattern, ParsesBytesAndBothWildcardForms) {
    BytePattern p = ParseBytePattern("48 ?? ? 8b  0F ?");
    EXPECT_EQ(p.bytes, (std::vector<uint8_t>{0x48, 0, 0, 0x8B, 0x0F, 0}));
    EXPECT_EQ(p.mask, (std::vector<uint8_t>{1, 0, 0, 1, 1, 0}));
    // Later tests write out offsets that rest on the lengths 27, 64 and 73, so a changed pattern
    // text shows here first.
    struct {
        const BytePattern& p;
        size_t length, wildcards;
    } known[] = {{Manager(), 27, 12}, {IntSetter(), 64, 4}, {FloatSetter(), 73, 4}};
    for (const auto& k : known) {
        EXPECT_EQ(k.p.bytes.size(), k.length);
        EXPECT_EQ(std::count(k.p.mask.begin(), k.p.mask.end(), 0), static_cast<long>(k.wildcards));
        EXPECT_EQ(k.p.mask[0], 1);
        EXPECT_EQ(k.p.bytes[0], 0x48);
    }
}

// The search resumes at m + 1, not past the match, so overlaps count: 0, 1 and 2 lie in the run of
// five 0xAA. Offset 3 fails on the 0x00 at 5; 4 matches through bytes 4 and 6.
TEST(SettingsPattern, OverlappingMatchesAndRangeEnds) {
    BytePattern p = ParseBytePattern("AA ?? AA");
    std::vector<uint8_t> buf = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x00, 0xAA, 0x01, 0xAA};
    std::vector<size_t> found;
    const uint8_t* end = buf.data() + buf.size();
    for (const uint8_t* m = FindNextMatch(buf.data(), end, p); m; m = FindNextMatch(m + 1, end, p))
        found.push_back(static_cast<size_t>(m - buf.data()));
    EXPECT_EQ(found, (std::vector<size_t>{0, 1, 2, 4, 6}));
    // The last match ends exactly at the range's end; one byte less and it is gone.
    EXPECT_EQ(FindNextMatch(buf.data() + 5, end - 1, p), nullptr);
    EXPECT_EQ(FindNextMatch(buf.data() + 5, end, p), buf.data() + 6);
    EXPECT_EQ(FindNextMatch(buf.data(), buf.data() + 2, p), nullptr);
}

// There is no fixed first byte to look for. Offsets 2 and 3 are followed by 0x8B; the 0x8B at 4
// has nothing after it and can only end a match.
TEST(SettingsPattern, LeadingWildcardMatchesAnyFirstByte) {
    const BytePattern p = ParseBytePattern("?? 8B");
    const std::vector<uint8_t> buf = {0x8B, 0x00, 0x48, 0x8B, 0x8B};
    std::vector<size_t> found;
    const uint8_t* end = buf.data() + buf.size();
    for (const uint8_t* m = FindNextMatch(buf.data(), end, p); m; m = FindNextMatch(m + 1, end, p))
        found.push_back(static_cast<size_t>(m - buf.data()));
    EXPECT_EQ(found, (std::vector<size_t>{2, 3}));
}

// The tests lay the buffer out so that nothing overwrites anything else: sites from offset 0,
// slots from 50000, the setters at 60000 and 62000.
class SettingsDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        PerfClock::Init();
        FlushToStrings();
        // The three patterns begin with a fixed 0x48, so 0xCC filler cannot start a match.
        buf_.assign(64 * 1024, 0xCC);
    }
    void TearDown() override {
        // The ranges point into buf_, which goes away with the fixture, so they are withdrawn
        // here.
        platform::SetMainModuleRangesForTests({});
    }
    uintptr_t Addr(size_t offset) const { return reinterpret_cast<uintptr_t>(buf_.data()) + offset; }
    std::vector<ByteRange> Whole() const { return {{buf_.data(), buf_.data() + buf_.size()}}; }
    void PlantSetters() {
        Put(buf_, 60000, Bytes(IntSetter()));
        Put(buf_, 62000, Bytes(FloatSetter()));
    }
    // Runs discovery from a fresh state and returns its log lines, each without its 15-character
    // stamp and ended by "|". Nothing moves the fake clock once it is set.
    std::string Discover() {
        test::FakeClock clock;
        clock.Set(1000);
        settings_ = SettingsState{};
        DiscoverConsoleManagerIn(settings_, Whole(), clock.Now());
        std::string log = FlushToStrings().log;
        std::string out;
        for (size_t pos = 0; pos < log.size();) {
            size_t nl = log.find('\n', pos);
            out += log.substr(pos + 15, nl - pos - 15) + "|";
            pos = nl + 1;
        }
        return out;
    }
    std::vector<uint8_t> buf_;
    SettingsState settings_;
};

// The rows pin down the vote. It takes 16 agreeing sites, as a count and not a share, so 15 of 15
// fails and 16 of 20 passes. Counting ends at 64 sites, so 70 planted read as 64 of 64. The
// mismatch line follows when the slot or the setters are missing.
TEST_F(SettingsDiscoveryTest, VoteOutcomesInTheDiscoveryLine) {
    const std::string ok = ", int setter found, float setter found, scan 0 ms|";
    const std::string mismatch = "settings: this game build doesn't match; engine settings are left alone|";
    struct Case {
        int agreeing, disagreeing;
        bool setters;
        std::string expected;
    } cases[] = {
        {16, 0, true, "settings: console manager found (16 of 16 sites agree)" + ok},
        {15, 0, true, "settings: console manager NOT FOUND (15 of 15 sites agree)" + ok + mismatch},
        {16, 4, true, "settings: console manager found (16 of 20 sites agree)" + ok},
        {0, 0, true, "settings: console manager NOT FOUND (0 of 0 sites agree)" + ok + mismatch},
        {70, 0, true, "settings: console manager found (64 of 64 sites agree)" + ok},
        {20, 0, false,
         "settings: console manager found (20 of 20 sites agree), int setter NOT FOUND, float setter NOT FOUND, "
         "scan 0 ms|" + mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        buf_.assign(buf_.size(), 0xCC);
        const uintptr_t slot = Addr(50000);
        size_t at = 0;
        // A disagreeing site names the slot only in its first load. Steps of 40 leave room for a
        // site's 27 bytes.
        for (int i = 0; i < c.disagreeing; ++i, at += 40) PlantSite(buf_, at, slot, Addr(50008 + 8 * i));
        for (int i = 0; i < c.agreeing; ++i, at += 40) PlantSite(buf_, at, slot, slot);
        if (c.setters) PlantSetters();
        EXPECT_EQ(Discover(), c.expected);
        const bool found = c.agreeing >= 16;
        EXPECT_EQ(settings_.engine.consoleManagerSlot, found ? reinterpret_cast<ConsoleManager**>(slot) : nullptr);
        EXPECT_EQ(settings_.engine.usable, found && c.setters);
        // The setters do not depend on the vote: the rows with 15 and 0 sites still expect both.
        if (c.setters) {
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(settings_.engine.intSetter), buf_.data() + 60000);
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(settings_.engine.floatSetter), buf_.data() + 62000);
        }
    }
}

// The higher address gets its 20 votes first, so a win for the lower one comes from the address
// and not from the order of the walk.
TEST_F(SettingsDiscoveryTest, TiesGoToTheLowerAddressAndOnlyTheFirst64SitesCount) {
    const uintptr_t low = Addr(50000), high = Addr(50016);
    size_t at = 0;
    for (int i = 0; i < 20; ++i, at += 30) PlantSite(buf_, at, high, high);
    for (int i = 0; i < 20; ++i, at += 30) PlantSite(buf_, at, low, low);
    PlantSetters();
    EXPECT_EQ(Discover(), "settings: console manager found (20 of 40 sites agree), int setter found, float setter "
                          "found, scan 0 ms|");
    EXPECT_EQ(settings_.engine.consoleManagerSlot, reinterpret_cast<ConsoleManager**>(low));

    // 30 for one slot, then 40 for another: the walk stops at 64, so the second has only 34.
    buf_.assign(buf_.size(), 0xCC);
    // The refill keeps the buffer's size and so its storage, which leaves low and high valid.
    at = 0;
    for (int i = 0; i < 30; ++i, at += 30) PlantSite(buf_, at, low, low);
    for (int i = 0; i < 40; ++i, at += 30) PlantSite(buf_, at, high, high);
    PlantSetters();
    SiteVotes votes;
    CollectSiteVotes(Whole(), Manager(), votes);
    EXPECT_EQ(votes.sitesSeen, 64u);
    EXPECT_EQ(votes.votes[low], 30u);
    EXPECT_EQ(votes.votes[high], 34u);
    Discover();
    EXPECT_EQ(settings_.engine.consoleManagerSlot, reinterpret_cast<ConsoleManager**>(high));
}

// The ranges touch, so a scan that looked past a range's end would find the rest of the match
// there. The 16th site starts at 600 and has 26 of its 27 bytes in the first range; the int setter
// has 63 of its 64 in the second. The float setter lies whole in the third.
TEST_F(SettingsDiscoveryTest, MatchesNeverSpanTwoRanges) {
    for (int i = 0; i < 16; ++i) PlantSite(buf_, 40 * i, Addr(50000), Addr(50000));
    PlantSetters();
    // Cut the buffer one byte inside the 16th site and one byte inside the int setter.
    std::vector<ByteRange> ranges = {{buf_.data(), buf_.data() + 40 * 15 + 26},
                                     {buf_.data() + 40 * 15 + 26, buf_.data() + 60063},
                                     {buf_.data() + 60063, buf_.data() + buf_.size()}};
    for (int form = 0; form < 3; ++form) {
        EngineScan s = form == 0 ? ScanStraightforward(ranges, Manager(), IntSetter(), FloatSetter())
                                 : ScanOnePass(ranges, Manager(), IntSetter(), FloatSetter(),
                                               form == 1 ? ScanVectors::Widest : ScanVectors::Sse2);
        EXPECT_EQ(s.sites.sitesSeen, 15u);
        EXPECT_EQ(s.intSetter, nullptr);
        EXPECT_EQ(s.floatSetter, buf_.data() + 62000);
    }
}

TEST_F(SettingsDiscoveryTest, MainModuleWalkFeedsDiscovery) {
    for (int i = 0; i < 17; ++i) PlantSite(buf_, 40 * i, Addr(50000), Addr(50000));
    PlantSetters();
    platform::SetMainModuleRangesForTests(Whole());
    EXPECT_TRUE(DiscoverConsoleManager(settings_));
    EXPECT_EQ(settings_.engine.consoleManagerSlot, reinterpret_cast<ConsoleManager**>(Addr(50000)));
}

// Regions of a module as a table; the query answers from it.
std::vector<MemoryRegion> fakeRegions;
// Region bounds are half-open, and an address in no region makes the query fail.
bool QueryFake(uintptr_t address, MemoryRegion& region) {
    for (const MemoryRegion& r : fakeRegions)
        if (address >= r.base && address < r.base + r.size) {
            region = r;
            return true;
        }
    return false;
}

TEST(SettingsWalk, OnlyCommittedReadableNonGuardRegionsCutAtTheModuleEnd) {
    const uintptr_t b = 0x10000;
    fakeRegions = {
        {b + 0x0000, 0x1000, 0x1000, 0x02},   // read-only: yes
        {b + 0x1000, 0x1000, 0x1000, 0x10},   // execute-only: no
        {b + 0x2000, 0x1000, 0x1000, 0x20},   // execute-read: yes
        {b + 0x3000, 0x1000, 0x1000, 0x01},   // no access: no
        {b + 0x4000, 0x1000, 0x1000, 0x104},  // read-write guard page: no
        {b + 0x5000, 0x1000, 0x2000, 0x04},   // reserved: no
        {b + 0x6000, 0x1000, 0x1000, 0x08},   // write-copy: yes
        {b + 0x7000, 0x1000, 0x1000, 0x40},   // execute-read-write: yes
        {b + 0x8000, 0x1000, 0x1000, 0x80},   // execute-write-copy: yes
        {b + 0x9000, 0x3000, 0x1000, 0x04},   // read-write, reaching past the module's end: cut
    };
    // Neighbouring regions stay separate ranges, as from 0x6000 on. The last one would run to
    // 0xC000 and is cut at 0xA800.
    auto ranges = ReadableRanges(b, b + 0xA800, &QueryFake);
    std::vector<std::pair<uintptr_t, uintptr_t>> got;
    for (const ByteRange& r : ranges)
        got.emplace_back(reinterpret_cast<uintptr_t>(r.begin) - b, reinterpret_cast<uintptr_t>(r.end) - b);
    EXPECT_EQ(got, (std::vector<std::pair<uintptr_t, uintptr_t>>{
                       {0, 0x1000}, {0x2000, 0x3000}, {0x6000, 0x7000}, {0x7000, 0x8000}, {0x8000, 0x9000},
                       {0x9000, 0xA800}}));
    // A failing query ends the walk with what was found before.
    fakeRegions.erase(fakeRegions.begin() + 3);
    // With the entry for 0x3000 gone the query fails there, so the readable regions further up are
    // not reached.
    EXPECT_EQ(ReadableRanges(b, b + 0xA800, &QueryFake).size(), 2u);
}

// Both vector forms of the one-pass scan (AVX2 where this machine has it, and SSE2) against the
// straightforward search.
void ExpectSameScan(const std::vector<ByteRange>& ranges, const BytePattern& site = Manager(),
                    const BytePattern& a = IntSetter(), const BytePattern& b = FloatSetter()) {
    // A failed ASSERT returns from this function only; the caller goes on with its next round.
    const EngineScan plain = ScanStraightforward(ranges, site, a, b);
    for (ScanVectors form : {ScanVectors::Widest, ScanVectors::Sse2}) {
        const EngineScan x = ScanOnePass(ranges, site, a, b, form);
        ASSERT_EQ(x.sites.sitesSeen, plain.sites.sitesSeen);
        ASSERT_EQ(x.sites.votes, plain.sites.votes);
        ASSERT_EQ(x.intSetter, plain.intSetter);
        ASSERT_EQ(x.floatSetter, plain.floatSetter);
    }
}

TEST(SettingsOnePassScan, SameResultsAsTheStraightforwardSearchOnAdversarialBuffers) {
    std::mt19937_64 rng(12345);
    const std::vector<uint8_t> pieces[] = {Bytes(Manager()), Bytes(IntSetter()), Bytes(FloatSetter())};
    // Bytes the patterns are made of, so near-misses are everywhere.
    std::vector<uint8_t> alphabet;
    for (const auto& p : pieces) alphabet.insert(alphabet.end(), p.begin(), p.end());
    int withMatches = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> buf(64 + rng() % 6000);
        for (uint8_t& x : buf) x = (rng() % 4) ? alphabet[rng() % alphabet.size()] : static_cast<uint8_t>(rng());
        // Whole patterns (sometimes overlapping one another), manager sites voting for a few slots,
        // then and patterns with one byte spoilt.
        const int plants = static_cast<int>(rng() % 120);
        for (int i = 0; i < plants; ++i) {
            const auto& piece = pieces[rng() % 3];
            // The buffer may be as small as 64 bytes; skipping here keeps the subtraction below
            // from wrapping.
            if (piece.size() >= buf.size()) continue;
            size_t at = rng() % (buf.size() - piece.size() + 1);
            if (rng() % 3 == 0 && i > 0) at = std::min(at, buf.size() - piece.size());  // flush with the end
            Put(buf, at, piece);
            // A site left as planted has 0x5A in both displacements, so its loads name addresses
            // 17 apart and disagree. About half the sites therefore get one of three slots, and a
            // quarter of those a second load 8 bytes off.
            if (&piece == &pieces[0] && rng() % 2) {
                const uintptr_t slot = reinterpret_cast<uintptr_t>(buf.data()) + (rng() % 3) * 8;
                PlantSite(buf, at, slot, rng() % 4 ? slot : slot + 8);
            }
            // The XOR value runs from 1 to 255, so the byte does change; on a wildcard position
            // the pattern still matches.
            if (rng() % 4 == 0) buf[at + rng() % piece.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        }
        // Split into ranges at random places, some of them inside a pattern.
        std::vector<ByteRange> ranges;
        size_t pos = 0;
        while (pos < buf.size()) {
            size_t len = std::min(buf.size() - pos, static_cast<size_t>(1 + rng() % 2500));
            if (rng() % 5 == 0) pos += std::min(len, static_cast<size_t>(rng() % 64));  // a gap: unreadable
            if (pos >= buf.size()) break;
            // The gap may have used up part of len, so it is capped again to stay inside the
            // buffer.
            len = std::min(len, buf.size() - pos);
            ranges.push_back({buf.data() + pos, buf.data() + pos + len});
            pos += len;
        }
        SCOPED_TRACE(round);
        ExpectSameScan(ranges);
        withMatches += ScanStraightforward(ranges, Manager(), IntSetter(), FloatSetter()).sites.sitesSeen > 0;
    }
    EXPECT_GT(withMatches, 200);  // the rounds really exercise matches, not just misses
}

TEST(SettingsOnePassScan, PatternsWithoutCommonOffsetsUseTheirOwnAnchors) {
    // No two offsets are fixed in all three, so each pattern is filtered on its own anchors.
    const BytePattern site = ParseBytePattern("5A ?? ?? ?? ?? ?? ?? 5B ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??");
    // Fixed offsets are 0 and 7 in the site, 0 to 2 here and 0, 2 and 4 in b, so 0 is the only one
    // in common.
    const BytePattern a = ParseBytePattern("6A 6B 6C");
    const BytePattern b = ParseBytePattern("7A ?? 7B ?? 7C");
    const uint8_t alphabet[] = {0x5A, 0x5B, 0x6A, 0x6B, 0x6C, 0x7A, 0x7B, 0x7C};
    std::mt19937_64 rng(99);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> buf(1 + rng() % 3000);
        // Two bytes in three come from the eight fixed ones, so a fixed position fits about one
        // time in twelve and matches arise without planting.
        for (uint8_t& x : buf) x = rng() % 3 ? alphabet[rng() % 8] : static_cast<uint8_t>(rng());
        std::vector<ByteRange> ranges;
        for (size_t pos = 0; pos < buf.size();) {
            size_t len = std::min(buf.size() - pos, static_cast<size_t>(1 + rng() % 700));
            ranges.push_back({buf.data() + pos, buf.data() + pos + len});
            pos += len;
        }
        SCOPED_TRACE(round);
        ExpectSameScan(ranges, site, a, b);
    }
}

TEST(SettingsOnePassScan, SitesStopAt64EvenWhenSettersComeLater) {
    // The filler is the first byte of all three patterns, so each position looks like a possible
    // start.
    std::vector<uint8_t> buf(16384, 0x48);
    // The sites stand back to back and the 64th ends at 1728; from there the scan must go on to
    // the setters without counting more sites.
    for (int i = 0; i < 100; ++i) PlantSite(buf, 27 * i, reinterpret_cast<uintptr_t>(buf.data()), 0);
    Put(buf, 16384 - 73, Bytes(FloatSetter()));
    Put(buf, 16384 - 73 - 64, Bytes(IntSetter()));
    ExpectSameScan({{buf.data(), buf.data() + buf.size()}});
    EngineScan s = ScanOnePass({{buf.data(), buf.data() + buf.size()}}, Manager(), IntSetter(), FloatSetter());
    EXPECT_EQ(s.sites.sitesSeen, 64u);
    EXPECT_EQ(s.floatSetter, buf.data() + 16384 - 73);
}

}  // namespace
}  // namespace hw
