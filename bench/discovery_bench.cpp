// The search for the engine's three patterns over a 256 MiB image made of the loaded sections (code
// and data, no debug sections) of the x64 Windows DLLs that Wine installs, with the patterns planted
// as the stand-in game has them. Measured side by side in one run: one pass that only reads every
// byte (the memory-bandwidth floor), the straightforward three-walk search, and the one-pass scan.
// Each search's time is also printed as a ratio to the floor.
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/discovery.h"
#include "settings/pattern.h"

namespace {

using namespace hw;
namespace fs = std::filesystem;

constexpr std::size_t kImageBytes = 256u << 20;
constexpr const char* kDllFolder = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

// Returns 0 when the field would run past the end, so a truncated header reads as zeros; memcpy
// because file offsets need not be aligned.
uint32_t U32(const std::string& b, std::size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t U16(const std::string& b, std::size_t at) {
    uint16_t v = 0;
    if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
    return v;
}

// Appends the raw bytes of one PE file's loaded sections; debug sections (".debug*", and the "/N"
// long names under which mingw keeps them) are left out.
void AppendLoadedSections(const fs::path& file, std::vector<uint8_t>& image) {
    std::ifstream in(file, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 0x40 is the size of the DOS header, which guarantees that the offset field at 0x3C can be
    // read.
    if (b.size() < 0x40 || b.compare(0, 2, "MZ") != 0) return;
    const uint32_t pe = U32(b, 0x3C);
    // The explicit length 4 keeps the two zero bytes in the signature. 0x8664 is the x64 machine
    // type, so 32-bit DLLs add nothing.
    if (b.compare(pe, 4, std::string("PE\0\0", 4)) != 0 || U16(b, pe + 4) != 0x8664) return;
    const uint16_t sections = U16(b, pe + 6);
    // The section table follows the 4-byte signature, the 20-byte file header and the optional
    // header, whose size is stored at pe + 20. With pe = 128 and an optional header of 240 bytes
    // it starts at 392.
    const std::size_t table = pe + 24 + U16(b, pe + 20);
    for (uint16_t i = 0; i < sections && image.size() < kImageBytes; ++i) {
        const std::size_t s = table + 40u * i;
        // Names are padded with zeros to 8 bytes, and c_str() cuts the padding off.
        const std::string name = b.substr(s, 8).c_str();
        if (name.starts_with(".debug") || name.starts_with("/")) continue;
        const uint32_t virtualSize = U32(b, s + 8), rawSize = U32(b, s + 16), rawAt = U32(b, s + 20);
        // Raw data is padded to the file alignment, so the smaller size wins: virtual 0x1234 with
        // raw 0x1400 gives 0x1234. A virtual size of 0 falls back to the raw size. The outer
        // minimum keeps the image from growing past kImageBytes.
        std::size_t n = std::min<std::size_t>(virtualSize ? std::min(virtualSize, rawSize) : rawSize,
                                              kImageBytes - image.size());
        if (rawAt + n > b.size()) continue;
        image.insert(image.end(), b.begin() + rawAt, b.begin() + rawAt + n);
    }
}

// The ranges and the planted displacements hold addresses inside bytes, so that buffer must not be
// reallocated once they are set. withSetters records which variant the buffer currently holds.
struct Image {
    std::vector<uint8_t> bytes;
    std::vector<ByteRange> ranges;
    BytePattern manager, intSetter, floatSetter;
    std::vector<uint8_t> savedInt, savedFloat;
    std::size_t intAt = 0, floatAt = 0;
    std::size_t dllCount = 0;
    bool withSetters = false;

    // Wildcard positions get the filler 0x11, so the planted bytes are the same on each run.
    void Put(std::size_t at, const BytePattern& p) {
        for (std::size_t k = 0; k < p.bytes.size(); ++k) bytes[at + k] = p.mask[k] ? p.bytes[k] : 0x11;
    }
    // Each displacement counts from the end of its own four bytes: bytes 3 to 6 from base + 7,
    // bytes 20 to 23 from base + 24. A site at offset 0x1000 aiming twice at 0x5000 stores 0x3FF9
    // and 0x3FE8. Put goes first, because it writes the whole pattern and would overwrite
    // displacements already stored.
    void PlantSite(std::size_t at, uintptr_t first, uintptr_t second) {
        Put(at, manager);
        const uintptr_t base = reinterpret_cast<uintptr_t>(bytes.data() + at);
        int32_t d1 = static_cast<int32_t>(first - (base + 7)), d2 = static_cast<int32_t>(second - (base + 24));
        std::memcpy(bytes.data() + at + 3, &d1, 4);
        std::memcpy(bytes.data() + at + 20, &d2, 4);
    }
    // Switches the one buffer in place instead of keeping a second 256 MiB image. The saved bytes
    // make it reversible, so the benchmarks can ask for either variant in any order.
    void SetVariant(bool setters) {
        if (setters == withSetters) return;
        if (setters) {
            Put(intAt, intSetter);
            Put(floatAt, floatSetter);
        } else {
            std::memcpy(bytes.data() + intAt, savedInt.data(), savedInt.size());
            std::memcpy(bytes.data() + floatAt, savedFloat.data(), savedFloat.size());
        }
        withSetters = setters;
    }
};

// Built on the first call and then shared by reference, so a variant set by one benchmark stays
// until another changes it.
Image& TheImage() {
    static Image img = [] {
        Image m;
        m.manager = ParseBytePattern(kManagerPatternText);
        m.intSetter = ParseBytePattern(kIntSetterPatternText);
        m.floatSetter = ParseBytePattern(kFloatSetterPatternText);
        std::vector<fs::path> dlls;
        std::error_code ec;
        // With the error code, a folder that can't be opened gives an empty list instead of an
        // exception.
        for (const auto& e : fs::directory_iterator(kDllFolder, ec))
            if (e.path().extension() == ".dll") dlls.push_back(e.path());
        // Directory order is unspecified; sorting gives the same image from the same set of DLLs.
        std::sort(dlls.begin(), dlls.end());
        m.dllCount = dlls.size();
        m.bytes.reserve(kImageBytes);
        // The list is appended again, up to 16 times, until the image is full.
        for (int round = 0; round < 16 && !dlls.empty() && m.bytes.size() < kImageBytes; ++round)
            for (const fs::path& p : dlls) {
                if (m.bytes.size() >= kImageBytes) break;
                AppendLoadedSections(p, m.bytes);
            }
        m.bytes.resize(kImageBytes, 0xCC);  // only if there were too few DLLs
        // Three regions, as an executable's code, read-only data and data.
        const std::size_t code = kImageBytes / 10 * 6, rdata = kImageBytes / 10 * 3;
        uint8_t* b = m.bytes.data();
        // The last range ends at kImageBytes and so takes up the remainder of the divisions:
        // 161061270, 80530635 and 26843551 bytes.
        m.ranges = {{b, b + code}, {b + code, b + code + rdata}, {b + code + rdata, b + kImageBytes}};
        // As the stand-in game has them: 18 sites agreeing on the slot and 3 that disagree, spread
        // over the code; the setters near its end.
        const uintptr_t slot = reinterpret_cast<uintptr_t>(b + code + rdata + 4096);
        // A step of code / 23 puts the last site at 21/23 of the code, short of the setters in its
        // final MiB. Sites 18 to 20 aim their second displacement 8 bytes past the slot, so their
        // two targets differ.
        for (int i = 0; i < 21; ++i)
            m.PlantSite(static_cast<std::size_t>(i + 1) * (code / 23), slot, i < 18 ? slot : slot + 8);
        m.intAt = code - (1u << 20);
        m.floatAt = code - (1u << 19);
        // Must be saved before SetVariant first writes the setters, as these bytes are what it
        // restores.
        m.savedInt.assign(b + m.intAt, b + m.intAt + m.intSetter.bytes.size());
        m.savedFloat.assign(b + m.floatAt, b + m.floatAt + m.floatSetter.bytes.size());
        // Returning moves the vector at most, which keeps its buffer, so the addresses taken above
        // stay valid.
        return m;
    }();
    return img;
}

// Milliseconds per iteration of the floor, wall-clock and CPU time of this thread (the machine may
// be shared: the CPU-time ratio is the steadier one).
double floorMs = 0.0, floorCpuMs = 0.0;

double ThreadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// ORs all bytes into the result, so the loads can't be dropped as unused. Four separate
// accumulators keep the loads of one step from waiting on a single register.
uint64_t ReadEveryByte(const std::vector<ByteRange>& ranges) {
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    for (const ByteRange& r : ranges) {
        const uint8_t* p = r.begin;
        for (; p + 64 <= r.end; p += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(p) + 1024, _MM_HINT_T0);
            a = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            b = _mm_or_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
            c = _mm_or_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
            d = _mm_or_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
        }
        // The tail shorter than 64 bytes: the 26843551-byte range leaves 31.
        for (; p < r.end; ++p) a = _mm_or_si128(a, _mm_cvtsi32_si128(*p));
    }
    __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(all)) ^ static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(all, 8)));
}

bool SameScan(const EngineScan& x, const EngineScan& y) {
    return x.sites.sitesSeen == y.sites.sitesSeen && x.sites.votes == y.sites.votes && x.intSetter == y.intSetter &&
           x.floatSetter == y.floatSetter;
}

// Reports the mean time per iteration. The floor's figures stay in globals for later benchmarks to
// divide by; if the floor has not run, they are 0 and the ratio counters are left out.
template <typename F>
void Measure(benchmark::State& state, F&& once, bool isFloor) {
    Image& img = TheImage();
    double totalMs = 0.0, totalCpuMs = 0.0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = ThreadCpuMs();
        once(img);
        totalCpuMs += ThreadCpuMs() - c0;
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    const double ms = totalMs / static_cast<double>(state.iterations());
    const double cpuMs = totalCpuMs / static_cast<double>(state.iterations());
    // Stored before the ratios are computed, so the floor itself shows 1.
    if (isFloor) floorMs = ms, floorCpuMs = cpuMs;
    state.counters["ms"] = ms;
    state.counters["cpu_ms"] = cpuMs;
    if (floorMs > 0) state.counters["x_floor"] = ms / floorMs;
    if (floorCpuMs > 0) state.counters["cpu_x_floor"] = cpuMs / floorCpuMs;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageBytes));
}

void BM_Floor_ReadEveryByte(benchmark::State& state) {
    Measure(state, [](Image& img) { benchmark::DoNotOptimize(ReadEveryByte(img.ranges)); }, true);
}

// Runs both searches once, untimed, before measuring, so that no time is reported for scans that
// disagree. The variant must be set first, since the check and the timed loop read the same
// buffer.
void Search(benchmark::State& state, bool withSetters, bool onePass) {
    Image& img = TheImage();
    img.SetVariant(withSetters);
    const EngineScan ours = ScanOnePass(img.ranges, img.manager, img.intSetter, img.floatSetter);
    const EngineScan plain = ScanStraightforward(img.ranges, img.manager, img.intSetter, img.floatSetter);
    if (!SameScan(ours, plain)) {
        state.SkipWithError("the one-pass scan and the straightforward search disagree");
        return;
    }
    const VoteWinner best = BestSite(ours.sites);
    state.SetLabel(std::to_string(img.dllCount) + " DLLs; " + std::to_string(best.votes) + " of " +
                   std::to_string(ours.sites.sitesSeen) + " sites agree, setters " +
                   (ours.intSetter && ours.floatSetter ? "found" : "not found") + ", same as straightforward");
    Measure(state, [onePass](Image& i) {
        EngineScan s = onePass ? ScanOnePass(i.ranges, i.manager, i.intSetter, i.floatSetter)
                               : ScanStraightforward(i.ranges, i.manager, i.intSetter, i.floatSetter);
        benchmark::DoNotOptimize(s.intSetter);
    }, false);
}

void BM_Straightforward_WithSetters(benchmark::State& s) { Search(s, true, false); }
void BM_OnePass_WithSetters(benchmark::State& s) { Search(s, true, true); }
void BM_Straightforward_NoSetters(benchmark::State& s) { Search(s, false, false); }
void BM_OnePass_NoSetters(benchmark::State& s) { Search(s, false, true); }

// Registered first because benchmarks run in registration order by default, and the ratios of the
// others need its result.
BENCHMARK(BM_Floor_ReadEveryByte)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Straightforward_WithSetters)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OnePass_WithSetters)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Straightforward_NoSetters)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OnePass_NoSetters)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
