// The stack walk and its x64 unwinder over crafted unwind data: a fake image holds the unwind
// entries (UNWIND_INFO bytes as a compiler writes them) and code bytes; the stack is a copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "sampler/stack_walk.h"

namespace hw {
namespace {

constexpr uint64_t kImageBase = 0x400000;
constexpr uint32_t kInfoArea = 0x40000;  // unwind data from this RVA on; code before it

// UNWIND_CODE slots, as (offset in prolog, op | info << 4), and 16-bit operand slots.
struct Code {
    uint8_t offset, opInfo;
};
constexpr Code Op(uint8_t offset, uint8_t op, uint8_t info) {
    return {offset, static_cast<uint8_t>(op | info << 4)};
}
constexpr Code Operand(uint16_t v) {
    return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
}
enum : uint8_t { kPush = 0, kAllocLarge = 1, kAllocSmall = 2, kSetFp = 3, kSave = 4, kMachFrame = 10 };
enum : uint8_t { kRbx = 3, kRbp = 5, kRsi = 6 };

// An image of code and unwind data at kImageBase, with its function table.
struct FakeImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kInfoArea + 0x1000, 0);
    std::vector<UnwindEntry> functions;
    uint32_t nextInfo = kInfoArea;

    // Adds a function at RVA begin of `length` bytes; returns its entry. chainTo: the primary entry
    // this one's codes continue (UNW_FLAG_CHAININFO).
    UnwindEntry Add(uint32_t begin, uint32_t length, uint8_t prolog, std::initializer_list<Code> codes,
                    uint8_t frameRegister = 0, uint8_t frameOffset16 = 0,
                    const UnwindEntry* chainTo = nullptr) {
        const uint32_t info = nextInfo;
        uint8_t* p = bytes.data() + info;
        p[0] = static_cast<uint8_t>(1 | (chainTo ? 0x4 << 3 : 0));
        p[1] = prolog;
        p[2] = static_cast<uint8_t>(codes.size());
        p[3] = static_cast<uint8_t>(frameRegister | frameOffset16 << 4);
        std::size_t at = 4;
        for (const Code& c : codes) {
            p[at++] = c.offset;
            p[at++] = c.opInfo;
        }
        if (codes.size() % 2) at += 2;
        if (chainTo) {
            const uint32_t f[3] = {chainTo->begin, chainTo->end, chainTo->unwindInfo};
            std::memcpy(p + at, f, sizeof f);
            at += sizeof f;
        }
        nextInfo = static_cast<uint32_t>(info + ((at + 3) & ~std::size_t{3}));
        UnwindEntry e{kImageBase, begin, begin + length, info};
        functions.push_back(e);
        return e;
    }
    void PutCode(uint32_t rva, std::initializer_list<uint8_t> code) {
        std::copy(code.begin(), code.end(), bytes.begin() + rva);
    }

    UnwindOps Ops() { return UnwindOps{this, &Lookup, &Read}; }

    static bool Lookup(void* context, uint64_t pc, UnwindEntry* entry) {
        for (const UnwindEntry& f : static_cast<FakeImage*>(context)->functions)
            if (pc >= kImageBase + f.begin && pc < kImageBase + f.end) {
                *entry = f;
                return true;
            }
        return false;
    }
    static bool Read(void* context, uint64_t address, void* out, std::size_t size) {
        const auto& b = static_cast<FakeImage*>(context)->bytes;
        if (address < kImageBase || address - kImageBase > b.size() ||
            size > b.size() - (address - kImageBase))
            return false;
        std::memcpy(out, b.data() + (address - kImageBase), size);
        return true;
    }
};

uint64_t Pc(uint32_t rva) {
    return kImageBase + rva;
}

// A stack laid out from its top (index 0 = the stopped Rsp), and its copy in an exactly-sized heap
// block (a read past it is caught under AddressSanitizer), or inside a larger block whose rest,
// outside the copy, holds return addresses that must never show up. The original is poisoned, so
// that anything read from it instead of the copy shows.
constexpr uint64_t kBeyondTheCopy = 0x7BAD0000;
struct SyntheticStack {
    std::vector<uint64_t> original;
    std::unique_ptr<uint64_t[]> copy;
    uint64_t Address(size_t slot) const { return reinterpret_cast<uintptr_t>(original.data() + slot); }
    StackCopy Copy(size_t slots, size_t guardSlots = 0) {
        copy.reset(new uint64_t[slots + guardSlots]);
        std::copy(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(slots), copy.get());
        for (size_t i = 0; i < guardSlots; ++i) copy[slots + i] = kBeyondTheCopy + i;
        std::fill(original.begin(), original.end(), 0xEEEEEEEEEEEEEEEEull);
        return StackCopy{reinterpret_cast<const unsigned char*>(copy.get()), Address(0), slots * 8};
    }
};

// ---------------------------------------------------------------------------------------------
// One frame: the unwind codes undone as the prolog wrote them

// push rbx; sub rsp, 0x20 (prolog 5 bytes); ... add rsp, 0x20; pop rbx; ret at +0x40.
constexpr uint32_t kPushAlloc = 0x1000;
// push rbp; mov rbp, rsp; sub rsp, 0x10; mov [rsp+0x20], rsi (frame register rbp, offset 0).
constexpr uint32_t kFramed = 0x2000;
// A second part of kPushAlloc with 0x30 more bytes allocated, chained to kPushAlloc's entry.
constexpr uint32_t kChained = 0x3000;
// A machine frame (an interrupt's): Rip at Rsp, the old Rsp three slots up.
constexpr uint32_t kMachine = 0x4000;

FakeImage Program() {
    FakeImage image;
    const UnwindEntry primary = image.Add(kPushAlloc, 0x50, 5, {Op(5, kAllocSmall, 3), Op(1, kPush, kRbx)});
    image.PutCode(kPushAlloc + 0x40, {0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3});
    image.Add(kFramed, 0x50, 12,
              {Op(12, kSave, kRsi), Operand(4), Op(8, kAllocSmall, 1), Op(4, kSetFp, 0), Op(1, kPush, kRbp)},
              kRbp);
    image.Add(kChained, 0x20, 0, {Op(0, kAllocSmall, 5)}, 0, 0, &primary);
    image.Add(kMachine, 0x10, 0, {Op(0, kMachFrame, 0)});
    return image;
}

TEST(StackWalkUnwindFrame, UndoesThePrologAsFarAsItRan) {
    struct Case {
        const char* name;
        uint32_t pc;
        int returnSlot;                 // where the return address lies
        int rbxSlot, rbpSlot, rsiSlot;  // where the restored registers lie (-1: unchanged)
        bool framePointer;              // rbp holds the frame's own address (slot 2) when stopped
    };
    const Case cases[] = {
        {"body: pop rbx after 0x20 of locals", kPushAlloc + 0x10, 5, 4, -1, -1, false},
        {"prolog: only push rbx has run", kPushAlloc + 3, 1, 0, -1, -1, false},
        {"prolog: nothing has run", kPushAlloc, 0, -1, -1, -1, false},
        {"epilog at add rsp", kPushAlloc + 0x40, 5, 4, -1, -1, false},
        {"epilog at pop rbx", kPushAlloc + 0x44, 1, 0, -1, -1, false},
        {"epilog at ret", kPushAlloc + 0x45, 0, -1, -1, -1, false},
        // rbp = slot 2 + 0: push rbp at slot 2, return at slot 3; rsi saved at frame + 0x20 = slot 6.
        {"frame register and a save", kFramed + 0x20, 3, -1, 2, 6, true},
        // Only push rbp and mov rbp, rsp have run: Rsp sits at the saved rbp.
        {"frame register set in the prolog", kFramed + 5, 1, -1, 0, -1, true},
        // 0x30 of the second part, then 0x20 and rbx of the primary's.
        {"chained entry", kChained + 4, 11, 10, -1, -1, false},
        {"machine frame", kMachine + 4, 0, -1, -1, -1, false},
    };
    for (const Case& c : cases) {
        SyntheticStack s;
        for (int i = 0; i < 16; ++i) s.original.push_back(0x5000 + static_cast<uint64_t>(i));
        s.original[static_cast<size_t>(c.returnSlot)] = 0x777777;
        if (c.pc == kMachine + 4) s.original[3] = s.Address(9);
        WalkRegisters regs;
        regs.rip = Pc(c.pc);
        regs.rsp() = s.Address(0);
        regs.gpr[kRbx] = 0xB0;
        regs.gpr[kRbp] = c.framePointer ? s.Address(c.pc == kFramed + 5 ? 0 : 2) : 0xB5;
        regs.gpr[kRsi] = 0xB6;
        const uint64_t expectRsp =
            c.pc == kMachine + 4 ? s.Address(9) : s.Address(static_cast<size_t>(c.returnSlot) + 1);
        StackCopy copy = s.Copy(16);
        FakeImage image = Program();
        const UnwindOps ops = image.Ops();
        UnwindEntry entry;
        ASSERT_TRUE(ops.lookupEntry(ops.context, regs.rip, &entry)) << c.name;
        ASSERT_TRUE(UnwindFrame(ops, entry, copy, regs)) << c.name;
        EXPECT_EQ(regs.rip, 0x777777u) << c.name;
        EXPECT_EQ(regs.rsp(), expectRsp) << c.name;
        EXPECT_EQ(regs.gpr[kRbx], c.rbxSlot < 0 ? 0xB0 : 0x5000 + static_cast<uint64_t>(c.rbxSlot)) << c.name;
        if (c.rbpSlot >= 0) {
            EXPECT_EQ(regs.gpr[kRbp], 0x5000 + static_cast<uint64_t>(c.rbpSlot)) << c.name;
        }
        EXPECT_EQ(regs.gpr[kRsi], c.rsiSlot < 0 ? 0xB6 : 0x5000 + static_cast<uint64_t>(c.rsiSlot)) << c.name;
    }
}

// Every read stays inside the copy, whatever the unwind data or the code says: a frame, a save, a
// frame register, an epilog's add or a machine frame that reaches past a partly copied stack ends
// the walk after the stop address.
TEST(StackWalkUnwindFrame, NoReadLeavesTheCopyWhateverTheUnwindDataSays) {
    FakeImage image;
    image.Add(0x1000, 0x40, 0, {Op(0, kAllocLarge, 1), Operand(0x0000), Operand(0x0010)});  // 1 MB
    image.Add(0x1100, 0x40, 0, {Op(0, kAllocLarge, 0), Operand(0x40)});                     // 512 bytes
    image.Add(0x1200, 0x40, 0, {Op(0, kSave, kRbx), Operand(0x40)});                        // save 512 up
    image.Add(0x1300, 0x40, 1, {Op(1, kSetFp, 0), Op(1, kPush, kRbp)}, kRbp);  // rbp past the copy
    image.Add(0x1400, 0x40, 0, {Op(0, kAllocSmall, 0)});
    image.PutCode(0x1410, {0x48, 0x81, 0xC4, 0x00, 0x02, 0x00, 0x00, 0xC3});  // add rsp, 0x200; ret
    image.Add(0x1500, 0x40, 0, {Op(0, kMachFrame, 1)});
    const struct {
        const char* name;
        uint32_t pc;
        size_t guardSlots;  // 0: the copy in an exactly-sized block
    } cases[] = {
        {"1 MB frame", 0x1010, 0},
        {"1 MB frame (guarded)", 0x1010, 80},
        {"512-byte frame", 0x1110, 80},
        {"save beyond the copy", 0x1210, 80},
        {"frame register beyond the copy", 0x1310, 80},
        {"epilog's add beyond the copy", 0x1410, 80},
        {"machine frame beyond the copy", 0x1510, 0},
    };
    for (const auto& c : cases) {
        SyntheticStack s;
        s.original.assign(4, 0x777777);
        WalkRegisters regs;
        regs.rip = Pc(c.pc);
        regs.rsp() = s.Address(0);
        regs.gpr[kRbp] = s.Address(0) + 8 * 10;
        StackCopy copy = s.Copy(4, c.guardSlots);
        const UnwindOps ops = image.Ops();
        uint64_t out[8] = {};
        const int depth = WalkStack(regs, copy, ops, out, 8);
        EXPECT_EQ(depth, 1) << c.name;
        EXPECT_EQ(out[0], Pc(c.pc)) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// The walk

constexpr uint64_t kLeafPc = 0x500000;      // no unwind data
constexpr uint32_t kFixedA = 0x100;         // 16 bytes of locals
constexpr uint32_t kFramePointerB = 0x200;  // push rbp; mov rbp, rsp
constexpr uint32_t kFixedC = 0x300;         // no locals
constexpr uint32_t kFramePointerD = 0x400;  // another rbp frame

FakeImage WalkProgram() {
    FakeImage image;
    image.Add(kFixedA, 0x100, 4, {Op(4, kAllocSmall, 1)});
    image.Add(kFramePointerB, 0x100, 4, {Op(4, kSetFp, 0), Op(1, kPush, kRbp)}, kRbp);
    image.Add(kFixedC, 0x100, 0, {});
    image.Add(kFramePointerD, 0x100, 4, {Op(4, kSetFp, 0), Op(1, kPush, kRbp)}, kRbp);
    return image;
}

int Walk(const WalkRegisters& regs, const StackCopy& copy, uint64_t* out, int capacity) {
    FakeImage image = WalkProgram();
    return WalkStack(regs, copy, image.Ops(), out, capacity);
}

TEST(SamplerWalkStack, LeafFixedAndFramePointerFramesReadOnlyTheCopy) {
    // leaf (ret) -> A (16 bytes locals, ret) -> B (saved rbp, ret) -> C (ret) -> end (0)
    SyntheticStack s;
    s.original = {Pc(kFixedA + 0x10), 0x1111, 0x2222, Pc(kFramePointerB + 0x20), /*B's frame: rbp slot*/ 0,
                  Pc(kFixedC + 0x30), 0x0};
    s.original[4] = s.Address(6);  // the caller's rbp, an address of the original stack
    WalkRegisters regs;
    regs.rip = kLeafPc + 5;
    regs.rsp() = s.Address(0);
    regs.gpr[kRbp] = s.Address(4);  // B's frame pointer, as the stopped thread holds it
    StackCopy copy = s.Copy(s.original.size());
    uint64_t out[8] = {};
    ASSERT_EQ(Walk(regs, copy, out, 8), 4);
    EXPECT_EQ(out[0], kLeafPc + 5);
    EXPECT_EQ(out[1], Pc(kFixedA + 0x10));  // a leaf's caller: the value at the top of the stack
    EXPECT_EQ(out[2], Pc(kFramePointerB + 0x20));
    EXPECT_EQ(out[3], Pc(kFixedC + 0x30));
}

TEST(SamplerWalkStack, TwoFramePointerFramesInARowFollowTheSavedFramePointerInTheCopy) {
    // leaf (ret) -> B (rbp frame) -> D (rbp frame) -> C (ret) -> end (0). B's step restores D's
    // frame pointer from the stack: an address of the original stack, which D's step must read in
    // the copy.
    SyntheticStack s;
    s.original = {Pc(kFramePointerB + 0x20),
                  0x1111,
                  /*B's rbp slot*/ 0,
                  Pc(kFramePointerD + 0x30),
                  0x2222,
                  /*D's rbp slot*/ 0,
                  Pc(kFixedC + 0x40),
                  0x0};
    s.original[2] = s.Address(5);
    s.original[5] = s.Address(7);
    WalkRegisters regs;
    regs.rip = kLeafPc + 1;
    regs.rsp() = s.Address(0);
    regs.gpr[kRbp] = s.Address(2);
    StackCopy copy = s.Copy(s.original.size());
    uint64_t out[8] = {};
    ASSERT_EQ(Walk(regs, copy, out, 8), 4);
    EXPECT_EQ(out[1], Pc(kFramePointerB + 0x20));
    EXPECT_EQ(out[2], Pc(kFramePointerD + 0x30));
    EXPECT_EQ(out[3], Pc(kFixedC + 0x40));
}

TEST(SamplerWalkStack, StopConditions) {
    struct Case {
        const char* name;
        uint64_t rip;
        size_t copySlots;  // the stack ends after this many 8-byte slots
        int capacity;
        int depth;
    };
    // A chain of 60 leaf frames: every slot holds the next return address.
    const Case cases[] = {
        {"instruction pointer 0x10000", 0x10000, 60, 48, 0},
        {"instruction pointer 0", 0, 60, 48, 0},
        {"instruction pointer 0x10001", 0x10001, 60, 48, 48},
        {"full array keeps the innermost frames", kLeafPc, 60, 48, 48},
        {"other thread's capacity", kLeafPc, 60, 24, 24},
        {"stack base bound", kLeafPc, 10, 48, 10},
        {"empty copy", kLeafPc, 0, 48, 0},
    };
    for (const Case& c : cases) {
        SyntheticStack s;
        for (int i = 0; i < 60; ++i) s.original.push_back(kLeafPc + 0x100 + static_cast<uint64_t>(i));
        WalkRegisters regs;
        regs.rip = c.rip;
        regs.rsp() = s.Address(0);
        StackCopy copy = s.Copy(c.copySlots, 4);
        uint64_t out[48] = {};
        ASSERT_EQ(Walk(regs, copy, out, c.capacity), c.depth) << c.name;
        for (int i = 1; i < c.depth; ++i)
            EXPECT_EQ(out[i], kLeafPc + 0x100 + static_cast<uint64_t>(i - 1)) << c.name;
    }
}

TEST(SamplerWalkStack, AStepThatMovesTheStackPointerDownEnds) {
    SyntheticStack s;
    s.original = {Pc(kFramePointerB + 1), 0, Pc(kFixedC + 2), 0};
    WalkRegisters regs;
    regs.rip = Pc(kFramePointerB + 0x10);
    regs.rsp() = s.Address(2);
    regs.gpr[kRbp] = s.Address(0);  // a frame pointer below Rsp: the step moves the stack pointer down
    // The copy starts at slot 2; slot 0 lies below it, outside the copy.
    std::vector<uint64_t> copy(s.original.begin() + 2, s.original.end());
    StackCopy c{reinterpret_cast<const unsigned char*>(copy.data()), s.Address(2), copy.size() * 8};
    uint64_t out[8] = {};
    EXPECT_EQ(Walk(regs, c, out, 8), 1);
}

}  // namespace
}  // namespace hw
