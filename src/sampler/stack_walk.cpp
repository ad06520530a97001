#include "sampler/stack_walk.h"

#include <cstring>

namespace hw {
namespace {

// Moves every register that holds an address of the original stack range to the same place in
// the copy. Values restored by an unwind step come from the copy and are original addresses again.
void TranslateIntoCopy(WalkRegisters& regs, const StackCopy& stack, uint64_t copyLow) {
    for (uint64_t& r : regs.gpr)
        if (r >= stack.originalLow && r - stack.originalLow < stack.size) r = r - stack.originalLow + copyLow;
}

}  // namespace

int WalkStack(const WalkRegisters& registers, const StackCopy& stack, const UnwindOps& ops,
              uint64_t* addresses, int capacity) {
    const uint64_t copyLow = reinterpret_cast<uintptr_t>(stack.bytes);
    const uint64_t copyEnd = copyLow + stack.size;
    WalkRegisters regs = registers;
    TranslateIntoCopy(regs, stack, copyLow);
    // The stopped Rsp itself is the first byte of the copy, also when the copy is empty.
    regs.rsp() = copyLow;
    const uint64_t start = regs.rsp();

    int n = 0;
    while (n < capacity && regs.rip > 0x10000 && regs.rsp() >= start && regs.rsp() <= copyEnd &&
           copyEnd - regs.rsp() >= 8) {
        addresses[n++] = regs.rip;
        uint64_t imageBase = 0;
        const void* entry = ops.lookupEntry(ops.context, regs.rip, &imageBase);
        if (!entry) {
            // Leaf code keeps its return address at the top of the stack.
            uint64_t ret;
            std::memcpy(&ret, reinterpret_cast<const void*>(static_cast<uintptr_t>(regs.rsp())), sizeof ret);
            regs.rip = ret;
            regs.rsp() += 8;
        } else {
            ops.unwindStep(ops.context, imageBase, regs.rip, entry, regs);
            TranslateIntoCopy(regs, stack, copyLow);
        }
    }
    return n;
}

}  // namespace hw
