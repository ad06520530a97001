#pragma once
// x64 instruction-length decoder: a pure function from bytes to a plain record. No Windows types;
// built and tested natively. The trampoline builder relocates what the record describes.
//
// Additions since the first declaration (nothing renamed): BranchKind::XbeginRel (C7 F8, whose
// fallback address is relative); Instruction::operandSize16 / addressSize32 (a 66 / 67 prefix is in
// effect). With 66 and no REX.W, E8/E9/0F 8x carry a rel16 (immSize 2, AMD64 rule, as objdump
// decodes it): such a branch cannot be relocated. Invalid-in-64-bit opcodes give valid=false.
//
// Scope: the one-byte and 0F maps are checked opcode by opcode (and groups by ModRM.reg); the 0F38
// and 0F3A maps by their defined opcodes; VEX/EVEX/XOP by map only. Which mandatory prefix an SSE
// opcode is defined with is checked only where the prefix changes the length (0F 78, 0F B8).
#include <cstddef>
#include <cstdint>

namespace hw::hook {

enum class BranchKind : uint8_t {
    None,
    JmpRel,     // E9 rel32, EB rel8
    JccRel,     // 7x rel8, 0F 8x rel32
    CallRel,    // E8 rel32
    LoopRel,    // E0-E3 rel8 (loop/jrcxz): cannot be widened
    XbeginRel,  // C7 F8 rel32 (xbegin: the abort path is relative)
};

struct Instruction {
    bool valid = false;  // false: undecodable or longer than the bytes given / 15 bytes
    uint8_t length = 0;

    // Layout of the encoding (offsets from the first byte; 0 where absent).
    uint8_t prefixCount = 0;     // legacy prefixes, REX excluded
    bool operandSize16 = false;  // a 66 prefix is present
    bool addressSize32 = false;  // a 67 prefix is present (RIP-relative becomes EIP-relative)
    bool hasRex = false;         // a REX byte right before the opcode (one followed by a prefix is ignored)
    uint8_t rex = 0;
    bool hasVex = false;       // VEX (C4/C5), EVEX (62) or XOP (8F) prefix present
    uint8_t opcodeOffset = 0;  // first opcode byte (after prefixes, REX, VEX/EVEX)
    uint8_t opcodeMap = 0;     // 0: one-byte, 1: 0F, 2: 0F38, 3: 0F3A (VEX/EVEX: the mmmmm value)
    uint8_t opcode = 0;        // the opcode byte within its map
    bool hasModRm = false;
    uint8_t modRmOffset = 0;
    uint8_t modRm = 0;
    bool hasSib = false;
    uint8_t dispOffset = 0;
    uint8_t dispSize = 0;  // 0, 1, 2 (never in 64-bit ModRM), 4 or 8 (moffs)
    uint8_t immOffset = 0;
    uint8_t immSize = 0;  // total immediate bytes (ENTER has 2+1 = 3)

    // RIP-relative memory operand: ModRM mod=00 rm=101 without SIB; disp32 at dispOffset.
    bool ripRelative = false;

    // Relative branches: the displacement lies at immOffset with immSize bytes (1 or 4; 2 for a
    // 66-prefixed E8/E9/0F 8x/C7 F8, see above).
    BranchKind branch = BranchKind::None;

    // Instructions after which execution does not fall through (ret, jmp, int3, ud2, ...).
    bool endsFlow = false;
};

// Decodes the instruction at code[0 .. size). Never reads past size; returns valid=false when the
// bytes end inside the instruction or do not form one.
Instruction DecodeInstruction(const uint8_t* code, std::size_t size);

// Target of a relative branch or RIP-relative operand, given the address the instruction is at.
uint64_t RelativeTarget(const Instruction& insn, const uint8_t* code, uint64_t address);

}  // namespace hw::hook
