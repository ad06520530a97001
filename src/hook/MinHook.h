#pragma once
// The API of the public MinHook library, kept exactly (names, statuses, signatures) so that a
// build against that library stays a one-line switch. Implemented by the project's own x64
// inline-hook engine in this folder. Windows only.
#include <windows.h>

typedef enum MH_STATUS {
    MH_UNKNOWN = -1,
    MH_OK = 0,
    MH_ERROR_ALREADY_INITIALIZED,
    MH_ERROR_NOT_INITIALIZED,
    MH_ERROR_ALREADY_CREATED,
    MH_ERROR_NOT_CREATED,
    MH_ERROR_ENABLED,
    MH_ERROR_DISABLED,
    MH_ERROR_NOT_EXECUTABLE,
    MH_ERROR_UNSUPPORTED_FUNCTION,
    MH_ERROR_MEMORY_ALLOC,
    MH_ERROR_MEMORY_PROTECT,
    MH_ERROR_MODULE_NOT_FOUND,
    MH_ERROR_FUNCTION_NOT_FOUND,
    // Refusals of this engine that the public library has no name for (after its own, so that
    // theirs keep their values).
    MH_ERROR_TOO_MANY_HOOKS,     // the engine's fixed table of hooks is full
    MH_ERROR_BRANCH_INTO_PATCH,  // code of the function branches into the bytes the patch would overwrite
    MH_ERROR_FREEZE_FAILED       // the other threads could not all be stopped while patching
} MH_STATUS;

#ifdef __cplusplus
extern "C" {
#endif

// Starts the engine (its private heap for trampolines). Once per process.
MH_STATUS WINAPI MH_Initialize(VOID);

// Builds the trampoline for pTarget and stores its address in *ppOriginal; the hook starts disabled.
MH_STATUS WINAPI MH_CreateHook(LPVOID pTarget, LPVOID pDetour, LPVOID* ppOriginal);

// Patches pTarget to jump to its detour, with the other threads of the process frozen meanwhile.
MH_STATUS WINAPI MH_EnableHook(LPVOID pTarget);

// The status's own name, e.g. "MH_ERROR_NOT_EXECUTABLE".
const char* WINAPI MH_StatusToString(MH_STATUS status);

#ifdef __cplusplus
}
#endif
