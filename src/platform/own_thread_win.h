#pragma once
// The mod's own threads (worker, sampler, display listener).
#include <windows.h>

namespace hw::platform {

// Address space reserved for each of our threads' stacks. The executable's default (often several
// MiB) is far more than our threads use; where the stack is committed whole, as under Wine, it
// would show in the game's private bytes. The deepest use is the listener thread's window calls
// and the worker's 64 KiB settings-section buffer.
inline constexpr SIZE_T kOwnThreadStackReserve = 512 * 1024;

// Started at once; null on failure, like CreateThread.
inline HANDLE StartOwnThread(LPTHREAD_START_ROUTINE routine, void* argument) {
    return CreateThread(nullptr, kOwnThreadStackReserve, routine, argument, STACK_SIZE_PARAM_IS_A_RESERVATION,
                        nullptr);
}

}  // namespace hw::platform
