#pragma once
// Trampoline builder: takes over whole instructions from the start of a target function until the
// patch fits, and rewrites them for their new address so that every operand and branch still
// reaches what it reached. Pure (bytes and addresses in, bytes out), so it is tested natively with
// fake addresses; the Windows layer only supplies memory and writes the patch.
#include <cstddef>
#include <cstdint>

namespace hw::hook {

// The two patch forms written over the target's first bytes.
inline constexpr std::size_t kPatchRel32 = 5;   // E9 rel32: the relay lies within 2 GB
inline constexpr std::size_t kPatchAbs64 = 14;  // FF 25 00000000 abs64: anywhere

// At most one instruction per byte of the patch is taken over. New forms are at most 16 bytes and
// only branches (2 bytes or more) grow, so 6 short branches (96) + a last instruction (16) + the
// jump back (14) stay well within the capacity.
inline constexpr std::size_t kMaxInstructions = 16;
inline constexpr std::size_t kTrampolineCapacity = 192;

enum class TrampolineStatus : uint8_t {
    Ok,
    Undecodable,     // an instruction in the taken-over bytes was not understood
    TooShort,        // flow ends before the patch fits and what follows is not padding
    JumpsIntoPatch,  // a branch (taken over or further on) lands inside the overwritten bytes
    LoopBranch,      // loop/loope/loopne/jrcxz: rel8 only, cannot be widened
    CallIntoPatch,   // call to the taken-over bytes themselves (the pushed address would change)
    OutOfReach,      // a RIP-relative operand is beyond ±2 GB of the trampoline
    Unsupported,     // cannot be rewritten: rel16 branch, EIP-relative operand, xbegin into the patch
    PastRead,        // the function runs past the bytes given, so its branches cannot all be checked
};

const char* TrampolineStatusName(TrampolineStatus status);

struct Trampoline {
    TrampolineStatus status = TrampolineStatus::Unsupported;
    uint8_t code[kTrampolineCapacity] = {};
    std::size_t size = 0;       // bytes of code used
    std::size_t takenOver = 0;  // bytes of the target the patch may overwrite (>= patch size)

    // Old-to-new instruction offsets: instruction i started at oldOffset[i] in the target and starts
    // at newOffset[i] in the trampoline. A stopped thread's instruction pointer moves by lookup.
    uint8_t oldOffset[kMaxInstructions] = {};
    uint8_t newOffset[kMaxInstructions] = {};
    std::size_t count = 0;

    // The RIP-relative operands taken over: how many, and the lowest and highest they address.
    // The trampoline must lie within ±2 GB of both.
    std::size_t ripCount = 0;
    uint64_t ripLowest = 0;
    uint64_t ripHighest = 0;

    // Where in the trampoline a thread stopped at target+oldOff continues; -1 if oldOff is not the
    // start of a taken-over instruction.
    int MapOffset(std::size_t oldOff) const;
};

// Builds the trampoline for the function whose bytes are code[0 .. size), found at targetAddress,
// for a trampoline placed at trampolineAddress, making room for a patch of patchSize bytes.
// Branches further on that jump back into the overwritten bytes are looked for and refused:
// - functionLength > 0 (the bytes from the target to the function's end, as its unwind entry gives
//   it): every instruction up to that end is swept. It must not exceed size (else the function is
//   refused as running past what was read). Bytes that are no instruction end the sweep once a flow
//   end has been passed (data after the code); before that, the function is refused.
// - functionLength == 0 (no unwind entry: leaf code): the sweep goes as far as size, ending at a
//   flow end that no forward branch seen passes; size should then reach well past the patch.
Trampoline BuildTrampoline(const uint8_t* code, std::size_t size, uint64_t targetAddress,
                           uint64_t trampolineAddress, std::size_t patchSize, std::size_t functionLength = 0);

// FF 25 00000000 abs64: jmp [rip+0] followed by the destination. Writes kPatchAbs64 bytes.
void EmitAbsoluteJump(uint8_t* out, uint64_t destination);

// E9 rel32 from `from` (the address of the E9) to `to`; false when out of ±2 GB.
bool EmitRelativeJump(uint8_t* out, uint64_t from, uint64_t to);

// True when `to` is reachable by a rel32 field whose instruction ends at `end`.
bool FitsRel32(uint64_t end, uint64_t to);

}  // namespace hw::hook
