#pragma once
#include <utility>

namespace hw {

// Holds module-level state that is constant-initialised (nothing runs under the loader lock) and
// never destroyed: game threads may still call in while the process exits, so no destructor may
// pull the state from under them.
template <typename T>
union Immortal {
    constexpr Immortal() : value() {}
    ~Immortal() {}
    constexpr T& operator*() { return value; }
    constexpr T* operator->() { return &value; }
    T value;
};

}  // namespace hw
