// The x64 instruction-length decoder: layouts, branches and RIP-relative operands of each class of
// encoding, the 64-bit-mode rules, and rejection of what is not an instruction or is cut short.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "hook/decoder.h"

namespace hw::hook {
namespace {

// This lies well above 4 GB, so a target cut to 16 or 32 bits cannot be mistaken for a full one.
// The call rel16 row shows it: kAt + 4 + 0x10 is 0x7FF600001014, and the mask leaves 0x1014.
constexpr uint64_t kAt = 0x7FF600001000;  // address the instructions are decoded at

// One row of expected decoder output. The defaults describe a lone opcode byte with no operands,
// so a row names only the fields that differ. The rows use designated initializers, which must
// follow declaration order, so moving a field here means reordering it in the rows as well.
struct LayoutCase {
    const char* what;
    std::vector<uint8_t> bytes;
    // This has no default. A row that forgets it gets 0, and the comparison with a decoded
    // instruction then fails.
    uint8_t length;
    // Counts the legacy prefixes and REX bytes skipped. With 0F escapes it points at the first 0F,
    // not at the final opcode byte: F0 48 0F B1 0A gives 2, although B1 is at 3. After a VEX, EVEX
    // or XOP prefix it points at the opcode byte itself, so C5 F8 77 also gives 2.
    uint8_t opcodeOffset = 0;
    // 0 is the one-byte map, 1 is 0F, 2 is 0F 38 and 3 is 0F 3A. VEX and EVEX rows use the same
    // numbers for the map their prefix selects, and XOP rows use 8 to 10.
    uint8_t opcodeMap = 0;
    int modRmOffset = -1;  // -1: no ModRM
    bool sib = false;
    // Stays 0 when there is no displacement. The absolute address of the A0 and A1 moves is
    // recorded as a displacement too, which is why dispSize can be 8.
    uint8_t dispOffset = 0;
    uint8_t dispSize = 0;
    // The operand of a relative branch is recorded here and not as a displacement: E8 with four
    // bytes has immOffset 1 and immSize 4. Two immediates in a row are counted as one block, so
    // enter has size 3 (2 + 1) and extrq has size 2 (1 + 1).
    uint8_t immOffset = 0;
    uint8_t immSize = 0;
    // Set for mod 00 with rm 101 and no SIB byte, as in ModRM 05. The same address form reached
    // through a SIB byte (04 25) is absolute and leaves this false.
    bool rip = false;
    BranchKind branch = BranchKind::None;
    // True where execution does not run on into the next bytes: ret, int3, ud2 and direct or
    // indirect jmp. Calls, conditional branches, loops and syscall keep it false.
    bool endsFlow = false;
    // The 0 of rows without a relative operand is checked as well, because the layout test calls
    // RelativeTarget for each row.
    uint64_t target = 0;  // RelativeTarget at kAt, where rip or branch
};

// Bytes after the instruction, so that a decoder reading too far would change its answer.
constexpr uint8_t kTail[] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};

// Kept compact by hand: one case per few lines.
// clang-format off
const std::vector<LayoutCase>& LayoutCases() {
    // Built on the first call and shared by the layout and truncation tests. The latter needs each
    // row to hold exactly one whole instruction, with no shorter run of its bytes decoding by
    // itself. Targets count from the end of the instruction, immediate included: C7 05 with disp
    // 0x10 and imm32 is 10 bytes long, so its target is kAt + 10 + 0x10, not kAt + 6 + 0x10.
    // Negative offsets are sign-extended: E9 FB FF FF FF is -5, and kAt + 5 - 5 is kAt.
    static const std::vector<LayoutCase> cases = {
        // One-byte map, ModRM / SIB / displacement forms.
        {.what = "nop", .bytes = {0x90}, .length = 1},
        {.what = "mov rbp, rsp", .bytes = {0x48, 0x89, 0xE5}, .length = 3, .opcodeOffset = 1,
         .modRmOffset = 2},
        {.what = "mov rax, [rip+0x10]", .bytes = {0x48, 0x8B, 0x05, 0x10, 0, 0, 0}, .length = 7,
         .opcodeOffset = 1, .modRmOffset = 2, .dispOffset = 3, .dispSize = 4, .rip = true,
         .target = kAt + 7 + 0x10},
        {.what = "mov eax, [rip-4] with REX.B (still RIP-relative)",
         .bytes = {0x41, 0x8B, 0x05, 0xFC, 0xFF, 0xFF, 0xFF}, .length = 7, .opcodeOffset = 1,
         .modRmOffset = 2, .dispOffset = 3, .dispSize = 4, .rip = true, .target = kAt + 7 - 4},
        {.what = "mov r8, [rsp+8]", .bytes = {0x4C, 0x8B, 0x44, 0x24, 0x08}, .length = 5,
         .opcodeOffset = 1, .modRmOffset = 2, .sib = true, .dispOffset = 4, .dispSize = 1},
        {.what = "mov eax, [disp32] through SIB (absolute, not RIP-relative)",
         .bytes = {0x8B, 0x04, 0x25, 0x00, 0x10, 0, 0}, .length = 7, .modRmOffset = 1, .sib = true,
         .dispOffset = 3, .dispSize = 4},
        {.what = "mov eax, [r13] needs disp8", .bytes = {0x41, 0x8B, 0x45, 0x00}, .length = 4,
         .opcodeOffset = 1, .modRmOffset = 2, .dispOffset = 3, .dispSize = 1},
        {.what = "lea rcx, [rsp+rax*8+disp32]", .bytes = {0x48, 0x8D, 0x8C, 0xC4, 1, 2, 3, 4},
         .length = 8, .opcodeOffset = 1, .modRmOffset = 2, .sib = true, .dispOffset = 4,
         .dispSize = 4},
        // Immediates and their sizes under 66 / REX.W / 67.
        {.what = "mov dword [rip+disp], imm32", .bytes = {0xC7, 0x05, 0x10, 0, 0, 0, 1, 2, 3, 4},
         .length = 10, .modRmOffset = 1, .dispOffset = 2, .dispSize = 4, .immOffset = 6,
         .immSize = 4, .rip = true, .target = kAt + 10 + 0x10},
        {.what = "mov word [rip+disp], imm16", .bytes = {0x66, 0xC7, 0x05, 0x10, 0, 0, 0, 1, 2},
         .length = 9, .opcodeOffset = 1, .modRmOffset = 2, .dispOffset = 3, .dispSize = 4,
         .immOffset = 7, .immSize = 2, .rip = true, .target = kAt + 9 + 0x10},
        {.what = "mov rax, imm32 sign-extended (C7 keeps 4 under REX.W)",
         .bytes = {0x48, 0xC7, 0xC0, 1, 2, 3, 4}, .length = 7, .opcodeOffset = 1,
         .modRmOffset = 2, .immOffset = 3, .immSize = 4},
        {.what = "mov eax, imm32", .bytes = {0xB8, 1, 2, 3, 4}, .length = 5, .immOffset = 1,
         .immSize = 4},
        {.what = "mov rax, imm64", .bytes = {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, .length = 10,
         .opcodeOffset = 1, .immOffset = 2, .immSize = 8},
        {.what = "mov ax, imm16", .bytes = {0x66, 0xB8, 1, 2}, .length = 4, .opcodeOffset = 1,
         .immOffset = 2, .immSize = 2},
        {.what = "66 with REX.W: mov rax, imm64", .bytes = {0x66, 0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8},
         .length = 11, .opcodeOffset = 2, .immOffset = 3, .immSize = 8},
        {.what = "add ax, imm16", .bytes = {0x66, 0x05, 1, 2}, .length = 4, .opcodeOffset = 1,
         .immOffset = 2, .immSize = 2},
        {.what = "push imm32", .bytes = {0x68, 1, 2, 3, 4}, .length = 5, .immOffset = 1, .immSize = 4},
        {.what = "imul eax, ecx, imm8", .bytes = {0x6B, 0xC1, 0x10}, .length = 3, .modRmOffset = 1,
         .immOffset = 2, .immSize = 1},
        {.what = "mov al, [moffs64]", .bytes = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8}, .length = 9,
         .dispOffset = 1, .dispSize = 8},
        {.what = "mov eax, [moffs32] with 67", .bytes = {0x67, 0xA1, 1, 2, 3, 4}, .length = 6,
         .opcodeOffset = 1, .dispOffset = 2, .dispSize = 4},
        {.what = "test byte [rip+disp], imm8", .bytes = {0xF6, 0x05, 0x10, 0, 0, 0, 0x80}, .length = 7,
         .modRmOffset = 1, .dispOffset = 2, .dispSize = 4, .immOffset = 6, .immSize = 1,
         .rip = true, .target = kAt + 7 + 0x10},
        {.what = "not al (F6 /2: no immediate)", .bytes = {0xF6, 0xD0}, .length = 2, .modRmOffset = 1},
        {.what = "test eax, imm32 (F7 /0)", .bytes = {0xF7, 0xC0, 1, 2, 3, 4}, .length = 6,
         .modRmOffset = 1, .immOffset = 2, .immSize = 4},
        {.what = "test ax, imm16 (F7 /1 alias)", .bytes = {0x66, 0xF7, 0xC8, 1, 2}, .length = 5,
         .opcodeOffset = 1, .modRmOffset = 2, .immOffset = 3, .immSize = 2},
        {.what = "neg eax (F7 /3)", .bytes = {0xF7, 0xD8}, .length = 2, .modRmOffset = 1},
        {.what = "enter 16, 0", .bytes = {0xC8, 0x10, 0x00, 0x00}, .length = 4, .immOffset = 1,
         .immSize = 3},
        {.what = "ret imm16", .bytes = {0xC2, 0x08, 0x00}, .length = 3, .immOffset = 1, .immSize = 2,
         .endsFlow = true},
        {.what = "ret", .bytes = {0xC3}, .length = 1, .endsFlow = true},
        {.what = "int3", .bytes = {0xCC}, .length = 1, .endsFlow = true},
        {.what = "lock cmpxchg [rdx], rcx", .bytes = {0xF0, 0x48, 0x0F, 0xB1, 0x0A}, .length = 5,
         .opcodeOffset = 2, .opcodeMap = 1, .modRmOffset = 4},
        {.what = "REX followed by a prefix is ignored: 48 66 90", .bytes = {0x48, 0x66, 0x90},
         .length = 3, .opcodeOffset = 2},
        {.what = "pop rax through 8F /0 (not XOP)", .bytes = {0x8F, 0xC0}, .length = 2,
         .modRmOffset = 1},
        // Relative branches.
        {.what = "call rel32", .bytes = {0xE8, 0x00, 0x01, 0x00, 0x00}, .length = 5, .immOffset = 1,
         .immSize = 4, .branch = BranchKind::CallRel, .target = kAt + 5 + 0x100},
        {.what = "jmp rel32 backwards", .bytes = {0xE9, 0xFB, 0xFF, 0xFF, 0xFF}, .length = 5,
         .immOffset = 1, .immSize = 4, .branch = BranchKind::JmpRel, .endsFlow = true,
         .target = kAt},
        {.what = "jmp rel8", .bytes = {0xEB, 0x10}, .length = 2, .immOffset = 1, .immSize = 1,
         .branch = BranchKind::JmpRel, .endsFlow = true, .target = kAt + 2 + 0x10},
        {.what = "je rel8 backwards", .bytes = {0x74, 0xFE}, .length = 2, .immOffset = 1,
         .immSize = 1, .branch = BranchKind::JccRel, .target = kAt},
        {.what = "jne rel32", .bytes = {0x0F, 0x85, 0x10, 0x00, 0x00, 0x00}, .length = 6,
         .opcodeMap = 1, .immOffset = 2, .immSize = 4, .branch = BranchKind::JccRel,
         .target = kAt + 6 + 0x10},
        {.what = "bnd jmp rel32 (F2 kept in the length)", .bytes = {0xF2, 0xE9, 0x10, 0, 0, 0},
         .length = 6, .opcodeOffset = 1, .immOffset = 2, .immSize = 4,
         .branch = BranchKind::JmpRel, .endsFlow = true, .target = kAt + 6 + 0x10},
        {.what = "call rel16 with 66 (AMD64; 16-bit target)", .bytes = {0x66, 0xE8, 0x10, 0x00},
         .length = 4, .opcodeOffset = 1, .immOffset = 2, .immSize = 2,
         .branch = BranchKind::CallRel, .target = (kAt + 4 + 0x10) & 0xFFFF},
        {.what = "66 with REX.W: call rel32", .bytes = {0x66, 0x48, 0xE8, 0x10, 0, 0, 0},
         .length = 7, .opcodeOffset = 2, .immOffset = 3, .immSize = 4,
         .branch = BranchKind::CallRel, .target = kAt + 7 + 0x10},
        {.what = "jrcxz rel8", .bytes = {0xE3, 0x05}, .length = 2, .immOffset = 1, .immSize = 1,
         .branch = BranchKind::LoopRel, .target = kAt + 2 + 5},
        {.what = "loop rel8", .bytes = {0xE2, 0xFE}, .length = 2, .immOffset = 1, .immSize = 1,
         .branch = BranchKind::LoopRel, .target = kAt},
        {.what = "xbegin rel32", .bytes = {0xC7, 0xF8, 0x10, 0, 0, 0}, .length = 6,
         .modRmOffset = 1, .immOffset = 2, .immSize = 4, .branch = BranchKind::XbeginRel,
         .target = kAt + 6 + 0x10},
        {.what = "xabort imm8", .bytes = {0xC6, 0xF8, 0x01}, .length = 3, .modRmOffset = 1,
         .immOffset = 2, .immSize = 1},
        // Indirect control transfers.
        {.what = "jmp [rip+disp]", .bytes = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00}, .length = 6,
         .modRmOffset = 1, .dispOffset = 2, .dispSize = 4, .rip = true, .endsFlow = true,
         .target = kAt + 6},
        {.what = "call [rip+disp]", .bytes = {0xFF, 0x15, 0x10, 0x00, 0x00, 0x00}, .length = 6,
         .modRmOffset = 1, .dispOffset = 2, .dispSize = 4, .rip = true, .target = kAt + 6 + 0x10},
        {.what = "jmp rax", .bytes = {0xFF, 0xE0}, .length = 2, .modRmOffset = 1, .endsFlow = true},
        // Two-byte map.
        {.what = "endbr64", .bytes = {0xF3, 0x0F, 0x1E, 0xFA}, .length = 4, .opcodeOffset = 1,
         .opcodeMap = 1, .modRmOffset = 3},
        {.what = "cs nopw [rax+rax+0]", .bytes = {0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0, 0, 0, 0},
         .length = 10, .opcodeOffset = 2, .opcodeMap = 1, .modRmOffset = 4, .sib = true,
         .dispOffset = 6, .dispSize = 4},
        {.what = "syscall", .bytes = {0x0F, 0x05}, .length = 2, .opcodeMap = 1},
        {.what = "ud2", .bytes = {0x0F, 0x0B}, .length = 2, .opcodeMap = 1, .endsFlow = true},
        {.what = "mov rax, cr0 ignores mod (no displacement)", .bytes = {0x0F, 0x20, 0x05},
         .length = 3, .opcodeMap = 1, .modRmOffset = 2},
        {.what = "3DNow! pfmul (suffix byte as imm8)", .bytes = {0x0F, 0x0F, 0xC1, 0xB4}, .length = 4,
         .opcodeMap = 1, .modRmOffset = 2, .immOffset = 3, .immSize = 1},
        {.what = "shld eax, ecx, imm8", .bytes = {0x0F, 0xA4, 0xC8, 0x04}, .length = 4,
         .opcodeMap = 1, .modRmOffset = 2, .immOffset = 3, .immSize = 1},
        {.what = "vmread rcx, rax (0F 78 without prefix)", .bytes = {0x0F, 0x78, 0xC1}, .length = 3,
         .opcodeMap = 1, .modRmOffset = 2},
        {.what = "extrq xmm0, imm8, imm8", .bytes = {0x66, 0x0F, 0x78, 0xC0, 0x01, 0x02}, .length = 6,
         .opcodeOffset = 1, .opcodeMap = 1, .modRmOffset = 3, .immOffset = 4, .immSize = 2},
        {.what = "insertq xmm0, xmm1, imm8, imm8", .bytes = {0xF2, 0x0F, 0x78, 0xC1, 0x01, 0x02},
         .length = 6, .opcodeOffset = 1, .opcodeMap = 1, .modRmOffset = 3, .immOffset = 4,
         .immSize = 2},
        {.what = "popcnt eax, ecx", .bytes = {0xF3, 0x0F, 0xB8, 0xC1}, .length = 4, .opcodeOffset = 1,
         .opcodeMap = 1, .modRmOffset = 3},
        // Three-byte maps.
        {.what = "pshufb xmm0, xmm1", .bytes = {0x66, 0x0F, 0x38, 0x00, 0xC1}, .length = 5,
         .opcodeOffset = 1, .opcodeMap = 2, .modRmOffset = 4},
        {.what = "palignr xmm0, [rip+disp], imm8 (imm after disp)",
         .bytes = {0x66, 0x0F, 0x3A, 0x0F, 0x05, 0x10, 0, 0, 0, 0x08}, .length = 10,
         .opcodeOffset = 1, .opcodeMap = 3, .modRmOffset = 4, .dispOffset = 5, .dispSize = 4,
         .immOffset = 9, .immSize = 1, .rip = true, .target = kAt + 10 + 0x10},
        // VEX, EVEX, XOP.
        {.what = "vzeroupper (VEX without ModRM)", .bytes = {0xC5, 0xF8, 0x77}, .length = 3,
         .opcodeOffset = 2, .opcodeMap = 1},
        {.what = "vmovaps ymm0, ymm1", .bytes = {0xC5, 0xFC, 0x28, 0xC1}, .length = 4,
         .opcodeOffset = 2, .opcodeMap = 1, .modRmOffset = 3},
        {.what = "vpshufd xmm0, xmm1, imm8", .bytes = {0xC5, 0xF9, 0x70, 0xC1, 0x1B}, .length = 5,
         .opcodeOffset = 2, .opcodeMap = 1, .modRmOffset = 3, .immOffset = 4, .immSize = 1},
        {.what = "vbroadcastss xmm0, [rip+disp]",
         .bytes = {0xC4, 0xE2, 0x79, 0x18, 0x05, 0x10, 0, 0, 0}, .length = 9, .opcodeOffset = 3,
         .opcodeMap = 2, .modRmOffset = 4, .dispOffset = 5, .dispSize = 4, .rip = true,
         .target = kAt + 9 + 0x10},
        {.what = "vpermilps xmm0, xmm1, imm8", .bytes = {0xC4, 0xE3, 0x79, 0x04, 0xC1, 0x01},
         .length = 6, .opcodeOffset = 3, .opcodeMap = 3, .modRmOffset = 4, .immOffset = 5,
         .immSize = 1},
        {.what = "vmovaps zmm0, zmm1 (EVEX)", .bytes = {0x62, 0xF1, 0x7C, 0x48, 0x28, 0xC1},
         .length = 6, .opcodeOffset = 4, .opcodeMap = 1, .modRmOffset = 5},
        {.what = "vmovdqa32 zmm0, [rip+disp] (EVEX disp32)",
         .bytes = {0x62, 0xF1, 0x7D, 0x48, 0x6F, 0x05, 0x10, 0, 0, 0}, .length = 10,
         .opcodeOffset = 4, .opcodeMap = 1, .modRmOffset = 5, .dispOffset = 6, .dispSize = 4,
         .rip = true, .target = kAt + 10 + 0x10},
        {.what = "vpcmpud k1, zmm0, zmm1, imm8 (EVEX map 3)",
         .bytes = {0x62, 0xF3, 0x7D, 0x48, 0x1E, 0xC9, 0x00}, .length = 7, .opcodeOffset = 4,
         .opcodeMap = 3, .modRmOffset = 5, .immOffset = 6, .immSize = 1},
        {.what = "vpcmov (XOP map 8, imm8)", .bytes = {0x8F, 0xE8, 0x78, 0xA2, 0xC1, 0x20}, .length = 6,
         .opcodeOffset = 3, .opcodeMap = 8, .modRmOffset = 4, .immOffset = 5, .immSize = 1},
        {.what = "vfrczps (XOP map 9)", .bytes = {0x8F, 0xE9, 0x78, 0x80, 0xC1}, .length = 5,
         .opcodeOffset = 3, .opcodeMap = 9, .modRmOffset = 4},
        {.what = "bextr imm32 (XOP map 0A)", .bytes = {0x8F, 0xEA, 0x78, 0x10, 0xC1, 1, 2, 3, 4},
         .length = 9, .opcodeOffset = 3, .opcodeMap = 10, .modRmOffset = 4, .immOffset = 5,
         .immSize = 4},
        // The 15-byte limit: ten redundant prefixes are still one instruction.
        {.what = "15 bytes exactly",
         .bytes = {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x2E, 0x0F, 0x1F,
                   0x40, 0x00},
         .length = 15, .opcodeOffset = 11, .opcodeMap = 1, .modRmOffset = 13, .dispOffset = 14,
         .dispSize = 1},
    };
    // The reference is to the static table, so callers can keep it and loop over it without
    // copying the rows.
    return cases;
}
// clang-format on

TEST(Decoder, LayoutOfEachEncodingClass) {
    for (const LayoutCase& c : LayoutCases()) {
        // Adds the row's name to any failure below, since the checks themselves do not say which
        // row they belong to.
        SCOPED_TRACE(c.what);
        // Works on a copy because the table is const and shared. The size passed to the decoder
        // includes the tail, so the length has to come from the encoding and not from where the
        // buffer ends: nop is given 9 bytes and must still report 1.
        std::vector<uint8_t> buffer = c.bytes;
        buffer.insert(buffer.end(), std::begin(kTail), std::end(kTail));
        const Instruction insn = DecodeInstruction(buffer.data(), buffer.size());
        // Fatal on purpose of what follows: the fields of a rejected record mean nothing to
        // compare. It leaves the whole test, so rows after the first undecodable one are not
        // checked in that run.
        ASSERT_TRUE(insn.valid);
        EXPECT_EQ(insn.length, c.length);
        EXPECT_EQ(insn.opcodeOffset, c.opcodeOffset);
        EXPECT_EQ(insn.opcodeMap, c.opcodeMap);
        EXPECT_EQ(insn.hasModRm, c.modRmOffset >= 0);
        // The offset is compared only when the row has a ModRM byte, as -1 is a marker of this
        // table and not a value expected from the decoder.
        if (c.modRmOffset >= 0) {
            EXPECT_EQ(insn.modRmOffset, c.modRmOffset);
        }
        EXPECT_EQ(insn.hasSib, c.sib);
        // Unlike the ModRM offset, these offsets are compared even when the size is 0, so the
        // decoder must leave them at 0 when the part is absent.
        EXPECT_EQ(insn.dispOffset, c.dispOffset);
        EXPECT_EQ(insn.dispSize, c.dispSize);
        EXPECT_EQ(insn.immOffset, c.immOffset);
        EXPECT_EQ(insn.immSize, c.immSize);
        EXPECT_EQ(insn.ripRelative, c.rip);
        EXPECT_EQ(insn.branch, c.branch);
        EXPECT_EQ(insn.endsFlow, c.endsFlow);
        // Uses the same buffer that was decoded, because the offsets in the record refer to it.
        // For je with 74 FE the result is kAt + 2 - 2, which is kAt.
        EXPECT_EQ(RelativeTarget(insn, buffer.data(), kAt), c.target);
    }
}

// Checks record fields that the layout table has no column for, such as the prefix count, the REX
// value and the opcode byte. These buffers have no tail, so the size given is exactly that of the
// instruction.
TEST(Decoder, PrefixAndRexFields) {
    const uint8_t lockRex[] = {0xF0, 0x48, 0x0F, 0xB1, 0x0A};
    Instruction insn = DecodeInstruction(lockRex, sizeof lockRex);
    // Only F0 is counted. The REX byte is reported through hasRex and rex instead.
    EXPECT_EQ(insn.prefixCount, 1);
    EXPECT_TRUE(insn.hasRex);
    EXPECT_EQ(insn.rex, 0x48);
    EXPECT_FALSE(insn.hasVex);
    // The final opcode byte, past the 0F escape, although opcodeOffset for these same bytes points
    // at the 0F.
    EXPECT_EQ(insn.opcode, 0xB1);

    // A REX byte counts only directly before the opcode. Here 66 follows it, so 48 is dropped and
    // appears neither in hasRex nor in prefixCount, and its W bit no longer overrides the 16-bit
    // operand size.
    const uint8_t rexThenPrefix[] = {0x48, 0x66, 0x90};
    insn = DecodeInstruction(rexThenPrefix, sizeof rexThenPrefix);
    EXPECT_FALSE(insn.hasRex);
    EXPECT_EQ(insn.prefixCount, 1);
    EXPECT_TRUE(insn.operandSize16);

    // The displacement is F0 FF FF FF, or -16, and the instruction is 7 bytes long. From
    // 0x100000010 the sum is 0x100000007, and the 32-bit address size cuts it to 7. The start
    // address is just above 4 GB so that a missing cut shows up.
    const uint8_t eipRelative[] = {0x67, 0x8B, 0x05, 0xF0, 0xFF, 0xFF, 0xFF};
    insn = DecodeInstruction(eipRelative, sizeof eipRelative);
    EXPECT_TRUE(insn.addressSize32);
    EXPECT_TRUE(insn.ripRelative);
    EXPECT_EQ(RelativeTarget(insn, eipRelative, 0x100000010), 0x00000007u)
        << "a 67 prefix wraps the target at 4 GB";

    // ModRM C1 has mod 11, a register operand, so there is no displacement. RelativeTarget must
    // then return 0 and not an address derived from kAt.
    const uint8_t vex[] = {0xC4, 0xE2, 0x79, 0x18, 0xC1};
    insn = DecodeInstruction(vex, sizeof vex);
    EXPECT_TRUE(insn.hasVex);
    EXPECT_EQ(insn.opcode, 0x18);
    EXPECT_EQ(RelativeTarget(insn, vex, kAt), 0u) << "no relative operand";
}

// Holds no expected layout, because only valid and length are checked for rejected bytes.
struct RejectCase {
    const char* what;
    std::vector<uint8_t> bytes;
};

TEST(Decoder, RejectsWhatIsNotAnInstructionIn64BitMode) {
    // Rows such as 82 C0 01 and 9A with six more bytes include their operands, so that a decoder
    // wrongly accepting the opcode is caught; a bare 9A could be rejected merely for being cut
    // short. Group rows depend on the ModRM reg field: D0 is 11 010 000, hence FE /2. The 16-byte
    // row is the accepted 15-byte one with one more 66. A single value such as {0x06} makes a
    // vector of one element, not of six.
    const RejectCase cases[] = {
        {"push es", {0x06}},
        {"daa", {0x27}},
        {"pusha", {0x60}},
        {"82 alias of group 1", {0x82, 0xC0, 0x01}},
        {"call far ptr", {0x9A, 1, 2, 3, 4, 5, 6}},
        {"into", {0xCE}},
        {"aam", {0xD4, 0x0A}},
        {"salc", {0xD6}},
        {"jmp far ptr", {0xEA, 1, 2, 3, 4, 5, 6}},
        {"0F 04", {0x0F, 0x04, 0xC0}},
        {"0F 3F", {0x0F, 0x3F}},
        {"undefined 0F 38 FF", {0x0F, 0x38, 0xFF, 0xC0}},
        {"undefined 0F 3A 00", {0x0F, 0x3A, 0x00, 0xC0, 0x00}},
        {"jmpe (0F B8 without F3)", {0x0F, 0xB8, 0xC1}},
        {"extrq with a memory operand", {0x66, 0x0F, 0x78, 0x00, 0x01, 0x02}},
        {"FE /2", {0xFE, 0xD0}},
        {"FF /7", {0xFF, 0xF8}},
        {"C6 /1", {0xC6, 0xC8, 0x00}},
        {"C7 /7 other than F8", {0xC7, 0xF9, 1, 2, 3, 4}},
        {"8F /4 (neither pop nor XOP)", {0x8F, 0xE0}},
        {"66 before VEX", {0x66, 0xC5, 0xF8, 0x77}},
        {"REX before VEX", {0x48, 0xC4, 0xE2, 0x79, 0x18, 0xC1}},
        {"F3 before EVEX", {0xF3, 0x62, 0xF1, 0x7C, 0x48, 0x28, 0xC1}},
        {"VEX map 0", {0xC4, 0xE0, 0x79, 0x18, 0xC1}},
        {"VEX map 4", {0xC4, 0xE4, 0x79, 0x18, 0xC1}},
        {"EVEX map 4", {0x62, 0xF4, 0x7C, 0x48, 0x28, 0xC1}},
        {"EVEX with the fixed bit clear", {0x62, 0xF1, 0x78, 0x48, 0x28, 0xC1}},
        {"XOP map 11", {0x8F, 0xEB, 0x78, 0x10, 0xC1}},
        {"16 bytes",
         {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x2E, 0x0F, 0x1F, 0x40, 0x00}},
        {"prefixes only", {0x66, 0xF3, 0x48}},
    };
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Instruction insn = DecodeInstruction(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(insn.valid);
        // Rejection also has to leave the length at 0, not at the number of bytes examined so far.
        EXPECT_EQ(insn.length, 0);
    }
    // The size claims 16 readable bytes, so a check for an empty buffer is not enough here: the
    // null pointer itself must be noticed.
    EXPECT_FALSE(DecodeInstruction(nullptr, 16).valid);
}

// Every proper prefix of an instruction is cut short: valid=false, and nothing read past the end
// (each buffer is its own heap block of exactly that size, so AddressSanitizer sees any over-read).
TEST(Decoder, TruncatedBytesAreRejectedWithoutReadingPastThem) {
    for (const LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(c.what);
        // The bound includes the full size. A five-byte row is decoded six times: sizes 0 to 4
        // must be rejected and 5 accepted, so a decoder that rejects everything cannot pass.
        for (std::size_t n = 0; n <= c.bytes.size(); ++n) {
            // For n = 0 this still gives a non-null pointer, so the empty case tests the size
            // check and not the null check.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
            std::copy(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n), exact.get());
            const Instruction insn = DecodeInstruction(exact.get(), n);
            EXPECT_EQ(insn.valid, n == c.bytes.size()) << n << " of " << c.bytes.size() << " bytes";
        }
    }
}

// Random bytes, weighted towards prefixes, escapes and VEX-family bytes: the record always stays inside
// the bytes given, and the answer does not depend on anything after the instruction.
TEST(Decoder, RandomBytesKeepTheRecordInsideTheInstruction) {
    // The elements must stay one byte wide, because the index below uses sizeof as the number of
    // entries.
    static const uint8_t kInteresting[] = {0x66, 0x67, 0xF2, 0xF3, 0xF0, 0x2E, 0x48, 0x41, 0x0F,
                                           0x38, 0x3A, 0xC4, 0xC5, 0x62, 0x8F, 0x05, 0x04, 0x25,
                                           0xE8, 0xE9, 0xF6, 0xF7, 0xC7, 0xF8, 0xB8, 0xA0};
    // With a fixed seed, mt19937 yields the same sequence on every standard library, so a failing
    // round can be repeated. Adding or removing a draw in the loop changes all the inputs after
    // it.
    std::mt19937 rng(20240601);
    std::size_t valid = 0;
    for (int round = 0; round < 100000; ++round) {
        // At least four bytes longer than the largest n, so the second decode always has further
        // random bytes to see.
        uint8_t bytes[20];
        for (uint8_t& b : bytes) {
            const uint32_t r = rng();
            // Bits 8 and 9 are both clear in one draw out of four, and then the table supplies the
            // byte. The choice, the plain byte (bits 0 to 7) and the index (bits 16 and up) use
            // separate bits of r. For example, 0x00030066 picks entry 3, which is 0xF3, while
            // 0x00030166 gives the plain byte 0x66.
            b = (r & 0x300) != 0 ? static_cast<uint8_t>(r) : kInteresting[(r >> 16) % sizeof kInteresting];
        }
        // Ranges from 0 to 16, which covers the empty buffer and one byte more than the longest
        // instruction.
        const std::size_t n = rng() % 17;
        // The decoder gets a separate block because an over-read inside the 20-byte array would
        // land in valid memory and go unnoticed.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
        std::copy(bytes, bytes + n, exact.get());
        const Instruction insn = DecodeInstruction(exact.get(), n);
        // Rejected input says nothing about longer input, since the same bytes may become an
        // instruction once more follow. Only accepted rounds go on to the checks.
        if (!insn.valid) continue;
        ++valid;
        ASSERT_LE(insn.length, n);
        ASSERT_LE(insn.length, 15);
        ASSERT_LT(insn.opcodeOffset, insn.length);
        ASSERT_TRUE(!insn.hasModRm || insn.modRmOffset < insn.length);
        // An upper bound and not an equality, because an immediate may follow: in C7 05 with
        // disp32 and imm32 the displacement ends at 6 of 10 bytes. The offset is ignored when the
        // size is 0.
        ASSERT_TRUE(insn.dispSize == 0 || insn.dispOffset + insn.dispSize <= insn.length);
        // Here the end must match exactly, as with 6 + 4 = 10 for that same instruction. An
        // instruction without an immediate is exempt.
        ASSERT_TRUE(insn.immSize == 0 || insn.immOffset + insn.immSize == insn.length)
            << "the immediate is always last";
        // RIP-relative addressing has only a 32-bit displacement, so any other size would mean the
        // ModRM byte was misread.
        ASSERT_TRUE(!insn.ripRelative || insn.dispSize == 4);
        // A relative branch keeps its offset in the immediate. Indirect jumps and calls such as FF
        // 25 report BranchKind::None and so are not covered by this rule.
        ASSERT_TRUE(insn.branch == BranchKind::None || insn.immSize != 0);

        // Decodes the same first n bytes with the rest of the array behind them. Having accepted
        // the short buffer, the decoder must accept this one with the same length.
        const Instruction longer = DecodeInstruction(bytes, sizeof bytes);
        ASSERT_TRUE(longer.valid);
        ASSERT_EQ(longer.length, insn.length);
    }
    // Guards the loop against passing for nothing: if the decoder rejected all input, each round
    // would leave at the continue and no check would run. The bound asks for more than a tenth of
    // the 100000 rounds.
    EXPECT_GT(valid, 10000u) << "the generator should yield plenty of real instructions";
}

}  // namespace
}  // namespace hw::hook
