#pragma once
// Shared by the stand-in game and the Windows test programs: code made at run time, as a script
// engine's, and a round of DLL loading and freeing, which together reach Wine's unlocked walk of the
// loader's module list.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace hw::testwin {

// A thunk that calls fn(arg) from a frame of its own, with its unwind data registered:
//   48 83 EC 28   sub rsp, 0x28
//   48 89 C8      mov rax, rcx
//   48 89 D1      mov rcx, rdx
//   FF D0         call rax
//   48 83 C4 28   add rsp, 0x28
//   C3            ret
// It lies in no module, so unwinding through it goes through the system's table of registered code.
// Null when it cannot be made. One per process.
using ThunkFn = void (*)(void (*fn)(void*), void* arg);
inline constexpr std::size_t kThunkBytes = 17;

inline ThunkFn MakeRunTimeThunk() {
    auto* base = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    if (!base) return nullptr;
    const unsigned char code[kThunkBytes] = {0x48, 0x83, 0xEC, 0x28, 0x48, 0x89, 0xC8, 0x48, 0x89,
                                             0xD1, 0xFF, 0xD0, 0x48, 0x83, 0xC4, 0x28, 0xC3};
    std::memcpy(base, code, sizeof code);
    // UNWIND_INFO: version 1, prolog 4 bytes, one code: at offset 4, UWOP_ALLOC_SMALL of (4 + 1) * 8.
    const unsigned char unwind[] = {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00};
    std::memcpy(base + 0x100, unwind, sizeof unwind);
    static RUNTIME_FUNCTION table[1] = {{0, sizeof code, 0x100}};
    if (!RtlAddFunctionTable(table, 1, reinterpret_cast<uintptr_t>(base))) return nullptr;
    FlushInstructionCache(GetCurrentProcess(), base, sizeof code);
    return reinterpret_cast<ThunkFn>(reinterpret_cast<void*>(base));
}

// Four DLLs loaded and freed, then heap blocks of every small size filled with bytes that are no
// address: they take the place of the loader's freed records, as any program's allocations soon do.
inline void LoadAndFreeDllsOnce() {
    static const wchar_t* const modules[] = {L"msimg32.dll", L"version.dll", L"imm32.dll", L"winspool.drv"};
    HMODULE loaded[4];
    for (int i = 0; i < 4; ++i) loaded[i] = LoadLibraryW(modules[i]);
    for (HMODULE m : loaded)
        if (m) FreeLibrary(m);
    std::vector<std::string> junk;
    for (int i = 0; i < 24; ++i) junk.emplace_back(static_cast<std::size_t>(48 + i * 24), 'x');
}

}  // namespace hw::testwin
