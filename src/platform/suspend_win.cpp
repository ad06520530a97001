#include "platform/suspend_win.h"

namespace hw::platform {

// SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
SuspendState SuspendOtherThread(HANDLE thread) {
    const DWORD previous = SuspendThread(thread);
    if (previous == static_cast<DWORD>(-1)) return SuspendState::Failed;
    return previous == 0 ? SuspendState::StoppedRunning : SuspendState::StoppedSuspended;
}

// SUSPENDED-WINDOW: no heap allocation, no locks another thread may hold, no logging.
bool ResumeOtherThread(HANDLE thread) {
    return ResumeThread(thread) != static_cast<DWORD>(-1);
}

}  // namespace hw::platform
