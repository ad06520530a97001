#pragma once
// One captured stack and the walk that produces it from a copy of a stopped thread's stack.
// The walk is portable: the unwind-entry lookup and the one-frame unwind step are passed in, so
// it runs over a synthetic stack in tests and over the system's unwind tables on Windows.
#include <array>
#include <cstddef>
#include <cstdint>

namespace hw {

inline constexpr int kTrackedStackCapacity = 48;
inline constexpr int kOtherStackCapacity = 24;

// One captured stack: depth valid addresses, innermost first. Entry 0 is the instruction pointer
// where the thread was stopped; each further entry is a return address as found on the stack.
template <int Capacity>
struct StackSampleOf {
    int32_t depth = 0;
    uint64_t taken = 0;  // performance counter at the capture's suspend: which frame it belongs to
    std::array<uint64_t, Capacity> addresses{};
};
using StackSample = StackSampleOf<kTrackedStackCapacity>;
using OtherStackSample = StackSampleOf<kOtherStackCapacity>;

// The x64 integer registers in the order of the Windows CONTEXT record (Rax, Rcx, Rdx, Rbx, Rsp,
// Rbp, Rsi, Rdi, R8..R15) and the instruction pointer.
struct WalkRegisters {
    uint64_t gpr[16] = {};
    uint64_t rip = 0;
    uint64_t& rsp() { return gpr[4]; }
    uint64_t rsp() const { return gpr[4]; }
};

// The unwind seam. lookupEntry returns the unwind entry covering pc (null for leaf code or code
// without unwind data) and sets *imageBase; unwindStep moves the registers to the calling frame,
// reading the stack through the addresses the registers hold.
struct UnwindOps {
    void* context = nullptr;
    const void* (*lookupEntry)(void* context, uint64_t pc, uint64_t* imageBase) = nullptr;
    void (*unwindStep)(void* context, uint64_t imageBase, uint64_t pc, const void* entry,
                       WalkRegisters& regs) = nullptr;
};

// A copy of the used part of a stack: size bytes that stood at originalLow (the stopped thread's
// Rsp) and now stand at bytes. The copy ends where the stack ended (its base) or where the copy
// buffer ran out, whichever came first.
struct StackCopy {
    const unsigned char* bytes = nullptr;
    uint64_t originalLow = 0;
    std::size_t size = 0;
};

// Walks the copy from the given registers (values as read from the stopped thread). Register
// values that point into the copied range are moved into the copy before every step, so the
// addresses found are those a walk of the stopped thread's own stack would have found. Stops when
// the array is full, the instruction pointer is at or below 0x10000, the stack pointer falls
// below where the walk began, or the next 8 bytes would lie beyond the copy. Returns the depth.
int WalkStack(const WalkRegisters& registers, const StackCopy& stack, const UnwindOps& ops,
              uint64_t* addresses, int capacity);

}  // namespace hw
