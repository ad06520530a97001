// The x64 decoder over any bytes, each time from an exactly-sized heap copy so that a read past the
// end is caught: never crashes, a decoded instruction lies within the bytes and 15 bytes, and it
// decodes the same from a copy of just its own bytes and with more bytes after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hook/decoder.h"

namespace {

using hw::hook::DecodeInstruction;
using hw::hook::Instruction;

std::unique_ptr<uint8_t[]> Copy(const uint8_t* data, std::size_t size) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(p.get(), data, size);
    return p;
}

bool Same(const Instruction& a, const Instruction& b) {
    return a.valid == b.valid && a.length == b.length && a.prefixCount == b.prefixCount &&
           a.operandSize16 == b.operandSize16 && a.addressSize32 == b.addressSize32 && a.hasRex == b.hasRex &&
           a.rex == b.rex && a.hasVex == b.hasVex && a.opcodeOffset == b.opcodeOffset &&
           a.opcodeMap == b.opcodeMap && a.opcode == b.opcode && a.hasModRm == b.hasModRm &&
           a.modRmOffset == b.modRmOffset && a.modRm == b.modRm && a.hasSib == b.hasSib &&
           a.dispOffset == b.dispOffset && a.dispSize == b.dispSize && a.immOffset == b.immOffset &&
           a.immSize == b.immSize && a.ripRelative == b.ripRelative && a.branch == b.branch &&
           a.endsFlow == b.endsFlow;
}

void CheckLayout(const Instruction& insn) {
    if (insn.length == 0 || insn.length > 15) std::abort();
    if (insn.opcodeOffset >= insn.length) std::abort();
    if (insn.hasModRm && insn.modRmOffset >= insn.length) std::abort();
    if (insn.dispSize && insn.dispOffset + insn.dispSize > insn.length) std::abort();
    if (insn.immSize && insn.immOffset + insn.immSize > insn.length) std::abort();
    if (insn.ripRelative && insn.dispSize != 4) std::abort();
    if (insn.branch != hw::hook::BranchKind::None && insn.immSize != 1 && insn.immSize != 2 && insn.immSize != 4)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Every starting point of the input, as a disassembler sweeping it would try.
    for (std::size_t start = 0; start < size && start < 64; ++start) {
        const std::size_t n = size - start;
        const auto whole = Copy(data + start, n);
        const Instruction insn = DecodeInstruction(whole.get(), n);
        if (!insn.valid) continue;
        if (insn.length > n) std::abort();
        CheckLayout(insn);
        const auto exact = Copy(data + start, insn.length);
        const Instruction again = DecodeInstruction(exact.get(), insn.length);
        if (!Same(insn, again)) std::abort();
        // Decoding goes left to right: without its last byte the instruction is no instruction.
        const auto shorter = Copy(data + start, insn.length - 1u);
        const Instruction cut = DecodeInstruction(shorter.get(), insn.length - 1u);
        if (cut.valid) std::abort();
        if (insn.branch != hw::hook::BranchKind::None || insn.ripRelative)
            (void)hw::hook::RelativeTarget(insn, exact.get(), 0x7FF000000000ull + start);
    }
    return 0;
}
