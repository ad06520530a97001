#pragma once
// One machine-readable line per figure, gathered into the table by bench/collect.py:
//   BENCH <tab> figure <tab> ours <tab> unit <tab> reference <tab> reference value <tab> goal
// goal: "x<=N" (ours / reference at most N), "x>=N" (ours / reference at least N),
// "faster>=N" (reference / ours at least N),
// "abs<=N" (ours at most N, in its unit), or "-" (shown for information).
#include <cstdio>

namespace hwbench {

inline void BenchLine(const char* figure, double ours, const char* unit, const char* reference, double referenceValue,
                      const char* goal) {
    std::printf("BENCH\t%s\t%.6g\t%s\t%s\t%.6g\t%s\n", figure, ours, unit, reference, referenceValue, goal);
    std::fflush(stdout);
}

}  // namespace hwbench
