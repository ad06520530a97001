// What a detour adds to a pass-through call: the same small function called unhooked and hooked
// (detour -> trampoline -> rest of the function), measured side by side in rounds that alternate,
// plus a cheap real user32 function measured before and after it is hooked.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "bench_line.h"
#include "hook/MinHook.h"
#include "platform/proc_address_win.h"

extern "C" {
int64_t hwb_plain_a(int64_t x);
int64_t hwb_plain_b(int64_t x);
}

// Two identical functions with an ordinary prologue: a is hooked, b is not.
asm(R"(
    .text
    .irp name, hwb_plain_a, hwb_plain_b
    .p2align 4, 0xcc
    .globl \name
\name:
    pushq %rbx
    leaq 1(%rcx), %rax
    popq %rbx
    ret
    .endr
)");

namespace {

using IntFn = int64_t (*)(int64_t);
IntFn gOriginal = nullptr;
int64_t PassThrough(int64_t x) {
    return gOriginal(x);
}

using RectFn = BOOL(WINAPI*)(const RECT*);
RectFn gRectOriginal = nullptr;
BOOL WINAPI RectPassThrough(const RECT* rect) {
    return gRectOriginal(rect);
}

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

// Nanoseconds per call over about 0.2 s, through a volatile pointer so that nothing is inlined.
template <typename Fn, typename Arg>
double NsPerCall(Fn target, Arg arg) {
    Fn volatile fn = target;
    int64_t sink = 0;
    long calls = 0;
    double start = Now(), elapsed = 0;
    do {
        for (int i = 0; i < 1000; ++i) sink += fn(arg);
        calls += 1000;
        elapsed = Now() - start;
    } while (elapsed < 0.2);
    if (sink == 42) std::printf(" ");
    return elapsed * 1e9 / static_cast<double>(calls);
}

double Best(double a, double b) {
    return a < b ? a : b;
}

}  // namespace

int main() {
    if (MH_Initialize() != MH_OK) return 1;
    MH_STATUS s = MH_CreateHook(reinterpret_cast<void*>(&hwb_plain_a), reinterpret_cast<void*>(&PassThrough),
                                reinterpret_cast<void**>(&gOriginal));
    if (s == MH_OK) s = MH_EnableHook(reinterpret_cast<void*>(&hwb_plain_a));
    if (s != MH_OK) {
        std::printf("hook failed: %s\n", MH_StatusToString(s));
        return 1;
    }

    constexpr int kRounds = 7;
    double plain = 1e30, hooked = 1e30;
    for (int r = 0; r < kRounds; ++r) {  // alternating; the best round of each is the least disturbed
        plain = Best(plain, NsPerCall(&hwb_plain_b, int64_t{5}));
        hooked = Best(hooked, NsPerCall(&hwb_plain_a, int64_t{5}));
    }
    std::printf(
        "hook: pass-through call   unhooked %.2f ns  hooked %.2f ns  ratio %.2f  detour adds %.2f ns\n",
        plain, hooked, hooked / plain, hooked - plain);

    auto isRectEmpty = hw::platform::ProcAddress<RectFn>(LoadLibraryW(L"user32.dll"), "IsRectEmpty");
    if (!isRectEmpty) return 1;
    const RECT rect = {0, 0, 10, 10};
    double before = 1e30, after = 1e30;
    for (int r = 0; r < kRounds; ++r) before = Best(before, NsPerCall(isRectEmpty, &rect));
    s = MH_CreateHook(reinterpret_cast<void*>(isRectEmpty), reinterpret_cast<void*>(&RectPassThrough),
                      reinterpret_cast<void**>(&gRectOriginal));
    if (s == MH_OK) s = MH_EnableHook(reinterpret_cast<void*>(isRectEmpty));
    if (s != MH_OK) {
        std::printf("hook IsRectEmpty failed: %s\n", MH_StatusToString(s));
        return 1;
    }
    for (int r = 0; r < kRounds; ++r) after = Best(after, NsPerCall(isRectEmpty, &rect));
    std::printf(
        "hook: user32 IsRectEmpty unhooked %.2f ns  hooked %.2f ns  ratio %.2f  detour adds %.2f ns\n",
        before, after, after / before, after - before);
    hwbench::BenchLine("win: hook pass-through detour, added cost", hooked - plain, "ns", "unhooked call", plain,
                       "abs<=1000");
    hwbench::BenchLine("win: hooked user32 IsRectEmpty, added cost", after - before, "ns", "unhooked call", before,
                       "abs<=1000");
    return 0;
}
