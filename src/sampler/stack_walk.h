#pragma once
// One captured stack and the walk that produces it from a copy of a stopped thread's stack.
// The walk and its x64 unwinder are portable: the unwind-entry lookup and the reads of the image's
// unwind data are passed in, so it runs over crafted unwind data in tests and over the system's
// unwind tables on Windows.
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

// An unwind entry (the image's RUNTIME_FUNCTION) as found for a code address: the function's begin
// and end and its UNWIND_INFO, each relative to imageBase.
struct UnwindEntry {
    uint64_t imageBase = 0;
    uint32_t begin = 0;
    uint32_t end = 0;
    uint32_t unwindInfo = 0;
};

// The unwind seam. lookupEntry finds the unwind entry covering pc (false for leaf code or code
// without unwind data); readImage copies bytes of the image (unwind data, code) and says false
// where they cannot be read. The stack is never read through the seam: the walk reads it from the
// copy only, so whatever the unwind data says, no read leaves the copy.
struct UnwindOps {
    void* context = nullptr;
    bool (*lookupEntry)(void* context, uint64_t pc, UnwindEntry* entry) = nullptr;
    bool (*readImage)(void* context, uint64_t address, void* out, std::size_t size) = nullptr;
};

// A copy of the used part of a stack: size bytes that stood at originalLow (the stopped thread's
// Rsp) and now stand at bytes. The copy ends where the stack ended (its base) or where the copy
// buffer ran out, whichever came first.
struct StackCopy {
    const unsigned char* bytes = nullptr;
    uint64_t originalLow = 0;
    std::size_t size = 0;
};

// One frame outward from the function of entry, as the x64 unwind data describes it: the epilog
// emulated when pc stands in one, else the prolog's unwind codes undone (only those already run when
// pc is inside the prolog), chained entries included, then the return address popped. Every stack
// read lies inside the copy (registers hold original addresses); false, with the registers in an
// unspecified state, when a read would leave it or the unwind data cannot be read or makes no sense.
bool UnwindFrame(const UnwindOps& ops, const UnwindEntry& entry, const StackCopy& stack, WalkRegisters& regs);

// Walks the copy from the given registers (values as read from the stopped thread). Stops when the
// array is full, the instruction pointer is at or below 0x10000, the stack pointer falls below
// where the walk began, the next 8 bytes would lie beyond the copy, or a frame cannot be unwound
// inside the copy. Returns the depth.
int WalkStack(const WalkRegisters& registers, const StackCopy& stack, const UnwindOps& ops,
              uint64_t* addresses, int capacity);

}  // namespace hw
