// The stack walk and its x64 unwinder over random stack contents, registers and unwind data. The
// input carries a small image (a table of RUNTIME_FUNCTION entries at its start, then whatever
// unwind data and code they point at) and the stack. The copy sits in an exactly-sized heap block
// with nothing after it, so any read of the walk past the copy, however large a frame, save offset,
// frame register or epilog the unwind data or code describes, is caught by AddressSanitizer.
//
// Input: rip (8), the stopped Rsp (8), rbp (8), image size / 4 (1), entry count (1), image bytes,
// then the stack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sampler/stack_walk.h"

namespace {

constexpr uint64_t kImageBase = 0x10000000;

struct FakeImage {
    const uint8_t* bytes;
    std::size_t size;
    std::size_t entries;
};

bool Lookup(void* context, uint64_t pc, hw::UnwindEntry* entry) {
    const auto* image = static_cast<const FakeImage*>(context);
    for (std::size_t i = 0; i < image->entries; ++i) {
        uint32_t f[3];
        std::memcpy(f, image->bytes + i * 12, sizeof f);
        if (pc >= kImageBase + f[0] && pc < kImageBase + f[1]) {
            *entry = hw::UnwindEntry{kImageBase, f[0], f[1], f[2]};
            return true;
        }
    }
    return false;
}

bool Read(void* context, uint64_t address, void* out, std::size_t size) {
    const auto* image = static_cast<const FakeImage*>(context);
    if (address < kImageBase || address - kImageBase > image->size ||
        size > image->size - (address - kImageBase))
        return false;
    std::memcpy(out, image->bytes + (address - kImageBase), size);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 26) return 0;
    hw::WalkRegisters regs;
    std::memcpy(&regs.rip, data, 8);
    uint64_t originalLow;
    std::memcpy(&originalLow, data + 8, 8);
    std::memcpy(&regs.gpr[5], data + 16, 8);  // rbp, often pointing into the stack
    const std::size_t imageSize = std::size_t{data[24]} * 4;
    if (size < 26 + imageSize) return 0;
    const std::size_t wanted = data[25] % 5u;
    const std::size_t entries = imageSize / 12 < wanted ? imageSize / 12 : wanted;
    const std::size_t stackSize = size - 26 - imageSize;
    regs.rsp() = originalLow;

    std::unique_ptr<uint8_t[]> image(new uint8_t[imageSize + 1]);
    std::memcpy(image.get(), data + 26, imageSize);
    std::unique_ptr<uint8_t[]> stack(new uint8_t[stackSize]);
    std::memcpy(stack.get(), data + 26 + imageSize, stackSize);

    FakeImage fake{image.get(), imageSize, entries};
    hw::UnwindOps ops{&fake, &Lookup, &Read};
    hw::StackCopy copy{stack.get(), originalLow, stackSize};
    uint64_t addresses[hw::kTrackedStackCapacity];
    const int depth = hw::WalkStack(regs, copy, ops, addresses, hw::kTrackedStackCapacity);
    if (depth < 0 || depth > hw::kTrackedStackCapacity) std::abort();
    for (int i = 0; i < depth; ++i)
        if (addresses[i] <= 0x10000) std::abort();
    if (depth > 0 && addresses[0] != regs.rip) std::abort();
    return 0;
}
