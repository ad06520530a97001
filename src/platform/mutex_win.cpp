#include <windows.h>

#include "platform/mutex.h"

namespace hw::platform {

static_assert(sizeof(SRWLOCK) == sizeof(void*));

void Mutex::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_)); }
void Mutex::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_)); }

}  // namespace hw::platform
