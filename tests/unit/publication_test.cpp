// The tick publication the sampler thread reads without a lock: a game thread publishing as fast as
// it can against a reader doing what the sampler loop does. Every pair the reader sees must be one
// the game thread published together (here the start tick is 1000 times its serial), and the
// serial never goes back. Run under ThreadSanitizer by `./run check`.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/tick_channel.h"

namespace hw {
namespace {

TEST(TickPublication, ReaderSeesOnlyWholePairsInOrder) {
    TickChannel tick;
    constexpr uint64_t kTicks = 20000;
    std::atomic<bool> started{false}, done{false};
    uint64_t torn = 0, backwards = 0, reads = 0, whole = 0;
    std::thread reader([&] {
        uint64_t last = 0;
        started.store(true);
        while (!done.load(std::memory_order_acquire)) {
            const TickView v = tick.Read();
            ++reads;
            if (!v.whole || v.serial == 0) continue;  // the sampler loop skips such a poll
            ++whole;
            if (v.start != v.serial * 1000) ++torn;
            if (v.serial < last) ++backwards;
            last = v.serial;
        }
    });
    while (!started.load()) std::this_thread::yield();
    // Back to back, with a yield now and then so that the reader also meets the pauses between
    // ticks that a game has.
    for (uint64_t i = 1; i <= kTicks; ++i) {
        tick.Publish(i * 1000);
        if (i % 4 == 0) std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(torn, 0u) << "of " << whole << " whole reads";
    EXPECT_GT(whole, 0u) << "of " << reads << " reads";
    EXPECT_EQ(backwards, 0u);
    const TickView last = tick.Read();
    EXPECT_EQ(last.serial, kTicks);
    EXPECT_EQ(last.start, kTicks * 1000);
    EXPECT_TRUE(last.whole);
}

}  // namespace
}  // namespace hw
