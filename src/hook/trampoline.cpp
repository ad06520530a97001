#include "hook/trampoline.h"

#include <cstring>

#include "hook/decoder.h"

namespace hw::hook {

const char* TrampolineStatusName(TrampolineStatus status) {
    switch (status) {
        case TrampolineStatus::Ok:
            return "ok";
        case TrampolineStatus::Undecodable:
            return "undecodable instruction";
        case TrampolineStatus::TooShort:
            return "function shorter than the patch";
        case TrampolineStatus::JumpsIntoPatch:
            return "branch into the overwritten bytes";
        case TrampolineStatus::LoopBranch:
            return "loop/jrcxz in the overwritten bytes";
        case TrampolineStatus::CallIntoPatch:
            return "call into the overwritten bytes";
        case TrampolineStatus::OutOfReach:
            return "RIP-relative operand out of reach";
        case TrampolineStatus::Unsupported:
            return "unsupported instruction";
        case TrampolineStatus::PastRead:
            return "function runs past the bytes read";
    }
    return "?";
}

int Trampoline::MapOffset(std::size_t oldOff) const {
    for (std::size_t i = 0; i < count; ++i)
        if (oldOffset[i] == oldOff) return newOffset[i];
    return -1;
}

bool FitsRel32(uint64_t end, uint64_t to) {
    int64_t delta = static_cast<int64_t>(to - end);
    return delta >= INT32_MIN && delta <= INT32_MAX;
}

namespace {

void Put32(uint8_t* out, int32_t v) {
    std::memcpy(out, &v, 4);
}
void Put64(uint8_t* out, uint64_t v) {
    std::memcpy(out, &v, 8);
}

int32_t Rel32(uint64_t end, uint64_t to) {
    return static_cast<int32_t>(static_cast<int64_t>(to - end));
}

// A branch of the taken-over code that lands inside the overwritten bytes: aimed at the matching
// place in the trampoline once every instruction's new offset is known.
struct Fixup {
    std::size_t field;      // offset of the rel32 field in the trampoline
    std::size_t end;        // offset just past that instruction in the trampoline
    std::size_t targetOld;  // offset in the target it aims at
};

class Builder {
  public:
    Builder(const uint8_t* code, std::size_t size, uint64_t target, uint64_t tramp, std::size_t patch,
            std::size_t functionLength)
        : code_(code),
          size_(size),
          target_(target),
          tramp_(tramp),
          patch_(patch),
          functionLength_(functionLength) {}

    Trampoline Run();

  private:
    bool Room(std::size_t n) const { return t_.size + n <= kTrampolineCapacity; }
    uint64_t Here() const { return tramp_ + t_.size; }
    bool InPatch(uint64_t addr) const { return addr >= target_ && addr < target_ + patch_; }

    TrampolineStatus Relocate(const Instruction& insn, std::size_t off);
    TrampolineStatus RelocateBranch(const Instruction& insn, std::size_t off);
    TrampolineStatus ResolveFixups();
    TrampolineStatus ScanOnward() const;
    bool PaddingUpToPatch(std::size_t off) const;

    const uint8_t* code_;
    std::size_t size_;
    uint64_t target_, tramp_;
    std::size_t patch_;
    std::size_t functionLength_;  // 0: unknown
    Trampoline t_;
    Fixup fixups_[kMaxInstructions];
    std::size_t fixupCount_ = 0;
    uint64_t furthestForward_ = 0;             // furthest forward branch target seen in the function so far
    uint64_t forward_[kMaxInstructions] = {};  // every forward branch target taken over
    std::size_t forwardCount_ = 0;

    bool ForwardTargetIn(uint64_t low, uint64_t high) const {
        for (std::size_t i = 0; i < forwardCount_; ++i)
            if (forward_[i] >= low && forward_[i] < high) return true;
        return false;
    }
};

// Plain instructions are copied as they are; RIP-relative operands and relative branches are
// rewritten for the instruction's new address.
TrampolineStatus Builder::Relocate(const Instruction& insn, std::size_t off) {
    const uint8_t* src = code_ + off;
    if (insn.branch != BranchKind::None) return RelocateBranch(insn, off);
    if (!Room(insn.length)) return TrampolineStatus::Unsupported;
    std::memcpy(t_.code + t_.size, src, insn.length);
    if (insn.ripRelative) {
        if (insn.addressSize32) return TrampolineStatus::Unsupported;  // EIP-relative: wraps at 4 GB
        // RIP-relative: ModRM mod=00 rm=101, disp32 counted from the end of the instruction.
        // Same bytes, displacement re-aimed from the new address at the same operand.
        uint64_t operand = RelativeTarget(insn, src, target_ + off);
        if (t_.ripCount == 0 || operand < t_.ripLowest) t_.ripLowest = operand;
        if (t_.ripCount == 0 || operand > t_.ripHighest) t_.ripHighest = operand;
        ++t_.ripCount;
        uint64_t end = Here() + insn.length;
        if (!FitsRel32(end, operand)) return TrampolineStatus::OutOfReach;
        Put32(t_.code + t_.size + insn.dispOffset, Rel32(end, operand));
    }
    t_.size += insn.length;
    return TrampolineStatus::Ok;
}

TrampolineStatus Builder::RelocateBranch(const Instruction& insn, std::size_t off) {
    const uint8_t* src = code_ + off;
    if (insn.branch == BranchKind::LoopRel) return TrampolineStatus::LoopBranch;
    if (insn.immSize != 1 && insn.immSize != 4) return TrampolineStatus::Unsupported;
    uint64_t dest = RelativeTarget(insn, src, target_ + off);
    uint8_t* out = t_.code + t_.size;
    if (!Room(16)) return TrampolineStatus::Unsupported;
    // Branch hints and other prefixes are dropped: the new forms below are written whole.
    bool inside = InPatch(dest);

    switch (insn.branch) {
        case BranchKind::CallRel:
            if (inside && dest != target_) return TrampolineStatus::CallIntoPatch;
            if (FitsRel32(Here() + 5, dest)) {
                // E8 rel32: call, re-aimed.
                out[0] = 0xE8;
                Put32(out + 1, Rel32(Here() + 5, dest));
                t_.size += 5;
            } else {
                // FF 15 02000000: call [rip+2]; EB 08: jmp over the address; abs64.
                // The return address is the EB 08, which then continues after the address.
                const uint8_t form[] = {0xFF, 0x15, 0x02, 0x00, 0x00, 0x00, 0xEB, 0x08};
                std::memcpy(out, form, sizeof form);
                Put64(out + 8, dest);
                t_.size += 16;
            }
            return TrampolineStatus::Ok;

        case BranchKind::JmpRel:
            if (inside) {
                // E9 rel32 aimed at the trampoline's copy, filled in once offsets are known.
                out[0] = 0xE9;
                fixups_[fixupCount_++] = {t_.size + 1, t_.size + 5, static_cast<std::size_t>(dest - target_)};
                t_.size += 5;
            } else if (FitsRel32(Here() + 5, dest)) {
                // E9 rel32 (EB rel8 widened), re-aimed.
                out[0] = 0xE9;
                Put32(out + 1, Rel32(Here() + 5, dest));
                t_.size += 5;
            } else {
                EmitAbsoluteJump(out, dest);
                t_.size += kPatchAbs64;
            }
            return TrampolineStatus::Ok;

        case BranchKind::JccRel: {
            uint8_t cc = insn.opcode & 0x0F;  // 7x rel8 and 0F 8x rel32 share the condition nibble
            if (inside) {
                out[0] = 0x0F;
                out[1] = static_cast<uint8_t>(0x80 | cc);
                fixups_[fixupCount_++] = {t_.size + 2, t_.size + 6, static_cast<std::size_t>(dest - target_)};
                t_.size += 6;
            } else if (FitsRel32(Here() + 6, dest)) {
                // 0F 8x rel32 (7x rel8 widened), re-aimed.
                out[0] = 0x0F;
                out[1] = static_cast<uint8_t>(0x80 | cc);
                Put32(out + 2, Rel32(Here() + 6, dest));
                t_.size += 6;
            } else {
                // 7(x^1) 0E: the opposite condition skips the 14-byte absolute jump to dest.
                out[0] = static_cast<uint8_t>(0x70 | (cc ^ 1));
                out[1] = 0x0E;
                EmitAbsoluteJump(out + 2, dest);
                t_.size += 16;
            }
            return TrampolineStatus::Ok;
        }

        case BranchKind::XbeginRel:
            // C7 F8 rel32: xbegin, abort path re-aimed in the same form.
            if (inside || insn.immSize != 4 || !FitsRel32(Here() + insn.length, dest))
                return TrampolineStatus::Unsupported;
            std::memcpy(out, src, insn.length);
            Put32(out + insn.immOffset, Rel32(Here() + insn.length, dest));
            t_.size += insn.length;
            return TrampolineStatus::Ok;

        case BranchKind::None:
        case BranchKind::LoopRel:
            break;
    }
    return TrampolineStatus::Unsupported;
}

TrampolineStatus Builder::ResolveFixups() {
    for (std::size_t i = 0; i < fixupCount_; ++i) {
        const Fixup& f = fixups_[i];
        int at = t_.MapOffset(f.targetOld);
        if (at < 0) return TrampolineStatus::JumpsIntoPatch;  // lands inside an instruction
        Put32(t_.code + f.field, static_cast<int32_t>(at - static_cast<int64_t>(f.end)));
    }
    return TrampolineStatus::Ok;
}

// Padding as compilers lay it out between functions: int3 (CC), nop (90, 66 90) and the long
// nops (0F 1F /0, with 66/2E prefixes), e.g. 66 66 2E 0F 1F 84 00 00000000.
bool Builder::PaddingUpToPatch(std::size_t off) const {
    if (patch_ > size_) return false;
    while (off < patch_) {
        Instruction insn = DecodeInstruction(code_ + off, size_ - off);
        if (!insn.valid) return false;
        const bool longNop = insn.opcodeMap == 1 && insn.opcode == 0x1F && ((insn.modRm >> 3) & 7) == 0;
        const bool shortNop = insn.opcodeMap == 0 && !insn.hasVex &&
                              (insn.opcode == 0xCC || insn.opcode == 0x90) &&
                              !(insn.hasRex && (insn.rex & 1));  // 41 90 is xchg r8d,eax
        if (!longNop && !shortNop) return false;
        off += insn.length;
    }
    return true;
}

// Code further on that branches back into the overwritten bytes (other than to the entry itself,
// which is a call or jump through the hook) would land in the middle of the patch. With the
// function's length known, sweeps every instruction up to its end; else sweeps forward as far as
// the bytes given go, ending at a flow end that no forward branch seen so far passes.
TrampolineStatus Builder::ScanOnward() const {
    uint64_t furthest = furthestForward_;
    const bool whole = functionLength_ > 0;
    const std::size_t end = whole ? functionLength_ : size_;
    bool passedFlowEnd = false;
    std::size_t off = t_.takenOver;
    while (off < end) {
        Instruction insn = DecodeInstruction(code_ + off, end - off);
        if (!insn.valid) {
            // Data after the code (a jump table) ends the sweep; bytes that are no instruction
            // before the flow has ended anywhere would leave code unchecked.
            if (whole && !passedFlowEnd) return TrampolineStatus::Undecodable;
            break;
        }
        uint64_t addr = target_ + off;
        if (insn.branch != BranchKind::None && insn.branch != BranchKind::CallRel) {
            uint64_t dest = RelativeTarget(insn, code_ + off, addr);
            if (dest > target_ && dest < target_ + patch_) return TrampolineStatus::JumpsIntoPatch;
            if (dest > addr && dest > furthest) furthest = dest;
        }
        off += insn.length;
        passedFlowEnd |= insn.endsFlow;
        if (!whole && insn.endsFlow && furthest < target_ + off) break;
    }
    return TrampolineStatus::Ok;
}

Trampoline Builder::Run() {
    std::size_t off = 0;
    bool flowEnded = false;
    while (off < patch_) {
        if (t_.count == kMaxInstructions) return t_.status = TrampolineStatus::Unsupported, t_;
        if (flowEnded) {
            // The function ends before the patch fits: fine when only padding follows and
            // nothing jumps into it. Other bytes are code only when a branch goes on past here.
            if (PaddingUpToPatch(off) && !ForwardTargetIn(target_ + off, target_ + patch_)) {
                off = patch_;
                break;
            }
            if (furthestForward_ < target_ + off) return t_.status = TrampolineStatus::TooShort, t_;
        }
        Instruction insn = DecodeInstruction(code_ + off, size_ - off);
        if (!insn.valid) return t_.status = TrampolineStatus::Undecodable, t_;
        t_.oldOffset[t_.count] = static_cast<uint8_t>(off);
        t_.newOffset[t_.count] = static_cast<uint8_t>(t_.size);
        ++t_.count;
        TrampolineStatus s = Relocate(insn, off);
        if (s != TrampolineStatus::Ok) return t_.status = s, t_;
        uint64_t addr = target_ + off;
        if (insn.branch == BranchKind::JmpRel || insn.branch == BranchKind::JccRel) {
            uint64_t dest = RelativeTarget(insn, code_ + off, addr);
            if (dest > addr) {
                if (dest > furthestForward_) furthestForward_ = dest;
                forward_[forwardCount_++] = dest;
            }
        }
        off += insn.length;
        flowEnded = insn.endsFlow;
    }
    t_.takenOver = off;

    TrampolineStatus s = ResolveFixups();
    if (s == TrampolineStatus::Ok) s = ScanOnward();
    if (s != TrampolineStatus::Ok) return t_.status = s, t_;

    if (!flowEnded) {
        // Back to the first instruction not taken over.
        if (!Room(kPatchAbs64)) return t_.status = TrampolineStatus::Unsupported, t_;
        EmitAbsoluteJump(t_.code + t_.size, target_ + off);
        t_.size += kPatchAbs64;
    }
    t_.status = TrampolineStatus::Ok;
    return t_;
}

}  // namespace

void EmitAbsoluteJump(uint8_t* out, uint64_t destination) {
    // FF 25 00000000: jmp [rip+0], the 8-byte destination right after it.
    const uint8_t form[] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(out, form, sizeof form);
    Put64(out + 6, destination);
}

bool EmitRelativeJump(uint8_t* out, uint64_t from, uint64_t to) {
    // E9 rel32: jmp, displacement counted from the end of the 5 bytes.
    if (!FitsRel32(from + 5, to)) return false;
    out[0] = 0xE9;
    Put32(out + 1, Rel32(from + 5, to));
    return true;
}

Trampoline BuildTrampoline(const uint8_t* code, std::size_t size, uint64_t targetAddress,
                           uint64_t trampolineAddress, std::size_t patchSize, std::size_t functionLength) {
    if (functionLength > size) {
        Trampoline t;
        t.status = TrampolineStatus::PastRead;
        return t;
    }
    return Builder(code, size, targetAddress, trampolineAddress, patchSize, functionLength).Run();
}

}  // namespace hw::hook
