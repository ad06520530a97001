// Trampoline building: instructions taken over from a function's start and rewritten for a new
// address, with fake addresses (nothing is executed).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hook/trampoline.h"

namespace hw::hook {
namespace {

constexpr uint64_t kTarget = 0x140001000;
constexpr uint64_t kNear = 0x140101000;    // 1 MB above: rel32 forms reach everything
constexpr uint64_t kFar = 0x7FF000000000;  // beyond ±2 GB: absolute forms needed

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    unsigned v = 0;
    int n = 0;
    for (char c : hex) {
        if (c == ' ') continue;
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (++n == 2) out.push_back(static_cast<uint8_t>(v)), v = 0, n = 0;
    }
    return out;
}

std::string Hex(const uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

std::string Le(uint64_t v, int n) {
    uint8_t b[8];
    for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return Hex(b, static_cast<std::size_t>(n));
}
// rel32 from the end of an instruction at trampoline offset `end` to `to`.
std::string Rel(uint64_t tramp, uint64_t end, uint64_t to) {
    return Le(to - (tramp + end), 4);
}
std::string JmpAbs(uint64_t to) {
    return "FF 25 00 00 00 00 " + Le(to, 8);
}

struct Case {
    const char* name;
    std::string code;  // the target's bytes at kTarget
    uint64_t tramp;
    std::size_t patch;
    TrampolineStatus status;
    std::string expected;  // the trampoline's bytes, when Ok
    std::size_t takenOver;
};

std::vector<Case> Cases() {
    using S = TrampolineStatus;
    const uint64_t N = kNear, F = kFar, T = kTarget;
    return {
        // push rbp; mov rbp,rsp; sub rsp,20h: copied as they are, then back to T+8.
        {"plain prologue", "55 48 89 E5 48 83 EC 20 C3", N, kPatchRel32, S::Ok,
         "55 48 89 E5 48 83 EC 20 " + JmpAbs(T + 8), 8},
        {"plain prologue, 14-byte patch", "55 48 89 E5 48 83 EC 20 48 89 4D 10 48 89 55 18 C3", F,
         kPatchAbs64, S::Ok, "55 48 89 E5 48 83 EC 20 48 89 4D 10 48 89 55 18 " + JmpAbs(T + 16), 16},
        // mov rax,[rip+10h]: the same operand T+17h, seen from the trampoline.
        {"RIP-relative load", "48 8B 05 10 00 00 00 C3", N, kPatchRel32, S::Ok,
         "48 8B 05 " + Rel(N, 7, T + 0x17) + " " + JmpAbs(T + 7), 7},
        // cmp dword [rip+20h],5: displacement before an immediate.
        {"RIP-relative with immediate", "83 3D 20 00 00 00 05 C3", N, kPatchRel32, S::Ok,
         "83 3D " + Rel(N, 7, T + 0x27) + " 05 " + JmpAbs(T + 7), 7},
        {"RIP-relative out of reach", "48 8B 05 10 00 00 00 C3", F, kPatchRel32, S::OutOfReach, "", 0},
        // test ecx,ecx; je +10h; xor eax,eax: je widened to 0F 84 rel32.
        {"short jcc widened", "85 C9 74 10 31 C0 C3", N, kPatchRel32, S::Ok,
         "85 C9 0F 84 " + Rel(N, 8, T + 0x14) + " 31 C0 " + JmpAbs(T + 6), 6},
        // Far: jne over an absolute jump (75 0E FF 25 ...).
        {"short jcc, far", "85 C9 74 10 31 C0 C3", F, kPatchRel32, S::Ok,
         "85 C9 75 0E " + JmpAbs(T + 0x14) + " 31 C0 " + JmpAbs(T + 6), 6},
        {"near jcc re-aimed", "0F 8C 00 01 00 00 C3", N, kPatchRel32, S::Ok,
         "0F 8C " + Rel(N, 6, T + 0x106) + " " + JmpAbs(T + 6), 6},
        {"call re-aimed", "E8 00 01 00 00 C3", N, kPatchRel32, S::Ok,
         "E8 " + Rel(N, 5, T + 0x105) + " " + JmpAbs(T + 5), 5},
        // call [rip+2]; jmp +8; abs64: the return lands on the jmp over the address.
        {"call, far", "E8 00 01 00 00 C3", F, kPatchRel32, S::Ok,
         "FF 15 02 00 00 00 EB 08 " + Le(T + 0x105, 8) + " " + JmpAbs(T + 5), 5},
        // jmp short ends the flow; int3 padding up to the patch is fine.
        {"short jmp then padding", "EB 10 CC CC CC", N, kPatchRel32, S::Ok, "E9 " + Rel(N, 5, T + 0x12), 5},
        {"short jmp, far", "EB 10 CC CC CC", F, kPatchRel32, S::Ok, JmpAbs(T + 0x12), 5},
        // xor eax,eax; ret: shorter than the patch.
        {"short function, int3 padding", "31 C0 C3 CC CC CC CC", N, kPatchRel32, S::Ok, "31 C0 C3", 5},
        {"short function, nop padding", "C3 90 90 90 90 90", N, kPatchRel32, S::Ok, "C3", 5},
        {"short function, long nop padding", "31 C0 C3 66 66 2E 0F 1F 84 00 00 00 00 00 66 90", N,
         kPatchRel32, S::Ok, "31 C0 C3", 5},
        {"short function, 0F 1F 40 00 padding", "C3 0F 1F 40 00", N, kPatchRel32, S::Ok, "C3", 5},
        // 41 90 is xchg r8d,eax, not a nop.
        {"short function, xchg is not padding", "31 C0 C3 41 90 C3", N, kPatchRel32, S::TooShort, "", 0},
        {"short function, next one follows", "31 C0 C3 48 89 E5 C3", N, kPatchRel32, S::TooShort, "", 0},
        {"short function, padding too short", "31 C0 C3 CC", N, kPatchRel32, S::TooShort, "", 0},
        // test ecx,ecx; je +1; ret; xor eax,eax; ret: the ret is not the end, the je goes on.
        // With a 6-byte patch the je lands inside it: aimed at the trampoline's copy of the xor.
        {"ret passed by a forward branch", "85 C9 74 01 C3 31 C0 C3", N, 6, S::Ok,
         "85 C9 0F 84 01 00 00 00 C3 31 C0 " + JmpAbs(T + 7), 7},
        // dec ecx; jnz back to the entry: the loop stays inside the trampoline.
        {"loop inside the taken-over bytes", "FF C9 75 FC C3", N, kPatchRel32, S::Ok,
         "FF C9 0F 85 F8 FF FF FF C3", 5},
        // mov eax,ecx; L: add eax,1; cmp eax,100; jl L -> jl further on lands inside the patch.
        {"jump back into the patch", "89 C8 83 C0 01 83 F8 64 7C F8 C3", N, kPatchRel32, S::JumpsIntoPatch,
         "", 0},
        // The same loop fits whole in a 14-byte patch: taken over, the jl aimed inside the trampoline.
        {"loop taken over whole", "89 C8 83 C0 01 83 F8 64 7C F8 C3 CC CC CC", N, kPatchAbs64, S::Ok,
         "89 C8 83 C0 01 83 F8 64 0F 8C F4 FF FF FF C3", 14},
        // je +1 into the middle of the mov.
        {"jump into an instruction", "74 01 48 89 E5 C3", N, kPatchRel32, S::JumpsIntoPatch, "", 0},
        // A jump back to the entry itself goes through the hook, as any recursion does.
        {"jump back to the entry", "89 C8 83 C0 01 83 F8 64 7C F6 C3", N, kPatchRel32, S::Ok,
         "89 C8 83 C0 01 " + JmpAbs(T + 5), 5},
        {"loop", "31 C0 E2 FC C3", N, kPatchRel32, S::LoopBranch, "", 0},
        {"jrcxz", "E3 10 31 C0 C3", N, kPatchRel32, S::LoopBranch, "", 0},
        // call next; pop rax: the pushed address would name the trampoline.
        {"call into the patch", "E8 00 00 00 00 58 48 89 E5 48 89 E5 48 89 E5 C3", N, kPatchAbs64,
         S::CallIntoPatch, "", 0},
        {"undecodable", "06 C3 C3 C3 C3", N, kPatchRel32, S::Undecodable, "", 0},
        {"bytes end inside the patch", "48 89", N, kPatchRel32, S::Undecodable, "", 0},
        // 66 E9 rel16: cannot be widened faithfully.
        {"rel16 jump", "66 E9 10 00 CC", N, kPatchRel32, S::Unsupported, "", 0},
    };
}

TEST(HookTrampoline, BuildsOrRefusesEachInstructionClass) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> code = Bytes(c.code);
        Trampoline t = BuildTrampoline(code.data(), code.size(), kTarget, c.tramp, c.patch);
        ASSERT_EQ(TrampolineStatusName(t.status), std::string(TrampolineStatusName(c.status)));
        if (c.status != TrampolineStatus::Ok) continue;
        EXPECT_EQ(Hex(t.code, t.size), Hex(Bytes(c.expected).data(), Bytes(c.expected).size()));
        EXPECT_EQ(t.takenOver, c.takenOver);
    }
}

TEST(HookTrampoline, MapsEveryTakenOverInstructionToItsNewPlace) {
    // test ecx,ecx (0 -> 0); je (2 -> 2, widened to 6 bytes); xor eax,eax (4 -> 8).
    std::vector<uint8_t> code = Bytes("85 C9 74 10 31 C0 C3");
    Trampoline t = BuildTrampoline(code.data(), code.size(), kTarget, kNear, kPatchRel32);
    ASSERT_EQ(t.status, TrampolineStatus::Ok);
    EXPECT_EQ(t.MapOffset(0), 0);
    EXPECT_EQ(t.MapOffset(2), 2);
    EXPECT_EQ(t.MapOffset(4), 8);
    EXPECT_EQ(t.MapOffset(1), -1);  // not an instruction start
    EXPECT_EQ(t.MapOffset(6), -1);  // not taken over
}

TEST(HookTrampoline, ReportsTheRangeOfRipRelativeOperands) {
    // mov rax,[rip+10h] -> T+17h; lea rcx,[rip-100h] -> T+7+7-100h.
    std::vector<uint8_t> code = Bytes("48 8B 05 10 00 00 00 48 8D 0D 00 FF FF FF C3");
    Trampoline t = BuildTrampoline(code.data(), code.size(), kTarget, kNear, kPatchAbs64);
    ASSERT_EQ(t.status, TrampolineStatus::Ok);
    EXPECT_EQ(t.ripCount, 2u);
    EXPECT_EQ(t.ripLowest, kTarget + 14 - 0x100);
    EXPECT_EQ(t.ripHighest, kTarget + 0x17);
}

// A function as compilers lay out a loop: push rbx; sub rsp,20h; mov ebx,ecx; nop; the loop head at
// +9 (79 x add rax,1 and a nop), its back-edge at +326 (jl to +9), add rsp,20h; pop rbx; ret; int3
// padding to +346, the end its unwind entry gives. +9 lies inside the 14-byte patch, not the 5-byte one.
std::vector<uint8_t> LoopFunction() {
    std::string hex = "40 53 48 83 EC 20 8B D9 90";
    for (int i = 0; i < 79; ++i) hex += " 48 83 C0 01";
    hex += " 90 0F 8C " + Le(static_cast<uint64_t>(9 - (326 + 6)), 4) + " 48 83 C4 20 5B C3";
    std::vector<uint8_t> code = Bytes(hex);
    code.resize(346, 0xCC);
    return code;
}

TEST(HookTrampoline, SweepsToTheFunctionsEndForBranchesIntoThePatch) {
    using S = TrampolineStatus;
    const std::vector<uint8_t> loop = LoopFunction();
    ASSERT_EQ(loop[326], 0x0F);
    // ret at +6, then code reached only through a table (no branch passes the ret) that jumps back
    // to +2, inside the 5-byte patch.
    const std::vector<uint8_t> afterRet = Bytes("48 89 E5 48 89 E5 C3 31 C0 EB F7");
    // A table of data after the last ret.
    const std::vector<uint8_t> data = Bytes("48 89 E5 48 89 E5 C3 00 11 22 33 06 06 06");
    // Bytes that are no instruction before any flow end.
    const std::vector<uint8_t> undecodable = Bytes("48 89 E5 48 89 E5 06 C3 CC CC");
    const struct {
        const char* name;
        const std::vector<uint8_t>& code;
        std::size_t size, functionLength, patch;
        S status;
    } cases[] = {
        {"back-edge at +326 into the 14-byte patch", loop, 346, 346, kPatchAbs64, S::JumpsIntoPatch},
        {"the same back-edge clears the 5-byte patch", loop, 346, 346, kPatchRel32, S::Ok},
        {"function longer than the bytes read", loop, 256, 346, kPatchAbs64, S::PastRead},
        // Without an unwind entry only the bytes given are swept: the back-edge is not seen.
        {"no unwind entry, 256 bytes read", loop, 256, 0, kPatchAbs64, S::Ok},
        {"code after a ret jumps into the patch", afterRet, afterRet.size(), 11, kPatchRel32,
         S::JumpsIntoPatch},
        {"code after a ret, length unknown", afterRet, afterRet.size(), 0, kPatchRel32, S::Ok},
        {"data after the last flow end", data, data.size(), data.size(), kPatchRel32, S::Ok},
        {"no instruction before any flow end", undecodable, undecodable.size(), 8, kPatchRel32,
         S::Undecodable},
    };
    for (const auto& c : cases) {
        Trampoline t = BuildTrampoline(c.code.data(), c.size, kTarget, kNear, c.patch, c.functionLength);
        EXPECT_EQ(TrampolineStatusName(t.status), std::string(TrampolineStatusName(c.status))) << c.name;
    }
}

TEST(HookTrampoline, PatchFormsAndTheirReach) {
    uint8_t out[kPatchAbs64] = {};
    EmitAbsoluteJump(out, 0x1122334455667788);
    EXPECT_EQ(Hex(out, kPatchAbs64), "FF 25 00 00 00 00 88 77 66 55 44 33 22 11");
    ASSERT_TRUE(EmitRelativeJump(out, 0x1000, 0x2000));
    EXPECT_EQ(Hex(out, kPatchRel32), "E9 FB 0F 00 00");
    ASSERT_TRUE(EmitRelativeJump(out, 0x2000, 0x1000));
    EXPECT_EQ(Hex(out, kPatchRel32), "E9 FB EF FF FF");
    EXPECT_FALSE(EmitRelativeJump(out, 0x1000, 0x1000 + 5 + 0x80000000ull));
    EXPECT_TRUE(FitsRel32(0x100000000, 0x100000000 + 0x7FFFFFFF));
    EXPECT_FALSE(FitsRel32(0x100000000, 0x100000000 + 0x80000000ull));
    EXPECT_TRUE(FitsRel32(0x100000000, 0x100000000 - 0x80000000ull));
    EXPECT_FALSE(FitsRel32(0x100000000, 0x100000000 - 0x80000001ull));
}

}  // namespace
}  // namespace hw::hook
