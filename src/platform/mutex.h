#pragma once
// A plain non-recursive mutex that is constant-initialised on both builds, so module-level state
// guarded by it needs no constructor under the loader lock. (mingw's std::mutex is not constexpr.)
#if defined(_WIN32)
namespace hw::platform {
class Mutex {
public:
    constexpr Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    bool try_lock();
    void unlock();

private:
    void* srwLock_ = nullptr;  // an SRWLOCK; SRWLOCK_INIT is all zero
};
}  // namespace hw::platform
#else
#include <mutex>
namespace hw::platform {
using Mutex = std::mutex;
}  // namespace hw::platform
#endif
