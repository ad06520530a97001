#pragma once
// Opcode tables of the x64 instruction-length decoder (64-bit mode), written from the Intel SDM
// volume 2 opcode maps (appendix A) and the AMD APM volume 3. One row per opcode, its mnemonic in the
// comment. Only decoder.cpp includes this file.
#include <cstdint>

#include "hook/decoder.h"

namespace hw::hook::decoder_tables {

// How a row is decoded.
enum class Form : uint8_t {
    Invalid,       // undefined, or invalid in 64-bit mode
    Plain,         // no ModRM byte
    ModRm,         // ModRM, with SIB and displacement as it asks
    ModRmRegOnly,  // ModRM whose mod bits are ignored: always a register form (mov to/from CR/DR)
    ModRmNeedsF3,  // ModRM; defined only with an F3 prefix (popcnt)
    Group,         // ModRM whose reg field selects a row of the matching group table
    RegF8Only,     // group row defined only for ModRM = F8 (xabort, xbegin)
    ExtrqInsertq,  // 0F 78: vmread, or with 66 / F2 the SSE4a forms carrying two imm8
    Prefix,        // legacy prefix
    Rex,           // 40-4F
    Escape,        // 0F, 0F 38, 0F 3A
    Vex3,          // C4: three-byte VEX (les in 32-bit mode only)
    Vex2,          // C5: two-byte VEX (lds in 32-bit mode only)
    Evex,          // 62: EVEX (bound in 32-bit mode only)
    XopOrGroup,    // 8F: XOP when the next byte's map field is 8 or more, else group 1A (pop r/m)
};

// Immediate (or relative displacement) carried after the ModRM/SIB/displacement bytes.
enum class Imm : uint8_t {
    None,
    Ib,     // 1 byte
    Iw,     // 2 bytes
    Iz,     // 4 bytes; 2 with a 66 prefix and no REX.W
    Iv,     // mov r, imm: 8 with REX.W; 2 with 66; else 4
    IwIb,   // enter: 2 + 1
    IbIb,   // extrq / insertq: 1 + 1
    Moffs,  // mov al/eax, [moffs]: 8 bytes; 4 with a 67 prefix
    Rel8,   // 1-byte relative displacement
    Relz,   // 4-byte relative displacement; 2 with a 66 prefix and no REX.W (AMD64 rule)
};

struct OpcodeRow {
    Form form = Form::Invalid;
    Imm imm = Imm::None;
    BranchKind branch = BranchKind::None;
    bool endsFlow = false;
};

// The tables keep one row per line with its mnemonic aligned, by hand.
// clang-format off
constexpr OpcodeRow kInvalid{Form::Invalid};
constexpr OpcodeRow kPlain{Form::Plain};
constexpr OpcodeRow kPlainIb{Form::Plain, Imm::Ib};
constexpr OpcodeRow kPlainIz{Form::Plain, Imm::Iz};
constexpr OpcodeRow kPlainIv{Form::Plain, Imm::Iv};
constexpr OpcodeRow kModRm{Form::ModRm};
constexpr OpcodeRow kModRmIb{Form::ModRm, Imm::Ib};
constexpr OpcodeRow kModRmIz{Form::ModRm, Imm::Iz};
constexpr OpcodeRow kGroup{Form::Group};
constexpr OpcodeRow kPrefix{Form::Prefix};
constexpr OpcodeRow kRex{Form::Rex};
constexpr OpcodeRow kEscape{Form::Escape};
constexpr OpcodeRow kJcc8{Form::Plain, Imm::Rel8, BranchKind::JccRel};
constexpr OpcodeRow kJccZ{Form::Plain, Imm::Relz, BranchKind::JccRel};
constexpr OpcodeRow kLoop8{Form::Plain, Imm::Rel8, BranchKind::LoopRel};
constexpr OpcodeRow kEnds{Form::Plain, Imm::None, BranchKind::None, true};

// One-byte opcode map.
constexpr OpcodeRow kOneByteMap[256] = {
    kModRm,                 // 00 add r/m8, r8
    kModRm,                 // 01 add r/m, r
    kModRm,                 // 02 add r8, r/m8
    kModRm,                 // 03 add r, r/m
    kPlainIb,               // 04 add al, imm8
    kPlainIz,               // 05 add eax, imm32
    kInvalid,               // 06 push es
    kInvalid,               // 07 pop es
    kModRm,                 // 08 or r/m8, r8
    kModRm,                 // 09 or r/m, r
    kModRm,                 // 0A or r8, r/m8
    kModRm,                 // 0B or r, r/m
    kPlainIb,               // 0C or al, imm8
    kPlainIz,               // 0D or eax, imm32
    kInvalid,               // 0E push cs
    kEscape,                // 0F two-byte escape
    kModRm,                 // 10 adc r/m8, r8
    kModRm,                 // 11 adc r/m, r
    kModRm,                 // 12 adc r8, r/m8
    kModRm,                 // 13 adc r, r/m
    kPlainIb,               // 14 adc al, imm8
    kPlainIz,               // 15 adc eax, imm32
    kInvalid,               // 16 push ss
    kInvalid,               // 17 pop ss
    kModRm,                 // 18 sbb r/m8, r8
    kModRm,                 // 19 sbb r/m, r
    kModRm,                 // 1A sbb r8, r/m8
    kModRm,                 // 1B sbb r, r/m
    kPlainIb,               // 1C sbb al, imm8
    kPlainIz,               // 1D sbb eax, imm32
    kInvalid,               // 1E push ds
    kInvalid,               // 1F pop ds
    kModRm,                 // 20 and r/m8, r8
    kModRm,                 // 21 and r/m, r
    kModRm,                 // 22 and r8, r/m8
    kModRm,                 // 23 and r, r/m
    kPlainIb,               // 24 and al, imm8
    kPlainIz,               // 25 and eax, imm32
    kPrefix,                // 26 es:
    kInvalid,               // 27 daa
    kModRm,                 // 28 sub r/m8, r8
    kModRm,                 // 29 sub r/m, r
    kModRm,                 // 2A sub r8, r/m8
    kModRm,                 // 2B sub r, r/m
    kPlainIb,               // 2C sub al, imm8
    kPlainIz,               // 2D sub eax, imm32
    kPrefix,                // 2E cs:
    kInvalid,               // 2F das
    kModRm,                 // 30 xor r/m8, r8
    kModRm,                 // 31 xor r/m, r
    kModRm,                 // 32 xor r8, r/m8
    kModRm,                 // 33 xor r, r/m
    kPlainIb,               // 34 xor al, imm8
    kPlainIz,               // 35 xor eax, imm32
    kPrefix,                // 36 ss:
    kInvalid,               // 37 aaa
    kModRm,                 // 38 cmp r/m8, r8
    kModRm,                 // 39 cmp r/m, r
    kModRm,                 // 3A cmp r8, r/m8
    kModRm,                 // 3B cmp r, r/m
    kPlainIb,               // 3C cmp al, imm8
    kPlainIz,               // 3D cmp eax, imm32
    kPrefix,                // 3E ds:
    kInvalid,               // 3F aas
    kRex,                   // 40 rex
    kRex,                   // 41 rex.b
    kRex,                   // 42 rex.x
    kRex,                   // 43 rex.xb
    kRex,                   // 44 rex.r
    kRex,                   // 45 rex.rb
    kRex,                   // 46 rex.rx
    kRex,                   // 47 rex.rxb
    kRex,                   // 48 rex.w
    kRex,                   // 49 rex.wb
    kRex,                   // 4A rex.wx
    kRex,                   // 4B rex.wxb
    kRex,                   // 4C rex.wr
    kRex,                   // 4D rex.wrb
    kRex,                   // 4E rex.wrx
    kRex,                   // 4F rex.wrxb
    kPlain,                 // 50 push rax
    kPlain,                 // 51 push rcx
    kPlain,                 // 52 push rdx
    kPlain,                 // 53 push rbx
    kPlain,                 // 54 push rsp
    kPlain,                 // 55 push rbp
    kPlain,                 // 56 push rsi
    kPlain,                 // 57 push rdi
    kPlain,                 // 58 pop rax
    kPlain,                 // 59 pop rcx
    kPlain,                 // 5A pop rdx
    kPlain,                 // 5B pop rbx
    kPlain,                 // 5C pop rsp
    kPlain,                 // 5D pop rbp
    kPlain,                 // 5E pop rsi
    kPlain,                 // 5F pop rdi
    kInvalid,               // 60 pusha
    kInvalid,               // 61 popa
    {Form::Evex},           // 62 EVEX prefix
    kModRm,                 // 63 movsxd r, r/m32
    kPrefix,                // 64 fs:
    kPrefix,                // 65 gs:
    kPrefix,                // 66 operand size
    kPrefix,                // 67 address size
    kPlainIz,               // 68 push imm32
    kModRmIz,               // 69 imul r, r/m, imm32
    kPlainIb,               // 6A push imm8
    kModRmIb,               // 6B imul r, r/m, imm8
    kPlain,                 // 6C insb
    kPlain,                 // 6D insd
    kPlain,                 // 6E outsb
    kPlain,                 // 6F outsd
    kJcc8,                  // 70 jo rel8
    kJcc8,                  // 71 jno rel8
    kJcc8,                  // 72 jb rel8
    kJcc8,                  // 73 jae rel8
    kJcc8,                  // 74 je rel8
    kJcc8,                  // 75 jne rel8
    kJcc8,                  // 76 jbe rel8
    kJcc8,                  // 77 ja rel8
    kJcc8,                  // 78 js rel8
    kJcc8,                  // 79 jns rel8
    kJcc8,                  // 7A jp rel8
    kJcc8,                  // 7B jnp rel8
    kJcc8,                  // 7C jl rel8
    kJcc8,                  // 7D jge rel8
    kJcc8,                  // 7E jle rel8
    kJcc8,                  // 7F jg rel8
    kModRmIb,               // 80 group 1 r/m8, imm8
    kModRmIz,               // 81 group 1 r/m, imm32
    kInvalid,               // 82 group 1 r/m8, imm8 (32-bit mode alias)
    kModRmIb,               // 83 group 1 r/m, imm8
    kModRm,                 // 84 test r/m8, r8
    kModRm,                 // 85 test r/m, r
    kModRm,                 // 86 xchg r/m8, r8
    kModRm,                 // 87 xchg r/m, r
    kModRm,                 // 88 mov r/m8, r8
    kModRm,                 // 89 mov r/m, r
    kModRm,                 // 8A mov r8, r/m8
    kModRm,                 // 8B mov r, r/m
    kModRm,                 // 8C mov r/m, sreg
    kModRm,                 // 8D lea r, m
    kModRm,                 // 8E mov sreg, r/m
    {Form::XopOrGroup},     // 8F group 1A pop r/m, or XOP prefix
    kPlain,                 // 90 nop / xchg r8, rax / pause
    kPlain,                 // 91 xchg rcx, rax
    kPlain,                 // 92 xchg rdx, rax
    kPlain,                 // 93 xchg rbx, rax
    kPlain,                 // 94 xchg rsp, rax
    kPlain,                 // 95 xchg rbp, rax
    kPlain,                 // 96 xchg rsi, rax
    kPlain,                 // 97 xchg rdi, rax
    kPlain,                 // 98 cwde / cdqe
    kPlain,                 // 99 cdq / cqo
    kInvalid,               // 9A call far ptr16:32
    kPlain,                 // 9B fwait
    kPlain,                 // 9C pushf
    kPlain,                 // 9D popf
    kPlain,                 // 9E sahf
    kPlain,                 // 9F lahf
    {Form::Plain, Imm::Moffs},  // A0 mov al, [moffs]
    {Form::Plain, Imm::Moffs},  // A1 mov eax, [moffs]
    {Form::Plain, Imm::Moffs},  // A2 mov [moffs], al
    {Form::Plain, Imm::Moffs},  // A3 mov [moffs], eax
    kPlain,                 // A4 movsb
    kPlain,                 // A5 movsd
    kPlain,                 // A6 cmpsb
    kPlain,                 // A7 cmpsd
    kPlainIb,               // A8 test al, imm8
    kPlainIz,               // A9 test eax, imm32
    kPlain,                 // AA stosb
    kPlain,                 // AB stosd
    kPlain,                 // AC lodsb
    kPlain,                 // AD lodsd
    kPlain,                 // AE scasb
    kPlain,                 // AF scasd
    kPlainIb,               // B0 mov al, imm8
    kPlainIb,               // B1 mov cl, imm8
    kPlainIb,               // B2 mov dl, imm8
    kPlainIb,               // B3 mov bl, imm8
    kPlainIb,               // B4 mov ah, imm8
    kPlainIb,               // B5 mov ch, imm8
    kPlainIb,               // B6 mov dh, imm8
    kPlainIb,               // B7 mov bh, imm8
    kPlainIv,               // B8 mov eax, imm32 / mov rax, imm64
    kPlainIv,               // B9 mov ecx, imm
    kPlainIv,               // BA mov edx, imm
    kPlainIv,               // BB mov ebx, imm
    kPlainIv,               // BC mov esp, imm
    kPlainIv,               // BD mov ebp, imm
    kPlainIv,               // BE mov esi, imm
    kPlainIv,               // BF mov edi, imm
    kModRmIb,               // C0 group 2 r/m8, imm8
    kModRmIb,               // C1 group 2 r/m, imm8
    {Form::Plain, Imm::Iw, BranchKind::None, true},  // C2 ret imm16
    kEnds,                  // C3 ret
    {Form::Vex3},           // C4 three-byte VEX prefix
    {Form::Vex2},           // C5 two-byte VEX prefix
    kGroup,                 // C6 group 11 mov r/m8, imm8 / xabort
    kGroup,                 // C7 group 11 mov r/m, imm32 / xbegin
    {Form::Plain, Imm::IwIb},  // C8 enter imm16, imm8
    kPlain,                 // C9 leave
    {Form::Plain, Imm::Iw, BranchKind::None, true},  // CA retf imm16
    kEnds,                  // CB retf
    kEnds,                  // CC int3
    kPlainIb,               // CD int imm8
    kInvalid,               // CE into
    kEnds,                  // CF iret
    kModRm,                 // D0 group 2 r/m8, 1
    kModRm,                 // D1 group 2 r/m, 1
    kModRm,                 // D2 group 2 r/m8, cl
    kModRm,                 // D3 group 2 r/m, cl
    kInvalid,               // D4 aam
    kInvalid,               // D5 aad
    kInvalid,               // D6 salc (undefined)
    kPlain,                 // D7 xlat
    kModRm,                 // D8 x87 escape
    kModRm,                 // D9 x87 escape
    kModRm,                 // DA x87 escape
    kModRm,                 // DB x87 escape
    kModRm,                 // DC x87 escape
    kModRm,                 // DD x87 escape
    kModRm,                 // DE x87 escape
    kModRm,                 // DF x87 escape
    kLoop8,                 // E0 loopne rel8
    kLoop8,                 // E1 loope rel8
    kLoop8,                 // E2 loop rel8
    kLoop8,                 // E3 jrcxz rel8
    kPlainIb,               // E4 in al, imm8
    kPlainIb,               // E5 in eax, imm8
    kPlainIb,               // E6 out imm8, al
    kPlainIb,               // E7 out imm8, eax
    {Form::Plain, Imm::Relz, BranchKind::CallRel},         // E8 call rel32
    {Form::Plain, Imm::Relz, BranchKind::JmpRel, true},    // E9 jmp rel32
    kInvalid,               // EA jmp far ptr16:32
    {Form::Plain, Imm::Rel8, BranchKind::JmpRel, true},    // EB jmp rel8
    kPlain,                 // EC in al, dx
    kPlain,                 // ED in eax, dx
    kPlain,                 // EE out dx, al
    kPlain,                 // EF out dx, eax
    kPrefix,                // F0 lock
    kPlain,                 // F1 int1
    kPrefix,                // F2 repne
    kPrefix,                // F3 rep
    kEnds,                  // F4 hlt
    kPlain,                 // F5 cmc
    kGroup,                 // F6 group 3 r/m8 (test has imm8)
    kGroup,                 // F7 group 3 r/m (test has imm32)
    kPlain,                 // F8 clc
    kPlain,                 // F9 stc
    kPlain,                 // FA cli
    kPlain,                 // FB sti
    kPlain,                 // FC cld
    kPlain,                 // FD std
    kGroup,                 // FE group 4 inc/dec r/m8
    kGroup,                 // FF group 5 inc/dec/call/jmp/push r/m
};

// Two-byte opcode map (0F xx).
constexpr OpcodeRow kTwoByteMap[256] = {
    kModRm,                 // 0F 00 group 6 sldt/str/lldt/ltr/verr/verw
    kModRm,                 // 0F 01 group 7 sgdt/sidt/lgdt/lidt/smsw/lmsw/invlpg, swapgs, xgetbv...
    kModRm,                 // 0F 02 lar
    kModRm,                 // 0F 03 lsl
    kInvalid,               // 0F 04
    kPlain,                 // 0F 05 syscall
    kPlain,                 // 0F 06 clts
    kEnds,                  // 0F 07 sysret
    kPlain,                 // 0F 08 invd
    kPlain,                 // 0F 09 wbinvd
    kInvalid,               // 0F 0A
    kEnds,                  // 0F 0B ud2
    kInvalid,               // 0F 0C
    kModRm,                 // 0F 0D prefetch / prefetchw
    kPlain,                 // 0F 0E femms
    kModRmIb,               // 0F 0F 3DNow! (the trailing byte selects the operation)
    kModRm,                 // 0F 10 movups / movupd / movss / movsd
    kModRm,                 // 0F 11 movups / movupd / movss / movsd
    kModRm,                 // 0F 12 movlps / movhlps / movlpd / movsldup / movddup
    kModRm,                 // 0F 13 movlps / movlpd
    kModRm,                 // 0F 14 unpcklps / unpcklpd
    kModRm,                 // 0F 15 unpckhps / unpckhpd
    kModRm,                 // 0F 16 movhps / movlhps / movhpd / movshdup
    kModRm,                 // 0F 17 movhps / movhpd
    kModRm,                 // 0F 18 group 16 prefetch hints
    kModRm,                 // 0F 19 nop r/m (reserved hint)
    kModRm,                 // 0F 1A bndldx / bndmov / bndcl / bndcu
    kModRm,                 // 0F 1B bndstx / bndmov / bndmk / bndcn
    kModRm,                 // 0F 1C nop r/m (cldemote hint)
    kModRm,                 // 0F 1D nop r/m
    kModRm,                 // 0F 1E nop r/m / endbr64 / rdssp
    kModRm,                 // 0F 1F nop r/m
    {Form::ModRmRegOnly},   // 0F 20 mov r, cr
    {Form::ModRmRegOnly},   // 0F 21 mov r, dr
    {Form::ModRmRegOnly},   // 0F 22 mov cr, r
    {Form::ModRmRegOnly},   // 0F 23 mov dr, r
    kInvalid,               // 0F 24 mov r, tr (386 only)
    kInvalid,               // 0F 25
    kInvalid,               // 0F 26 mov tr, r (386 only)
    kInvalid,               // 0F 27
    kModRm,                 // 0F 28 movaps / movapd
    kModRm,                 // 0F 29 movaps / movapd
    kModRm,                 // 0F 2A cvtpi2ps / cvtsi2ss / cvtsi2sd
    kModRm,                 // 0F 2B movntps / movntpd
    kModRm,                 // 0F 2C cvttps2pi / cvttss2si / cvttsd2si
    kModRm,                 // 0F 2D cvtps2pi / cvtss2si / cvtsd2si
    kModRm,                 // 0F 2E ucomiss / ucomisd
    kModRm,                 // 0F 2F comiss / comisd
    kPlain,                 // 0F 30 wrmsr
    kPlain,                 // 0F 31 rdtsc
    kPlain,                 // 0F 32 rdmsr
    kPlain,                 // 0F 33 rdpmc
    kPlain,                 // 0F 34 sysenter
    kEnds,                  // 0F 35 sysexit
    kInvalid,               // 0F 36
    kPlain,                 // 0F 37 getsec
    kEscape,                // 0F 38 three-byte escape
    kInvalid,               // 0F 39
    kEscape,                // 0F 3A three-byte escape
    kInvalid,               // 0F 3B
    kInvalid,               // 0F 3C
    kInvalid,               // 0F 3D
    kInvalid,               // 0F 3E
    kInvalid,               // 0F 3F
    kModRm,                 // 0F 40 cmovo
    kModRm,                 // 0F 41 cmovno
    kModRm,                 // 0F 42 cmovb
    kModRm,                 // 0F 43 cmovae
    kModRm,                 // 0F 44 cmove
    kModRm,                 // 0F 45 cmovne
    kModRm,                 // 0F 46 cmovbe
    kModRm,                 // 0F 47 cmova
    kModRm,                 // 0F 48 cmovs
    kModRm,                 // 0F 49 cmovns
    kModRm,                 // 0F 4A cmovp
    kModRm,                 // 0F 4B cmovnp
    kModRm,                 // 0F 4C cmovl
    kModRm,                 // 0F 4D cmovge
    kModRm,                 // 0F 4E cmovle
    kModRm,                 // 0F 4F cmovg
    kModRm,                 // 0F 50 movmskps / movmskpd
    kModRm,                 // 0F 51 sqrtps / sqrtpd / sqrtss / sqrtsd
    kModRm,                 // 0F 52 rsqrtps / rsqrtss
    kModRm,                 // 0F 53 rcpps / rcpss
    kModRm,                 // 0F 54 andps / andpd
    kModRm,                 // 0F 55 andnps / andnpd
    kModRm,                 // 0F 56 orps / orpd
    kModRm,                 // 0F 57 xorps / xorpd
    kModRm,                 // 0F 58 addps / addpd / addss / addsd
    kModRm,                 // 0F 59 mulps / mulpd / mulss / mulsd
    kModRm,                 // 0F 5A cvtps2pd / cvtpd2ps / cvtss2sd / cvtsd2ss
    kModRm,                 // 0F 5B cvtdq2ps / cvtps2dq / cvttps2dq
    kModRm,                 // 0F 5C subps / subpd / subss / subsd
    kModRm,                 // 0F 5D minps / minpd / minss / minsd
    kModRm,                 // 0F 5E divps / divpd / divss / divsd
    kModRm,                 // 0F 5F maxps / maxpd / maxss / maxsd
    kModRm,                 // 0F 60 punpcklbw
    kModRm,                 // 0F 61 punpcklwd
    kModRm,                 // 0F 62 punpckldq
    kModRm,                 // 0F 63 packsswb
    kModRm,                 // 0F 64 pcmpgtb
    kModRm,                 // 0F 65 pcmpgtw
    kModRm,                 // 0F 66 pcmpgtd
    kModRm,                 // 0F 67 packuswb
    kModRm,                 // 0F 68 punpckhbw
    kModRm,                 // 0F 69 punpckhwd
    kModRm,                 // 0F 6A punpckhdq
    kModRm,                 // 0F 6B packssdw
    kModRm,                 // 0F 6C punpcklqdq
    kModRm,                 // 0F 6D punpckhqdq
    kModRm,                 // 0F 6E movd / movq
    kModRm,                 // 0F 6F movq / movdqa / movdqu
    kModRmIb,               // 0F 70 pshufw / pshufd / pshufhw / pshuflw
    kModRmIb,               // 0F 71 group 12 psrlw / psraw / psllw imm8
    kModRmIb,               // 0F 72 group 13 psrld / psrad / pslld imm8
    kModRmIb,               // 0F 73 group 14 psrlq / psrldq / psllq / pslldq imm8
    kModRm,                 // 0F 74 pcmpeqb
    kModRm,                 // 0F 75 pcmpeqw
    kModRm,                 // 0F 76 pcmpeqd
    kPlain,                 // 0F 77 emms
    {Form::ExtrqInsertq},   // 0F 78 vmread / extrq imm8, imm8 / insertq imm8, imm8
    kModRm,                 // 0F 79 vmwrite / extrq / insertq
    kInvalid,               // 0F 7A
    kInvalid,               // 0F 7B
    kModRm,                 // 0F 7C haddpd / haddps
    kModRm,                 // 0F 7D hsubpd / hsubps
    kModRm,                 // 0F 7E movd / movq
    kModRm,                 // 0F 7F movq / movdqa / movdqu
    kJccZ,                  // 0F 80 jo rel32
    kJccZ,                  // 0F 81 jno rel32
    kJccZ,                  // 0F 82 jb rel32
    kJccZ,                  // 0F 83 jae rel32
    kJccZ,                  // 0F 84 je rel32
    kJccZ,                  // 0F 85 jne rel32
    kJccZ,                  // 0F 86 jbe rel32
    kJccZ,                  // 0F 87 ja rel32
    kJccZ,                  // 0F 88 js rel32
    kJccZ,                  // 0F 89 jns rel32
    kJccZ,                  // 0F 8A jp rel32
    kJccZ,                  // 0F 8B jnp rel32
    kJccZ,                  // 0F 8C jl rel32
    kJccZ,                  // 0F 8D jge rel32
    kJccZ,                  // 0F 8E jle rel32
    kJccZ,                  // 0F 8F jg rel32
    kModRm,                 // 0F 90 seto
    kModRm,                 // 0F 91 setno
    kModRm,                 // 0F 92 setb
    kModRm,                 // 0F 93 setae
    kModRm,                 // 0F 94 sete
    kModRm,                 // 0F 95 setne
    kModRm,                 // 0F 96 setbe
    kModRm,                 // 0F 97 seta
    kModRm,                 // 0F 98 sets
    kModRm,                 // 0F 99 setns
    kModRm,                 // 0F 9A setp
    kModRm,                 // 0F 9B setnp
    kModRm,                 // 0F 9C setl
    kModRm,                 // 0F 9D setge
    kModRm,                 // 0F 9E setle
    kModRm,                 // 0F 9F setg
    kPlain,                 // 0F A0 push fs
    kPlain,                 // 0F A1 pop fs
    kPlain,                 // 0F A2 cpuid
    kModRm,                 // 0F A3 bt r/m, r
    kModRmIb,               // 0F A4 shld r/m, r, imm8
    kModRm,                 // 0F A5 shld r/m, r, cl
    kModRm,                 // 0F A6 VIA PadLock montmul / xsha1 / xsha256
    kModRm,                 // 0F A7 VIA PadLock xstore / xcrypt*
    kPlain,                 // 0F A8 push gs
    kPlain,                 // 0F A9 pop gs
    kPlain,                 // 0F AA rsm
    kModRm,                 // 0F AB bts r/m, r
    kModRmIb,               // 0F AC shrd r/m, r, imm8
    kModRm,                 // 0F AD shrd r/m, r, cl
    kModRm,                 // 0F AE group 15 fxsave/fxrstor/ldmxcsr/stmxcsr/xsave/fences...
    kModRm,                 // 0F AF imul r, r/m
    kModRm,                 // 0F B0 cmpxchg r/m8, r8
    kModRm,                 // 0F B1 cmpxchg r/m, r
    kModRm,                 // 0F B2 lss
    kModRm,                 // 0F B3 btr r/m, r
    kModRm,                 // 0F B4 lfs
    kModRm,                 // 0F B5 lgs
    kModRm,                 // 0F B6 movzx r, r/m8
    kModRm,                 // 0F B7 movzx r, r/m16
    {Form::ModRmNeedsF3},   // 0F B8 popcnt (F3); jmpe otherwise (IA-64 only)
    kModRm,                 // 0F B9 group 10 ud1
    kModRmIb,               // 0F BA group 8 bt/bts/btr/btc r/m, imm8
    kModRm,                 // 0F BB btc r/m, r
    kModRm,                 // 0F BC bsf / tzcnt
    kModRm,                 // 0F BD bsr / lzcnt
    kModRm,                 // 0F BE movsx r, r/m8
    kModRm,                 // 0F BF movsx r, r/m16
    kModRm,                 // 0F C0 xadd r/m8, r8
    kModRm,                 // 0F C1 xadd r/m, r
    kModRmIb,               // 0F C2 cmpps / cmppd / cmpss / cmpsd imm8
    kModRm,                 // 0F C3 movnti
    kModRmIb,               // 0F C4 pinsrw imm8
    kModRmIb,               // 0F C5 pextrw imm8
    kModRmIb,               // 0F C6 shufps / shufpd imm8
    kModRm,                 // 0F C7 group 9 cmpxchg8b/16b, rdrand, rdseed, rdpid...
    kPlain,                 // 0F C8 bswap eax
    kPlain,                 // 0F C9 bswap ecx
    kPlain,                 // 0F CA bswap edx
    kPlain,                 // 0F CB bswap ebx
    kPlain,                 // 0F CC bswap esp
    kPlain,                 // 0F CD bswap ebp
    kPlain,                 // 0F CE bswap esi
    kPlain,                 // 0F CF bswap edi
    kModRm,                 // 0F D0 addsubpd / addsubps
    kModRm,                 // 0F D1 psrlw
    kModRm,                 // 0F D2 psrld
    kModRm,                 // 0F D3 psrlq
    kModRm,                 // 0F D4 paddq
    kModRm,                 // 0F D5 pmullw
    kModRm,                 // 0F D6 movq / movq2dq / movdq2q
    kModRm,                 // 0F D7 pmovmskb
    kModRm,                 // 0F D8 psubusb
    kModRm,                 // 0F D9 psubusw
    kModRm,                 // 0F DA pminub
    kModRm,                 // 0F DB pand
    kModRm,                 // 0F DC paddusb
    kModRm,                 // 0F DD paddusw
    kModRm,                 // 0F DE pmaxub
    kModRm,                 // 0F DF pandn
    kModRm,                 // 0F E0 pavgb
    kModRm,                 // 0F E1 psraw
    kModRm,                 // 0F E2 psrad
    kModRm,                 // 0F E3 pavgw
    kModRm,                 // 0F E4 pmulhuw
    kModRm,                 // 0F E5 pmulhw
    kModRm,                 // 0F E6 cvttpd2dq / cvtdq2pd / cvtpd2dq
    kModRm,                 // 0F E7 movntq / movntdq
    kModRm,                 // 0F E8 psubsb
    kModRm,                 // 0F E9 psubsw
    kModRm,                 // 0F EA pminsw
    kModRm,                 // 0F EB por
    kModRm,                 // 0F EC paddsb
    kModRm,                 // 0F ED paddsw
    kModRm,                 // 0F EE pmaxsw
    kModRm,                 // 0F EF pxor
    kModRm,                 // 0F F0 lddqu
    kModRm,                 // 0F F1 psllw
    kModRm,                 // 0F F2 pslld
    kModRm,                 // 0F F3 psllq
    kModRm,                 // 0F F4 pmuludq
    kModRm,                 // 0F F5 pmaddwd
    kModRm,                 // 0F F6 psadbw
    kModRm,                 // 0F F7 maskmovq / maskmovdqu
    kModRm,                 // 0F F8 psubb
    kModRm,                 // 0F F9 psubw
    kModRm,                 // 0F FA psubd
    kModRm,                 // 0F FB psubq
    kModRm,                 // 0F FC paddb
    kModRm,                 // 0F FD paddw
    kModRm,                 // 0F FE paddd
    kModRm,                 // 0F FF ud0
};

// Groups whose ModRM reg field changes the layout: eight rows each, indexed by reg.
struct GroupRows {
    uint8_t opcode;  // one-byte map
    OpcodeRow rows[8];
};

constexpr GroupRows kGroups[] = {
    {0xC6, {kModRmIb,  // /0 mov r/m8, imm8
            kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid,
            {Form::RegF8Only, Imm::Ib}}},  // C6 F8 xabort imm8
    {0xC7, {kModRmIz,  // /0 mov r/m, imm32
            kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid,
            {Form::RegF8Only, Imm::Relz, BranchKind::XbeginRel}}},  // C7 F8 xbegin rel32
    {0xF6, {kModRmIb,  // /0 test r/m8, imm8
            kModRmIb,  // /1 test r/m8, imm8 (alias)
            kModRm,    // /2 not
            kModRm,    // /3 neg
            kModRm,    // /4 mul
            kModRm,    // /5 imul
            kModRm,    // /6 div
            kModRm}},  // /7 idiv
    {0xF7, {kModRmIz,  // /0 test r/m, imm32
            kModRmIz,  // /1 test r/m, imm32 (alias)
            kModRm,    // /2 not
            kModRm,    // /3 neg
            kModRm,    // /4 mul
            kModRm,    // /5 imul
            kModRm,    // /6 div
            kModRm}},  // /7 idiv
    {0xFE, {kModRm,    // /0 inc r/m8
            kModRm,    // /1 dec r/m8
            kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid}},
    {0xFF, {kModRm,    // /0 inc r/m
            kModRm,    // /1 dec r/m
            kModRm,    // /2 call r/m
            kModRm,    // /3 call far m16:32
            {Form::ModRm, Imm::None, BranchKind::None, true},  // /4 jmp r/m
            {Form::ModRm, Imm::None, BranchKind::None, true},  // /5 jmp far m16:32
            kModRm,    // /6 push r/m
            kInvalid}},
    {0x8F, {kModRm,    // /0 pop r/m
            kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid}},
};

// Opcodes defined in the legacy-encoded three-byte maps; each takes a ModRM byte, and every 0F 3A
// opcode an imm8 as well. Inclusive ranges.
struct OpcodeRange {
    uint8_t first;
    uint8_t last;
};

constexpr OpcodeRange kMap0F38[] = {
    {0x00, 0x0B},  // pshufb, phaddw/d/sw, pmaddubsw, phsubw/d/sw, psignb/w/d, pmulhrsw
    {0x10, 0x10},  // pblendvb
    {0x14, 0x15},  // blendvps, blendvpd
    {0x17, 0x17},  // ptest
    {0x1C, 0x1E},  // pabsb, pabsw, pabsd
    {0x20, 0x25},  // pmovsx*
    {0x28, 0x2B},  // pmuldq, pcmpeqq, movntdqa, packusdw
    {0x30, 0x35},  // pmovzx*
    {0x37, 0x41},  // pcmpgtq, pmin*/pmax*, pmulld, phminposuw
    {0x80, 0x82},  // invept, invvpid, invpcid
    {0xC8, 0xCD},  // sha1nexte, sha1msg1/2, sha256rnds2, sha256msg1/2
    {0xCF, 0xCF},  // gf2p8mulb
    {0xD8, 0xD8},  // aesencwide128kl / aesdecwide128kl / 256kl (Key Locker)
    {0xDB, 0xDF},  // aesimc, aesenc, aesenclast, aesdec, aesdeclast; F3: aes*128kl / 256kl
    {0xF0, 0xF1},  // movbe / crc32
    {0xF5, 0xF6},  // wrussd/q, adcx / adox / wrssd/q
    {0xF8, 0xF9},  // movdir64b / enqcmd(s), movdiri
    {0xFA, 0xFB},  // encodekey128, encodekey256
    {0xFC, 0xFC},  // aadd / aand / aor / axor
};

constexpr OpcodeRange kMap0F3A[] = {
    {0x08, 0x0F},  // roundps/pd/ss/sd, blendps/pd, pblendw, palignr
    {0x14, 0x17},  // pextrb, pextrw, pextrd/q, extractps
    {0x20, 0x22},  // pinsrb, insertps, pinsrd/q
    {0x40, 0x42},  // dpps, dppd, mpsadbw
    {0x44, 0x44},  // pclmulqdq
    {0x60, 0x63},  // pcmpestrm, pcmpestri, pcmpistrm, pcmpistri
    {0xCC, 0xCC},  // sha1rnds4
    {0xCE, 0xCF},  // gf2p8affineqb, gf2p8affineinvqb
    {0xDF, 0xDF},  // aeskeygenassist
};

// VEX/EVEX 0F-map opcodes that carry an imm8 (every other one has none; 0F3A-map ones always do).
constexpr uint8_t kVexMap1Imm8[] = {
    0x70,  // vpshufd / vpshufhw / vpshuflw
    0x71,  // vpsrlw / vpsraw / vpsllw imm8
    0x72,  // vpsrld / vpsrad / vpslld / vprord / vprold imm8
    0x73,  // vpsrlq / vpsrldq / vpsllq / vpslldq imm8
    0xC2,  // vcmpps / vcmppd / vcmpss / vcmpsd
    0xC4,  // vpinsrw
    0xC5,  // vpextrw
    0xC6,  // vshufps / vshufpd
};

// clang-format on

}  // namespace hw::hook::decoder_tables
