#include "hook/decoder.h"

#include <iterator>

#include "hook/decoder_tables.h"

namespace hw::hook {
namespace {

using namespace decoder_tables;

constexpr std::size_t kMaxLength = 15;

// Bounded cursor over the instruction bytes: every read is checked against the smaller of the
// buffer size and the architectural 15-byte limit.
struct Cursor {
    const uint8_t* code;
    std::size_t limit;
    std::size_t pos = 0;

    bool Has(std::size_t n) const { return pos + n <= limit; }
    bool Take(uint8_t& out) {
        if (!Has(1)) return false;
        out = code[pos++];
        return true;
    }
    bool Skip(std::size_t n) {
        if (!Has(n)) return false;
        pos += n;
        return true;
    }
};

struct Prefixes {
    bool opSize = false;    // 66
    bool addrSize = false;  // 67
    bool lock = false;      // F0
    uint8_t rep = 0;        // last of F2 / F3
};

const GroupRows* FindGroup(uint8_t opcode) {
    for (const GroupRows& group : kGroups) {
        if (group.opcode == opcode) return &group;
    }
    return nullptr;
}

bool InRanges(const OpcodeRange* ranges, std::size_t count, uint8_t opcode) {
    for (std::size_t i = 0; i < count; ++i) {
        if (opcode >= ranges[i].first && opcode <= ranges[i].last) return true;
    }
    return false;
}

bool VexMap1HasImm8(uint8_t opcode) {
    for (uint8_t op : kVexMap1Imm8) {
        if (op == opcode) return true;
    }
    return false;
}

// ModRM, then SIB and displacement as the 32/64-bit addressing forms ask (a 67 prefix keeps the same
// layout in 64-bit mode; there is no 16-bit addressing). regOnly: the mod bits are ignored.
bool DecodeModRm(Cursor& c, Instruction& insn, bool regOnly) {
    insn.hasModRm = true;
    insn.modRmOffset = static_cast<uint8_t>(c.pos);
    if (!c.Take(insn.modRm)) return false;
    const uint8_t mod = insn.modRm >> 6;
    const uint8_t rm = insn.modRm & 7;
    if (regOnly || mod == 3) return true;

    uint8_t dispSize = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (rm == 4) {
        // SIB: base 101 with mod 00 means disp32 and no base.
        uint8_t sib = 0;
        insn.hasSib = true;
        if (!c.Take(sib)) return false;
        if (mod == 0 && (sib & 7) == 5) dispSize = 4;
    } else if (mod == 0 && rm == 5) {
        // RIP-relative: ModRM mod=00 rm=101 without SIB.
        insn.ripRelative = true;
        dispSize = 4;
    }
    if (dispSize != 0) {
        insn.dispOffset = static_cast<uint8_t>(c.pos);
        insn.dispSize = dispSize;
        if (!c.Skip(dispSize)) return false;
    }
    return true;
}

uint8_t ImmediateSize(Imm imm, const Prefixes& p, bool rexW) {
    switch (imm) {
        case Imm::None:
            return 0;
        case Imm::Ib:
            return 1;
        case Imm::Rel8:
            return 1;
        case Imm::Iw:
            return 2;
        case Imm::IbIb:
            return 2;
        case Imm::IwIb:
            return 3;
        case Imm::Iz:
        case Imm::Relz:
            return p.opSize && !rexW ? 2 : 4;
        case Imm::Iv:
            return rexW ? 8 : p.opSize ? 2 : 4;
        case Imm::Moffs:
            return p.addrSize ? 4 : 8;
    }
    return 0;
}

// Reads the bytes that follow the opcode for a row: ModRM and its parts, then the immediate.
bool DecodeOperands(Cursor& c, Instruction& insn, const OpcodeRow& row, const Prefixes& p) {
    const bool rexW = insn.hasRex && (insn.rex & 8) != 0;
    OpcodeRow effective = row;
    switch (row.form) {
        case Form::Invalid:
        case Form::Prefix:
        case Form::Rex:
        case Form::Escape:
        case Form::Vex3:
        case Form::Vex2:
        case Form::Evex:
        case Form::XopOrGroup:
        case Form::RegF8Only:
            return false;  // handled by the caller, or only meaningful inside a group
        case Form::Plain:
            break;
        case Form::ModRm:
        case Form::ModRmRegOnly:
            if (!DecodeModRm(c, insn, row.form == Form::ModRmRegOnly)) return false;
            break;
        case Form::ModRmNeedsF3:
            if (p.rep != 0xF3) return false;
            if (!DecodeModRm(c, insn, false)) return false;
            break;
        case Form::ExtrqInsertq:
            if (!DecodeModRm(c, insn, false)) return false;
            if (p.rep == 0xF2 || (p.opSize && p.rep == 0)) {
                // extrq xmm, imm8, imm8 / insertq xmm, xmm, imm8, imm8: register forms only.
                if ((insn.modRm >> 6) != 3) return false;
                effective.imm = Imm::IbIb;
            }
            break;
        case Form::Group: {
            const GroupRows* group = FindGroup(insn.opcode);
            if (group == nullptr) return false;
            if (!DecodeModRm(c, insn, false)) return false;
            effective = group->rows[(insn.modRm >> 3) & 7];
            if (effective.form == Form::RegF8Only) {
                if (insn.modRm != 0xF8) return false;
            } else if (effective.form != Form::ModRm) {
                return false;
            }
            break;
        }
    }

    const uint8_t immSize = ImmediateSize(effective.imm, p, rexW);
    if (effective.imm == Imm::Moffs) {
        insn.dispOffset = static_cast<uint8_t>(c.pos);
        insn.dispSize = immSize;
    } else if (immSize != 0) {
        insn.immOffset = static_cast<uint8_t>(c.pos);
        insn.immSize = immSize;
    }
    if (!c.Skip(immSize)) return false;
    insn.branch = effective.branch;
    insn.endsFlow = effective.endsFlow;
    return true;
}

// VEX (C4/C5), EVEX (62) and XOP (8F): the prefix names the map; lengths follow from the map.
//   C5 RvvvvLpp                     map 0F
//   C4 RXBmmmmm WvvvvLpp            map mmmmm: 1-3
//   8F RXBmmmmm WvvvvLpp            XOP map mmmmm: 8-10
//   62 RXBR'0mmm Wvvvv1pp zL'LbV'aaa  map mmm: 1-3, 5, 6
bool DecodeVexFamily(Cursor& c, Instruction& insn, Form form, const Prefixes& p) {
    // 66, F2, F3, F0 or REX before these prefixes is #UD.
    if (p.opSize || p.rep != 0 || p.lock || insn.hasRex) return false;
    insn.hasVex = true;
    uint8_t b1 = 0, b2 = 0;
    if (!c.Skip(1) || !c.Take(b1)) return false;
    uint8_t map = 1;
    bool evex = false;
    bool xop = false;
    switch (form) {
        case Form::Vex2:
            break;
        case Form::Vex3:
            if (!c.Take(b2)) return false;
            map = b1 & 0x1F;
            if (map < 1 || map > 3) return false;
            break;
        case Form::XopOrGroup:
            if (!c.Take(b2)) return false;
            map = b1 & 0x1F;
            if (map < 8 || map > 10) return false;
            xop = true;
            break;
        case Form::Evex:
            if (!c.Take(b2) || !c.Skip(1)) return false;
            if ((b1 & 0x08) != 0 || (b2 & 0x04) == 0) return false;
            map = b1 & 0x07;
            if (map == 0 || map == 4 || map == 7) return false;
            evex = true;
            break;
        default:
            return false;
    }

    insn.opcodeOffset = static_cast<uint8_t>(c.pos);
    insn.opcodeMap = map;
    if (!c.Take(insn.opcode)) return false;

    // vzeroupper / vzeroall: the only VEX opcode without ModRM.
    const bool noModRm = !evex && !xop && map == 1 && insn.opcode == 0x77;
    if (!noModRm && !DecodeModRm(c, insn, false)) return false;

    uint8_t immSize = 0;
    if (map == 3 || map == 8) {
        immSize = 1;
    } else if (map == 10) {
        immSize = 4;  // XOP map 0A: bextr / lwpins / lwpval imm32
    } else if (map == 1 && VexMap1HasImm8(insn.opcode)) {
        immSize = 1;
    }
    if (immSize != 0) {
        insn.immOffset = static_cast<uint8_t>(c.pos);
        insn.immSize = immSize;
        if (!c.Skip(immSize)) return false;
    }
    return true;
}

}  // namespace

Instruction DecodeInstruction(const uint8_t* code, std::size_t size) {
    Instruction insn;
    if (code == nullptr) return insn;
    Cursor c{code, size < kMaxLength ? size : kMaxLength};
    Prefixes p;

    // Legacy prefixes and REX, in any number up to the length limit. A REX counts only when the
    // opcode follows it directly.
    uint8_t b = 0;
    const OpcodeRow* row = nullptr;
    for (;;) {
        if (!c.Has(1)) return Instruction{};
        b = code[c.pos];
        row = &kOneByteMap[b];
        if (row->form == Form::Prefix) {
            ++insn.prefixCount;
            insn.hasRex = false;
            insn.rex = 0;
            if (b == 0x66) p.opSize = true;
            if (b == 0x67) p.addrSize = true;
            if (b == 0xF0) p.lock = true;
            if (b == 0xF2 || b == 0xF3) p.rep = b;
        } else if (row->form == Form::Rex) {
            insn.hasRex = true;
            insn.rex = b;
        } else {
            break;
        }
        ++c.pos;
    }
    insn.operandSize16 = p.opSize;
    insn.addressSize32 = p.addrSize;

    bool ok = false;
    switch (row->form) {
        case Form::Vex3:
        case Form::Vex2:
        case Form::Evex:
            ok = DecodeVexFamily(c, insn, row->form, p);
            break;
        case Form::XopOrGroup: {
            // 8F is XOP when the map field of the next byte is 8 or more; as a ModRM that means a
            // reg field other than 0, which pop r/m does not allow.
            if (!c.Has(2)) return Instruction{};
            if ((code[c.pos + 1] & 0x1F) >= 8) {
                ok = DecodeVexFamily(c, insn, row->form, p);
                break;
            }
            insn.opcodeOffset = static_cast<uint8_t>(c.pos);
            insn.opcode = b;
            ++c.pos;
            ok = DecodeOperands(c, insn, kGroup, p);
            break;
        }
        case Form::Escape: {
            insn.opcodeOffset = static_cast<uint8_t>(c.pos);
            ++c.pos;
            uint8_t op = 0;
            if (!c.Take(op)) return Instruction{};
            if (op == 0x38 || op == 0x3A) {
                uint8_t op3 = 0;
                if (!c.Take(op3)) return Instruction{};
                insn.opcodeMap = op == 0x38 ? 2 : 3;
                insn.opcode = op3;
                const bool known = op == 0x38 ? InRanges(kMap0F38, std::size(kMap0F38), op3)
                                              : InRanges(kMap0F3A, std::size(kMap0F3A), op3);
                if (!known) return Instruction{};
                ok = DecodeOperands(c, insn, op == 0x38 ? kModRm : kModRmIb, p);
            } else {
                insn.opcodeMap = 1;
                insn.opcode = op;
                ok = DecodeOperands(c, insn, kTwoByteMap[op], p);
            }
            break;
        }
        default:
            insn.opcodeOffset = static_cast<uint8_t>(c.pos);
            insn.opcode = b;
            ++c.pos;
            ok = DecodeOperands(c, insn, *row, p);
            break;
    }
    if (!ok) return Instruction{};
    insn.valid = true;
    insn.length = static_cast<uint8_t>(c.pos);
    return insn;
}

uint64_t RelativeTarget(const Instruction& insn, const uint8_t* code, uint64_t address) {
    if (!insn.valid) return 0;
    uint8_t offset = 0;
    uint8_t size = 0;
    if (insn.branch != BranchKind::None) {
        offset = insn.immOffset;
        size = insn.immSize;
    } else if (insn.ripRelative) {
        offset = insn.dispOffset;
        size = insn.dispSize;
    } else {
        return 0;
    }
    int64_t delta = 0;
    switch (size) {
        case 1:
            delta = static_cast<int8_t>(code[offset]);
            break;
        case 2:
            delta = static_cast<int16_t>(code[offset] | (code[offset + 1] << 8));
            break;
        case 4:
            delta = static_cast<int32_t>(static_cast<uint32_t>(code[offset]) |
                                         (static_cast<uint32_t>(code[offset + 1]) << 8) |
                                         (static_cast<uint32_t>(code[offset + 2]) << 16) |
                                         (static_cast<uint32_t>(code[offset + 3]) << 24));
            break;
        default:
            return 0;
    }
    uint64_t target = address + insn.length + static_cast<uint64_t>(delta);
    // A 16-bit branch truncates the instruction pointer (AMD64); a 67 prefix makes the operand
    // EIP-relative.
    if (insn.branch != BranchKind::None && size == 2) target &= 0xFFFF;
    if (insn.branch == BranchKind::None && insn.addressSize32) target &= 0xFFFFFFFFu;
    return target;
}

}  // namespace hw::hook
