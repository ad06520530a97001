#pragma once
// Executable memory for relays and trampolines, handed out in fixed slots from 64 KB blocks that
// are placed close to the hooked code. Windows only; slots are never freed (hooks are never removed).
#include <cstddef>
#include <cstdint>

namespace hw::hook {

inline constexpr std::size_t kSlotSize = 256;

// A free slot inside [low, high - kSlotSize]; nullptr if no block can be placed in that window.
// The window is checked against where a block really landed, not where it was asked for.
uint8_t* AllocateSlotWithin(uint64_t low, uint64_t high);

}  // namespace hw::hook
