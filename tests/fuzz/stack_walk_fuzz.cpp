// The stack walk over random stack contents and registers, with a fake unwinder that, like the
// system's, reads the stack only through the stack pointer it is given and moves it up by a frame
// size. The copy sits in an exactly-sized heap block with a slack after it (as the sampler's copy
// buffer has), so a read by the walk itself past the copy is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sampler/stack_walk.h"

namespace {

constexpr std::size_t kSlack = 4096;  // the fake unwinder's frames stay below this

struct FakeUnwind {
    const uint8_t* table;  // per pc bucket: 0 leaf, else a frame of (value & 0x3F) * 8 bytes
    std::size_t tableSize;
    const uint8_t* copyLow;
    std::size_t copySize;
};

uint8_t Bucket(const FakeUnwind& f, uint64_t pc) {
    return f.tableSize ? f.table[(pc >> 4) % f.tableSize] : 0;
}

const void* Lookup(void* context, uint64_t pc, uint64_t* imageBase) {
    auto* f = static_cast<FakeUnwind*>(context);
    *imageBase = pc & ~0xFFFFull;
    return Bucket(*f, pc) ? f : nullptr;
}

void Step(void* context, uint64_t, uint64_t pc, const void*, hw::WalkRegisters& regs) {
    auto* f = static_cast<FakeUnwind*>(context);
    const uint8_t b = Bucket(*f, pc);
    const uint64_t rsp = regs.rsp();
    const uint64_t low = reinterpret_cast<uintptr_t>(f->copyLow);
    // The walk promises a stack pointer inside the copy with 8 bytes to read.
    if (rsp < low || rsp + 8 > low + f->copySize) std::abort();
    const uint64_t frame = uint64_t(b & 0x3F) * 8;
    uint64_t ret;
    std::memcpy(&ret, reinterpret_cast<const void*>(static_cast<uintptr_t>(rsp + frame)), 8);
    if (b & 0x40) {  // a saved register in the frame, restored as the unwinder would
        uint64_t saved;
        std::memcpy(&saved, reinterpret_cast<const void*>(static_cast<uintptr_t>(rsp)), 8);
        regs.gpr[5] = saved;
    }
    regs.rip = ret;
    regs.rsp() = rsp + frame + 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 32) return 0;
    hw::WalkRegisters regs;
    std::memcpy(&regs.rip, data, 8);
    uint64_t originalLow;
    std::memcpy(&originalLow, data + 8, 8);
    originalLow &= ~7ull;
    std::memcpy(&regs.gpr[5], data + 16, 8);  // rbp, often pointing into the stack
    const std::size_t tableSize = data[24] % 8;
    const uint8_t* table = data + 25;
    const std::size_t head = 25 + tableSize;
    if (size < head) return 0;
    const std::size_t stackSize = size - head;
    regs.rsp() = originalLow;

    std::unique_ptr<uint8_t[]> block(new uint8_t[stackSize + kSlack]);
    std::memcpy(block.get(), data + head, stackSize);
    std::memset(block.get() + stackSize, 0xCC, kSlack);

    FakeUnwind fake{table, tableSize, block.get(), stackSize};
    hw::UnwindOps ops{&fake, &Lookup, &Step};
    hw::StackCopy copy{block.get(), originalLow, stackSize};
    uint64_t addresses[hw::kTrackedStackCapacity];
    const int depth = hw::WalkStack(regs, copy, ops, addresses, hw::kTrackedStackCapacity);
    if (depth < 0 || depth > hw::kTrackedStackCapacity) std::abort();
    for (int i = 0; i < depth; ++i)
        if (addresses[i] <= 0x10000) std::abort();
    if (depth > 0 && addresses[0] != regs.rip) std::abort();
    return 0;
}
