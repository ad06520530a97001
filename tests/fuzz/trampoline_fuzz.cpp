// The trampoline builder over any function bytes and addresses: either the hook is refused, or
// every taken-over instruction, read back from the trampoline, still does what it did (same bytes,
// or the same branch condition reaching the same destination, or the same RIP-relative operand),
// and the trampoline ends with a jump back to the first instruction not taken over. With the
// function's length given (the whole input, as an unwind entry would give it), no branch anywhere
// in the function's instructions after the taken-over ones lands inside the patch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hook/decoder.h"
#include "hook/trampoline.h"

namespace {

using namespace hw::hook;

uint64_t Read64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
int32_t Read32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

enum class FormKind { Other, Call, Jmp, Jcc };
struct Form {
    FormKind kind = FormKind::Other;
    uint64_t dest = 0;
    std::size_t length = 0;
    int condition = -1;
};

// The forms the builder writes for branches, read back at trampoline address `at`.
Form ReadForm(const uint8_t* c, std::size_t avail, uint64_t at) {
    static const uint8_t kCallAbs[] = {0xFF, 0x15, 0x02, 0x00, 0x00, 0x00, 0xEB, 0x08};
    static const uint8_t kJmpAbs[] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
    Form f;
    if (avail >= 5 && c[0] == 0xE8) return {FormKind::Call, at + 5 + uint64_t(int64_t(Read32(c + 1))), 5, -1};
    if (avail >= 16 && std::memcmp(c, kCallAbs, 8) == 0) return {FormKind::Call, Read64(c + 8), 16, -1};
    if (avail >= 5 && c[0] == 0xE9) return {FormKind::Jmp, at + 5 + uint64_t(int64_t(Read32(c + 1))), 5, -1};
    if (avail >= 14 && std::memcmp(c, kJmpAbs, 6) == 0) return {FormKind::Jmp, Read64(c + 6), 14, -1};
    if (avail >= 6 && c[0] == 0x0F && (c[1] & 0xF0) == 0x80)
        return {FormKind::Jcc, at + 6 + uint64_t(int64_t(Read32(c + 2))), 6, c[1] & 0x0F};
    if (avail >= 16 && (c[0] & 0xF0) == 0x70 && c[1] == 0x0E && std::memcmp(c + 2, kJmpAbs, 6) == 0)
        return {FormKind::Jcc, Read64(c + 8), 16, (c[0] & 0x0F) ^ 1};
    return f;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 10) return 0;
    const std::size_t patch = (data[0] & 1) ? kPatchAbs64 : kPatchRel32;
    // Target in a plausible code region; the trampoline near it or anywhere, as the input says.
    uint64_t target = 0x7FF600000000ull + (uint64_t(Read32(data + 1)) & 0xFFFFFFF);
    const int64_t delta = int64_t(Read32(data + 5)) * ((data[9] & 0x80) ? 4096 : 1);
    const uint64_t tramp = target + uint64_t(delta);
    const std::size_t n = size - 10;
    std::unique_ptr<uint8_t[]> code(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(code.get(), data + 10, n);

    const std::size_t functionLength = (data[0] & 2) ? n : 0;
    const Trampoline t = BuildTrampoline(code.get(), n, target, tramp, patch, functionLength);
    if (t.status != TrampolineStatus::Ok) return 0;

    if (functionLength) {
        for (std::size_t off = t.takenOver; off < n;) {
            const Instruction insn = DecodeInstruction(code.get() + off, n - off);
            if (!insn.valid) break;
            if (insn.branch != BranchKind::None && insn.branch != BranchKind::CallRel) {
                const uint64_t dest = RelativeTarget(insn, code.get() + off, target + off);
                Check(!(dest > target && dest < target + patch));
            }
            off += insn.length;
        }
    }

    Check(t.takenOver >= patch && t.takenOver <= n && t.size <= kTrampolineCapacity);
    Check(t.count >= 1 && t.count <= kMaxInstructions && t.oldOffset[0] == 0 && t.newOffset[0] == 0);
    std::size_t newEnd = 0;
    bool lastEndsFlow = false;
    for (std::size_t i = 0; i < t.count; ++i) {
        const std::size_t oldOff = t.oldOffset[i], newOff = t.newOffset[i];
        Check(newOff == newEnd);
        const Instruction orig = DecodeInstruction(code.get() + oldOff, n - oldOff);
        Check(orig.valid);
        if (i + 1 < t.count) Check(t.oldOffset[i + 1] == oldOff + orig.length);
        lastEndsFlow = orig.endsFlow;
        const uint8_t* out = t.code + newOff;
        const std::size_t avail = t.size - newOff;
        const uint64_t at = tramp + newOff;
        uint64_t dest = RelativeTarget(orig, code.get() + oldOff, target + oldOff);

        if (orig.branch == BranchKind::None || orig.branch == BranchKind::XbeginRel) {
            // Same instruction, same length; only a relative field may differ, and it reaches the
            // same place from the new address.
            Check(avail >= orig.length);
            const Instruction moved = DecodeInstruction(out, orig.length);
            Check(moved.valid && moved.length == orig.length && moved.opcode == orig.opcode &&
                  moved.ripRelative == orig.ripRelative && moved.branch == orig.branch);
            if (orig.ripRelative || orig.branch != BranchKind::None) {
                Check(RelativeTarget(moved, out, at) == dest);
                const std::size_t field = orig.ripRelative ? orig.dispOffset : orig.immOffset;
                const std::size_t width = orig.ripRelative ? orig.dispSize : orig.immSize;
                Check(std::memcmp(out, code.get() + oldOff, field) == 0);
                Check(std::memcmp(out + field + width, code.get() + oldOff + field + width,
                                  orig.length - field - width) == 0);
            } else {
                Check(std::memcmp(out, code.get() + oldOff, orig.length) == 0);
            }
            newEnd = newOff + orig.length;
            continue;
        }
        // A branch into the overwritten bytes goes to the trampoline's copy of that instruction.
        if (orig.branch != BranchKind::CallRel && dest >= target && dest < target + patch) {
            const int mapped = t.MapOffset(dest - target);
            Check(mapped >= 0);
            dest = tramp + uint64_t(mapped);
        }
        const Form f = ReadForm(out, avail, at);
        Check(f.dest == dest);
        switch (orig.branch) {
            case BranchKind::CallRel:
                Check(f.kind == FormKind::Call);
                break;
            case BranchKind::JmpRel:
                Check(f.kind == FormKind::Jmp);
                break;
            case BranchKind::JccRel:
                Check(f.kind == FormKind::Jcc && f.condition == (orig.opcode & 0x0F));
                break;
            default:
                Check(false);  // loop branches are refused
        }
        newEnd = newOff + f.length;
    }
    if (lastEndsFlow) {
        Check(t.size == newEnd);
    } else {
        const Form back = ReadForm(t.code + newEnd, t.size - newEnd, tramp + newEnd);
        Check(back.kind == FormKind::Jmp && back.length == 14 && back.dest == target + t.takenOver &&
              newEnd + 14 == t.size);
    }
    return 0;
}
