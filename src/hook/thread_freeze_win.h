#pragma once
// Stops every other thread of the process while code is patched, and lets the patcher move a
// stopped thread's instruction pointer. Storage is fixed in advance: nothing between the first
// suspension and the last resumption allocates from the heap. One freeze at a time (the caller
// holds the hook engine's lock).
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace hw::hook {

class ThreadFreeze {
  public:
    // Suspends the other threads; scans again until a pass finds no thread it has not stopped
    // (threads may start while the first ones are being stopped). False when more threads exist
    // than the fixed storage holds, or when new threads still appeared on the last pass:
    // everything stopped so far has been resumed again.
    bool FreezeOthers();

    // For each thread this freeze stopped while it ran (not those already suspended by someone
    // else) whose instruction pointer lies in [from, from + size): asks
    // `moveTo(offset, context)` for the new address and writes it back. False when a thread in the
    // range could not be moved (no new address, or its context could not be written): the range must
    // then not be overwritten. A thread already moved stays correct either way.
    bool MoveInstructionPointers(uint64_t from, std::size_t size,
                                 uint64_t (*moveTo)(std::size_t offset, const void* context),
                                 const void* context);

    // Resumes every thread it suspended, in reverse order, and closes their handles. False when
    // Windows refused to resume one.
    bool ResumeAll();

  private:
    static constexpr std::size_t kCapacity = 4096;
    HANDLE handles_[kCapacity] = {};
    DWORD ids_[kCapacity] = {};
    bool running_[kCapacity] = {};  // it was running when this freeze stopped it
    std::size_t count_ = 0;
};

}  // namespace hw::hook
