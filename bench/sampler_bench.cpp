// Building a hitch report from full sample buffers: four tracked threads of 400 samples of 48
// addresses and 32 other threads of 48 samples of 24, with symbol lookups that cost what a table
// lookup costs (the goal: well under 10 ms per report).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "sampler/hitch_report.h"
#include "sampler/sampler_state.h"

namespace {

// 4096 functions of 0x400 bytes in one module.
bool FunctionStart(void*, uint64_t address, uint64_t* start) {
    if (address < 0x140000000 || address >= 0x140000000 + 4096 * 0x400) return false;
    *start = address & ~uint64_t{0x3FF};
    return true;
}
bool ModuleOf(void*, uint64_t address, uint64_t* base, std::u16string* path) {
    if (address < 0x140000000 || address >= 0x140000000 + 4096 * 0x400) return false;
    *base = 0x140000000;
    *path = u"C:\\Games\\QVL\\Binaries\\Win64\\QVL-Win64-Shipping.exe";
    return true;
}
const hw::SymbolSource kSymbols{nullptr, &FunctionStart, &ModuleOf};

// Stacks drawn from a few hundred call paths, as a real hitch's samples repeat themselves.
template <int Capacity>
void Fill(hw::StackSampleOf<Capacity>& s, std::mt19937_64& rng) {
    const uint64_t path = rng() % 300;
    s.depth = Capacity;
    for (int k = 0; k < Capacity; ++k)
        s.addresses[static_cast<size_t>(k)] =
            0x140000000 + ((path * 131 + static_cast<uint64_t>(k) * 17) % 4096) * 0x400 + (rng() % 64);
}

hw::SamplerState FullState() {
    std::mt19937_64 rng(7);
    hw::SamplerState state;
    hw::InitSamplerState(state, 40.0, 20.0, 10'000'000);
    for (hw::TrackedThread& t : state.tracked) {
        hw::GiveSampleRoom(t, hw::kTrackedSampleCap);  // every engine thread found
        for (hw::StackSample& s : t.samples) Fill(s, rng);
        t.sampleCount = hw::kTrackedSampleCap;
    }
    for (int n = 0; n < 32; ++n) {
        hw::OtherThread o =
            hw::MakeOtherThread(nullptr, static_cast<uint32_t>(n), "worker " + std::to_string(n));
        for (hw::OtherStackSample& s : o.samples) Fill(s, rng);
        state.otherThreads.push_back(std::move(o));
    }
    return state;
}

void BM_HitchReportFromFullBuffers(benchmark::State& bs) {
    hw::SamplerState state = FullState();
    size_t bytes = 0;
    for (auto _ : bs) {
        for (hw::OtherThread& o : state.otherThreads)
            o.sampleCount = hw::kOtherSampleCap;  // the report resets them
        std::string report = hw::FormatHitchReport(state, 123.4, 1, kSymbols);
        bytes = report.size();
        benchmark::DoNotOptimize(report);
    }
    bs.counters["report_bytes"] = static_cast<double>(bytes);
    bs.counters["goal_ms"] = 10.0;
}
BENCHMARK(BM_HitchReportFromFullBuffers)->Unit(benchmark::kMillisecond);

}  // namespace
