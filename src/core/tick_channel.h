#pragma once
// The game thread's tick, published for the sampler thread (and the worker's freeze watch) without a
// lock. One channel is owned by the composition root and handed to both sides; the subsystems never
// reach each other's state for it.
#include <atomic>
#include <cstdint>

#include "platform/thread.h"

namespace hw {

// A serial with the start published together with it.
struct TickView {
    uint64_t serial = 0;
    uint64_t start = 0;
    bool whole = false;  // false: a tick stayed half published through every attempt; read again later
};

// The starts of the latest ticks by serial: a sampler that looks late, after several ticks, still
// knows where the frame it watched ended. Slot serial % kTickStartRing; a slot's serial is cleared
// before its start is written and set after it, so a reader that finds the same serial before and
// after reading the start has that serial's start.
inline constexpr uint64_t kTickStartRing = 64;
struct TickStartSlot {
    std::atomic<uint64_t> serial{0};
    std::atomic<uint64_t> start{0};
};

// The id and the start are stored first, and the serial, incremented last, makes them visible.
// begun is incremented before them, so a reader that sees it ahead of the serial knows a tick is
// half published and reads again (Read).
struct TickChannel {
    std::atomic<uint32_t> gameThreadId{0};
    std::atomic<uint64_t> start{0};
    std::atomic<uint64_t> serial{0};
    std::atomic<uint64_t> begun{0};
    // Set for good when the ticks stop being published (frame timing turned off after an error):
    // the last tick would otherwise look like a frame that never ends.
    std::atomic<bool> closed{false};
    TickStartSlot starts[kTickStartRing];

    // Game thread, once a tick.
    void Publish(uint64_t nowTicks) {
        // All in one total order (once a frame, so the cost does not matter): a reader that sees the
        // new start then also sees the mark before it.
        begun.fetch_add(1, std::memory_order_seq_cst);
        gameThreadId.store(platform::CurrentThreadId(), std::memory_order_relaxed);
        // Only the game thread publishes, so the serial it is about to make is known now.
        const uint64_t next = serial.load(std::memory_order_relaxed) + 1;
        TickStartSlot& slot = starts[next % kTickStartRing];
        slot.serial.store(0, std::memory_order_seq_cst);
        slot.start.store(nowTicks, std::memory_order_seq_cst);
        slot.serial.store(next, std::memory_order_seq_cst);
        start.store(nowTicks, std::memory_order_seq_cst);
        serial.fetch_add(1, std::memory_order_seq_cst);
    }

    void Close() { closed.store(true, std::memory_order_release); }
    bool Closed() const { return closed.load(std::memory_order_acquire); }

    // Any thread.
    TickView Read() const {
        // Reading the serial and then the start alone could pair a serial with the next tick's start
        // when the game thread publishes in between (say, while the sampler thread is preempted).
        TickView v;
        for (int attempt = 0; attempt < 64; ++attempt) {
            v.serial = serial.load(std::memory_order_seq_cst);
            v.start = start.load(std::memory_order_seq_cst);
            // Not ahead: no newer tick had begun before the start was read. Bounded, so that a game
            // thread preempted halfway never holds the sampler thread.
            v.whole = begun.load(std::memory_order_seq_cst) <= v.serial;
            if (v.whole) break;
        }
        return v;
    }

    // The start of the tick with this serial, while the ring still holds it; false once it was
    // overwritten (kTickStartRing ticks later) or while it is being written.
    bool StartOf(uint64_t wanted, uint64_t* out) const {
        if (wanted == 0) return false;
        const TickStartSlot& slot = starts[wanted % kTickStartRing];
        if (slot.serial.load(std::memory_order_seq_cst) != wanted) return false;
        const uint64_t value = slot.start.load(std::memory_order_seq_cst);
        if (slot.serial.load(std::memory_order_seq_cst) != wanted) return false;
        *out = value;
        return true;
    }
};

}  // namespace hw
