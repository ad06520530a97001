#include "sampler/stack_walk.h"

#include <cstring>

namespace hw {
namespace {

constexpr int kRsp = 4;

// UNWIND_CODE operations (the low nibble of a code's second byte; the high nibble is its info).
enum UnwindOp : uint8_t {
    kPushNonvol = 0,     // push reg: 1 slot
    kAllocLarge = 1,     // sub rsp: info 0: next slot * 8 (2 slots); info 1: next two slots (3 slots)
    kAllocSmall = 2,     // sub rsp, info * 8 + 8: 1 slot
    kSetFpreg = 3,       // frame register = rsp + frame offset * 16: 1 slot
    kSaveNonvol = 4,     // mov [frame + next slot * 8], reg: 2 slots
    kSaveNonvolFar = 5,  // mov [frame + next two slots], reg: 3 slots
    kEpilog = 6,         // version 2 epilog description (version 1: an old xmm save): 2 slots, no effect here
    kSpare = 7,          // (version 1: an old far xmm save): 3 slots, no effect here
    kSaveXmm128 = 8,     // xmm save: 2 slots, no effect on the integer registers
    kSaveXmm128Far = 9,  // 3 slots
    kPushMachframe = 10,  // a machine frame (info 1: with an error code): 1 slot
};

constexpr uint8_t kFlagChainInfo = 0x4;
constexpr int kMaxChain = 32;                // chained entries followed at most; guards against a cycle
constexpr std::size_t kMaxEpilogBytes = 48;  // lea/add rsp (7) + 15 pops (30) + the last jump (7)

// Reads the stack by its original addresses, from the copy only.
class StackReader {
  public:
    explicit StackReader(const StackCopy& stack) : stack_(stack) {}
    bool Read(uint64_t address, uint64_t& value) const {
        if (address < stack_.originalLow || stack_.size < 8 || address - stack_.originalLow > stack_.size - 8)
            return false;
        std::memcpy(&value, stack_.bytes + (address - stack_.originalLow), sizeof value);
        return true;
    }
    // Pops 8 bytes at Rsp into value.
    bool Pop(WalkRegisters& regs, uint64_t& value) const {
        if (!Read(regs.rsp(), value)) return false;
        regs.rsp() += 8;
        return true;
    }

  private:
    const StackCopy& stack_;
};

int SlotsOf(uint8_t op, uint8_t info) {
    switch (op) {
        case kAllocLarge:
            return info == 0 ? 2 : 3;
        case kSaveNonvol:
        case kEpilog:
        case kSaveXmm128:
            return 2;
        case kSaveNonvolFar:
        case kSpare:
        case kSaveXmm128Far:
            return 3;
        default:
            return 1;
    }
}

uint32_t Slot16(const uint8_t* codes, int slot) {
    return static_cast<uint32_t>(codes[slot * 2]) | static_cast<uint32_t>(codes[slot * 2 + 1]) << 8;
}

// An epilog as the x64 calling convention allows it: optionally add rsp, imm or lea rsp, [reg+disp],
// then pops of 8-byte registers, then ret or a jump out of the function. When the code at pc is
// one, the rest of it is emulated and the registers are those of the caller.
enum class EpilogResult { NotEpilog, Unwound, Failed };

EpilogResult UnwindEpilog(const UnwindOps& ops, const UnwindEntry& entry, uint64_t pc,
                          const StackReader& stack, WalkRegisters& regs) {
    const uint64_t functionEnd = entry.imageBase + entry.end;
    if (pc >= functionEnd) return EpilogResult::NotEpilog;
    const std::size_t n =
        functionEnd - pc < kMaxEpilogBytes ? static_cast<std::size_t>(functionEnd - pc) : kMaxEpilogBytes;
    uint8_t code[kMaxEpilogBytes];
    if (!ops.readImage(ops.context, pc, code, n)) return EpilogResult::NotEpilog;

    std::size_t i = 0;
    WalkRegisters out = regs;
    if (n >= 4 && code[0] == 0x48 && code[1] == 0x83 && code[2] == 0xC4) {
        // 48 83 C4 ib: add rsp, imm8 (sign-extended)
        out.rsp() += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(code[3])));
        i = 4;
    } else if (n >= 7 && code[0] == 0x48 && code[1] == 0x81 && code[2] == 0xC4) {
        // 48 81 C4 id: add rsp, imm32 (sign-extended)
        int32_t imm;
        std::memcpy(&imm, code + 3, 4);
        out.rsp() += static_cast<uint64_t>(static_cast<int64_t>(imm));
        i = 7;
    } else if (n >= 4 && (code[0] & 0xFE) == 0x48 && code[1] == 0x8D && (code[2] & 0x38) == 0x20 &&
               (code[2] & 0x07) != 4 && ((code[2] >> 6) == 1 || (code[2] >> 6) == 2)) {
        // REX.W(+B) 8D /r, reg = rsp, mod 01 (disp8) or 10 (disp32), no SIB: lea rsp, [base+disp]
        const int base = (code[2] & 7) | ((code[0] & 1) << 3);
        int64_t disp;
        if ((code[2] >> 6) == 1) {
            disp = static_cast<int8_t>(code[3]);
            i = 4;
        } else {
            if (n < 7) return EpilogResult::NotEpilog;
            int32_t d;
            std::memcpy(&d, code + 3, 4);
            disp = d;
            i = 7;
        }
        out.rsp() = out.gpr[base] + static_cast<uint64_t>(disp);
    }
    // Pops: 58+r, or 41 58+r for r8..r15. Emulated only once the whole epilog is recognised.
    int pops[16];
    int popCount = 0;
    while (popCount < 16) {
        if (i < n && code[i] >= 0x58 && code[i] <= 0x5F) {
            pops[popCount++] = code[i] - 0x58;
            i += 1;
        } else if (i + 1 < n && code[i] == 0x41 && code[i + 1] >= 0x58 && code[i + 1] <= 0x5F) {
            pops[popCount++] = 8 + code[i + 1] - 0x58;
            i += 2;
        } else {
            break;
        }
    }
    bool last = false;
    if (i < n && (code[i] == 0xC3 || code[i] == 0xC2)) {
        last = true;  // ret, ret imm16
    } else if (i + 1 < n && code[i] == 0xF3 && code[i + 1] == 0xC3) {
        last = true;  // rep ret
    } else if (i < n && (code[i] == 0xE9 || code[i] == 0xEB)) {
        // A tail call: jmp rel32/rel8 out of the function (inside it, it is the body's own branch).
        const std::size_t len = code[i] == 0xE9 ? 5 : 2;
        if (i + len <= n) {
            int64_t rel;
            if (len == 5) {
                int32_t r;
                std::memcpy(&r, code + i + 1, 4);
                rel = r;
            } else {
                rel = static_cast<int8_t>(code[i + 1]);
            }
            const uint64_t dest = pc + i + len + static_cast<uint64_t>(rel);
            last = dest < entry.imageBase + entry.begin || dest >= functionEnd;
        }
    } else {
        // FF /4 with a memory operand (jmp [rip+disp] through an import), optionally REX.W.
        const std::size_t at = (i < n && code[i] == 0x48) ? i + 1 : i;
        last = at + 1 < n && code[at] == 0xFF && (code[at + 1] & 0x38) == 0x20 && (code[at + 1] >> 6) != 3;
    }
    if (!last) return EpilogResult::NotEpilog;

    for (int p = 0; p < popCount; ++p) {
        uint64_t value;
        if (!stack.Pop(out, value)) return EpilogResult::Failed;
        if (pops[p] != kRsp) out.gpr[pops[p]] = value;
    }
    if (!stack.Pop(out, out.rip)) return EpilogResult::Failed;
    regs = out;
    return EpilogResult::Unwound;
}

// Undoes the codes of one UNWIND_INFO. prologOffset: how far into the prolog pc stands (codes at
// later offsets have not run yet); ~0 when the whole prolog has run. Reads the chained entry, if
// any, into *chained. Sets *machineFrame when a machine frame gave the caller's registers.
bool UndoCodes(const UnwindOps& ops, uint64_t imageBase, uint32_t infoRva, uint64_t prologOffset,
               const StackReader& stack, WalkRegisters& regs, UnwindEntry* chained, bool* machineFrame) {
    uint8_t header[4];
    if (!ops.readImage(ops.context, imageBase + infoRva, header, sizeof header)) return false;
    const uint8_t version = header[0] & 7;
    if (version != 1 && version != 2) return false;
    const uint8_t flags = header[0] >> 3;
    const uint8_t sizeOfProlog = header[1];
    const int count = header[2];
    const int frameRegister = header[3] & 0x0F;
    const uint64_t frameOffset = static_cast<uint64_t>(header[3] >> 4) * 16;
    uint8_t codes[256 * 2];
    const std::size_t codeBytes = static_cast<std::size_t>(count) * 2;
    if (count && !ops.readImage(ops.context, imageBase + infoRva + 4, codes, codeBytes)) return false;

    const bool inProlog = prologOffset < sizeOfProlog;
    // The establisher frame the saves are relative to: the frame register's value less its offset
    // once the prolog has set it, else Rsp.
    uint64_t frame = regs.rsp();
    if (frameRegister != 0) {
        bool set = !inProlog;
        for (int s = 0; !set && s < count; s += SlotsOf(codes[s * 2 + 1] & 0x0F, codes[s * 2 + 1] >> 4))
            set = (codes[s * 2 + 1] & 0x0F) == kSetFpreg && codes[s * 2] <= prologOffset;
        if (set) frame = regs.gpr[frameRegister] - frameOffset;
    }

    *machineFrame = false;
    for (int s = 0; s < count;) {
        const uint8_t offset = codes[s * 2];
        const uint8_t op = codes[s * 2 + 1] & 0x0F;
        const uint8_t info = codes[s * 2 + 1] >> 4;
        const int slots = SlotsOf(op, info);
        if (s + slots > count) return false;
        // Version 2 epilog descriptions carry an epilog size where the others carry an offset.
        const bool applies = op != kEpilog && (!inProlog || offset <= prologOffset);
        if (applies) {
            uint64_t value;
            switch (op) {
                case kPushNonvol:
                    if (!stack.Pop(regs, value)) return false;
                    if (info != kRsp) regs.gpr[info] = value;
                    break;
                case kAllocLarge:
                    if (info == 0)
                        regs.rsp() += static_cast<uint64_t>(Slot16(codes, s + 1)) * 8;
                    else if (info == 1)
                        regs.rsp() += Slot16(codes, s + 1) | Slot16(codes, s + 2) << 16;
                    else
                        return false;
                    break;
                case kAllocSmall:
                    regs.rsp() += static_cast<uint64_t>(info) * 8 + 8;
                    break;
                case kSetFpreg:
                    if (frameRegister == 0) return false;
                    regs.rsp() = regs.gpr[frameRegister] - frameOffset;
                    break;
                case kSaveNonvol:
                case kSaveNonvolFar: {
                    const uint64_t at = op == kSaveNonvol
                                            ? static_cast<uint64_t>(Slot16(codes, s + 1)) * 8
                                            : (Slot16(codes, s + 1) | Slot16(codes, s + 2) << 16);
                    if (!stack.Read(frame + at, value)) return false;
                    if (info != kRsp) regs.gpr[info] = value;
                    break;
                }
                case kEpilog:
                case kSpare:
                case kSaveXmm128:
                case kSaveXmm128Far:
                    break;
                case kPushMachframe: {
                    // Rip at Rsp (past an error code with info 1), the old Rsp three slots above it.
                    if (info > 1) return false;
                    const uint64_t at = regs.rsp() + (info ? 8 : 0);
                    uint64_t rip, rsp;
                    if (!stack.Read(at, rip) || !stack.Read(at + 24, rsp)) return false;
                    regs.rip = rip;
                    regs.rsp() = rsp;
                    *machineFrame = true;
                    break;
                }
                default:
                    return false;  // 11-15: no such operation
            }
        }
        s += slots;
    }

    if (flags & kFlagChainInfo) {
        // RUNTIME_FUNCTION after the codes, whose array is padded to an even count.
        uint32_t f[3];
        const uint64_t at = imageBase + infoRva + 4 + ((static_cast<uint64_t>(count) + 1) & ~1ull) * 2;
        if (!ops.readImage(ops.context, at, f, sizeof f)) return false;
        *chained = UnwindEntry{imageBase, f[0], f[1], f[2]};
    } else {
        chained->unwindInfo = 0;
    }
    return true;
}

}  // namespace

bool UnwindFrame(const UnwindOps& ops, const UnwindEntry& found, const StackCopy& copy, WalkRegisters& regs) {
    const StackReader stack(copy);
    const uint64_t pc = regs.rip;
    UnwindEntry entry = found;
    if (entry.unwindInfo & 1) {
        // An indirect entry: the low bit marks the RVA of the RUNTIME_FUNCTION to use instead.
        uint32_t f[3];
        if (!ops.readImage(ops.context, entry.imageBase + (entry.unwindInfo & ~1u), f, sizeof f) ||
            (f[2] & 1))
            return false;
        entry = UnwindEntry{entry.imageBase, f[0], f[1], f[2]};
    }

    const uint64_t begin = entry.imageBase + entry.begin;
    const uint64_t prologOffset = pc >= begin ? pc - begin : ~0ull;
    uint8_t sizeOfProlog = 0;
    if (!ops.readImage(ops.context, entry.imageBase + entry.unwindInfo + 1, &sizeOfProlog, 1)) return false;
    if (prologOffset >= sizeOfProlog) {
        switch (UnwindEpilog(ops, entry, pc, stack, regs)) {
            case EpilogResult::Unwound:
                return true;
            case EpilogResult::Failed:
                return false;
            case EpilogResult::NotEpilog:
                break;
        }
    }

    uint64_t offset = prologOffset;
    for (int chain = 0; chain <= kMaxChain; ++chain) {
        UnwindEntry next;
        bool machineFrame = false;
        if (!UndoCodes(ops, entry.imageBase, entry.unwindInfo, offset, stack, regs, &next, &machineFrame))
            return false;
        if (machineFrame) return true;  // the machine frame gave Rip and Rsp
        if (next.unwindInfo == 0) return stack.Pop(regs, regs.rip);
        // A chained entry's prolog has run in full.
        entry = next;
        offset = ~0ull;
    }
    return false;  // a chain that does not end
}

int WalkStack(const WalkRegisters& registers, const StackCopy& stack, const UnwindOps& ops,
              uint64_t* addresses, int capacity) {
    const StackReader reader(stack);
    WalkRegisters regs = registers;
    // The stopped Rsp itself is the first byte of the copy, also when the copy is empty.
    regs.rsp() = stack.originalLow;
    const uint64_t start = stack.originalLow;
    const uint64_t end = stack.originalLow + stack.size;

    int n = 0;
    while (n < capacity && regs.rip > 0x10000 && regs.rsp() >= start && regs.rsp() <= end &&
           end - regs.rsp() >= 8) {
        addresses[n++] = regs.rip;
        UnwindEntry entry;
        if (!ops.lookupEntry(ops.context, regs.rip, &entry)) {
            // Leaf code keeps its return address at the top of the stack.
            if (!reader.Pop(regs, regs.rip)) break;
        } else if (!UnwindFrame(ops, entry, stack, regs)) {
            break;
        }
    }
    return n;
}

}  // namespace hw
