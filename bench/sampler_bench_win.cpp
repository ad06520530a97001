// The sampler under Wine: how long a capture holds its thread stopped, against a bare
// suspend + GetThreadContext + resume; the whole capture with its walk; the time to build a report
// from full sample buffers with the system's symbol lookups; and the memory the sampler reserves.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "bench_line.h"
#include "sampler/hitch_report.h"
#include "sampler/sampler_state.h"
#include "sampler/sampler_win.h"
#include "sampler/stack_capture_win.h"

namespace {

std::atomic<bool> stop{false};
volatile unsigned long long sink = 0;

// A running thread with a stack of some depth and size: 24 frames of 2 KiB locals each.
__attribute__((noinline)) void Deep(int depth) {
    volatile char locals[2048];
    locals[0] = static_cast<char>(depth);
    if (depth > 0) {
        Deep(depth - 1);
    } else {
        while (!stop.load(std::memory_order_relaxed)) sink = sink + 1;
    }
    sink = sink + static_cast<unsigned long long>(locals[0]);
}

DWORD WINAPI Target(void*) {
    Deep(24);
    return 0;
}

double Ms(LARGE_INTEGER a, LARGE_INTEGER b, double freq) {
    return (b.QuadPart - a.QuadPart) * 1000.0 / freq;
}

struct Series {
    std::vector<double> us;
    double Median() {
        std::sort(us.begin(), us.end());
        return us.empty() ? 0 : us[us.size() / 2];
    }
    double Mean() const {
        double s = 0;
        for (double v : us) s += v;
        return us.empty() ? 0 : s / static_cast<double>(us.size());
    }
};

}  // namespace

int main() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    const double freq = static_cast<double>(f.QuadPart);
    HANDLE t = CreateThread(nullptr, 0, &Target, nullptr, 0, nullptr);
    Sleep(100);
    HANDLE h = OpenThread(hw::kSampledThreadAccess, FALSE, GetThreadId(t));
    hw::PrepareStackCapture();
    hw::ThreadStackInfo info;
    hw::LookUpThreadBlock(h, info);

    Series bare, copy, whole;
    size_t copiedBytes = 0;
    int depth = 0;
    const int rounds = 300;
    int copyFailures = 0, emptyCaptures = 0;
    auto measureBare = [&] {
        LARGE_INTEGER a, b;
        alignas(16) CONTEXT c = {};
        c.ContextFlags = 0x00100003;
        QueryPerformanceCounter(&a);
        SuspendThread(h);
        GetThreadContext(h, &c);
        ResumeThread(h);
        QueryPerformanceCounter(&b);
        bare.us.push_back(Ms(a, b, freq) * 1000.0);
    };
    auto measureCopy = [&] {
        LARGE_INTEGER a, b;
        hw::StoppedThreadCopy out;
        QueryPerformanceCounter(&a);
        bool ok = hw::CopyStoppedThread(h, info, out);
        QueryPerformanceCounter(&b);
        if (!ok) ++copyFailures;
        copy.us.push_back(Ms(a, b, freq) * 1000.0);
        copiedBytes = out.stack.size;
    };
    auto measureWhole = [&] {
        LARGE_INTEGER a, b;
        uint64_t addresses[48];
        QueryPerformanceCounter(&a);
        depth = hw::CaptureThreadStack(h, info, addresses, 48);
        QueryPerformanceCounter(&b);
        if (depth == 0) ++emptyCaptures;
        whole.us.push_back(Ms(a, b, freq) * 1000.0);
    };
    for (int i = 0; i < rounds; ++i) {
        // Interleaved in alternating order, each after the thread has run for a while, so that all
        // three see the same machine and none profits from a thread that has not run since the last.
        Sleep(1);
        if (i % 2)
            measureBare();
        else
            measureCopy();
        Sleep(1);
        if (i % 2)
            measureCopy();
        else
            measureBare();
        Sleep(1);
        measureWhole();
    }
    std::printf("  copies that failed: %d, captures that yielded nothing: %d\n", copyFailures, emptyCaptures);
    std::printf("sampler capture under Wine (%d rounds, %zu stack bytes copied, depth %d):\n", rounds,
                copiedBytes, depth);
    std::printf("  thread held stopped, bare suspend+context+resume: median %8.1f us  mean %8.1f us\n",
                bare.Median(), bare.Mean());
    std::printf(
        "  thread held stopped, with the stack copy:          median %8.1f us  mean %8.1f us  ratio %.3f "
        "(goal <= 1.20)\n",
        copy.Median(), copy.Mean(), copy.Median() / bare.Median());
    std::printf(
        "  whole capture incl. walk after resume:            median %8.1f us  mean %8.1f us  ratio %.3f\n",
        whole.Median(), whole.Mean(), whole.Median() / bare.Median());

    // A report from full buffers: every tracked thread 400 samples of the captured stack (varied at
    // the top), 16 other threads of 48 samples each.
    uint64_t real[48] = {};
    int realDepth = hw::CaptureThreadStack(h, info, real, 48);
    hw::SamplerState state;
    hw::InitSamplerState(state, 40.0, 20.0, static_cast<uint64_t>(f.QuadPart));
    for (hw::TrackedThread& tt : state.tracked) {
        hw::GiveSampleRoom(tt, hw::kTrackedSampleCap);  // every engine thread found
        for (int i = 0; i < hw::kTrackedSampleCap; ++i) {
            hw::StackSample& s = tt.samples[static_cast<size_t>(i)];
            s.depth = realDepth;
            for (int k = 0; k < realDepth; ++k) s.addresses[static_cast<size_t>(k)] = real[k];
            s.addresses[0] += static_cast<uint64_t>(i % 7);
        }
        tt.sampleCount = hw::kTrackedSampleCap;
    }
    for (int n = 0; n < 16; ++n) {
        hw::OtherThread o = hw::MakeOtherThread(nullptr, static_cast<uint32_t>(n), "worker");
        for (int i = 0; i < hw::kOtherSampleCap; ++i) {
            hw::OtherStackSample& s = o.samples[static_cast<size_t>(i)];
            s.depth = std::min(realDepth, hw::kOtherStackCapacity);
            for (int k = 0; k < s.depth; ++k) s.addresses[static_cast<size_t>(k)] = real[k];
        }
        o.sampleCount = hw::kOtherSampleCap;
        state.otherThreads.push_back(o);
    }
    state.waitRanges = hw::BuildSystemWaitRanges();
    // Best of five reports: one run alone says more about the shared machine than about the code.
    double reportMs = 1e30, firstReportMs = 0.0;
    std::string report;
    for (int round = 0; round < 5; ++round) {
        for (hw::OtherThread& o : state.otherThreads) o.sampleCount = hw::kOtherSampleCap;  // a report resets them
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        report = hw::FormatHitchReport(state, 120.0, 1, hw::SystemSymbols());
        QueryPerformanceCounter(&b);
        reportMs = std::min(reportMs, Ms(a, b, freq));
        if (round == 0) firstReportMs = Ms(a, b, freq);
    }
    std::size_t named = 0;  // entries that carry a name from an export table: " (Name" after the offset
    for (std::size_t at = report.find("+0x"); at != std::string::npos; at = report.find("+0x", at + 3)) {
        std::size_t gap = report.find_first_not_of("0123456789abcdef", at + 3);
        named += gap != std::string::npos && report.compare(gap, 2, " (") == 0 && report.compare(gap + 2, 7, "waiting") != 0;
    }
    std::printf("  report from full buffers (4 x 400 x %d, 16 x 48), system symbols and export names: %.2f ms (best of 5), "
                "%zu bytes, %zu named entries\n",
                realDepth, reportMs, report.size(), named);
    const double holdUs = copy.Median(), bareUs = bare.Median();
    hwbench::BenchLine("win: thread held stopped per capture (median)", holdUs, "us", "bare suspend+context+resume",
                       bareUs, "x<=1.2");
    hwbench::BenchLine("win: hitch report from full buffers, system symbols and export names", reportMs, "ms", "-", 0, "abs<=10");
    // The first report of a process also pays for the system's first look-ups (module names, unwind
    // tables) and reads the export tables of the modules it names; a game's first hitch report is such a one.
    hwbench::BenchLine("win: first hitch report of the process, reading export tables", firstReportMs, "ms", "-", 0,
                       "abs<=10");

    const size_t tracked = 4 * hw::kTrackedSampleCap * sizeof(hw::StackSample);
    const size_t perOther = hw::kOtherSampleCap * sizeof(hw::OtherStackSample);
    const size_t copyBuffer = hw::kStackCopyBytes + hw::kStackCopySlackBytes;
    std::printf(
        "sampler memory: tracked samples %zu bytes (4 x 400 x %zu), per other thread %zu bytes (48 x %zu),"
        " stack copy buffer %zu bytes; with 32 other threads %zu bytes in all\n",
        tracked, sizeof(hw::StackSample), perOther, sizeof(hw::OtherStackSample), copyBuffer,
        tracked + 32 * perOther + copyBuffer);
    stop = true;
    WaitForSingleObject(t, 5000);
    return 0;
}
