/*
 * Each operation casts the header's pointer-sized word to an SRWLOCK and takes or frees it in
 * exclusive mode.
 */
#include <windows.h>

#include "platform/mutex.h"

namespace hw::platform {

static_assert(sizeof(SRWLOCK) == sizeof(void*));

void Mutex::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_)) != 0; }
void Mutex::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_)); }

}  // namespace hw::platform
