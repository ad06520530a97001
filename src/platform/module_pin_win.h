#pragma once
// A reference on the module that contains an address, so that it cannot be unloaded while its tables
// are read; held until another module is asked for or Release (there is no destructor: a
// module-level pin must not call FreeLibrary at process exit). Not for use while any thread is
// suspended (it takes the loader lock).
#include <cstddef>
#include <cstdint>

namespace hw::platform {

class ModulePin {
  public:
    constexpr ModulePin() = default;
    ModulePin(const ModulePin&) = delete;
    ModulePin& operator=(const ModulePin&) = delete;
    void Hold(uint64_t address);
    void Release();
    // True when [address, address + size) lies inside the module held.
    bool Covers(uint64_t address, std::size_t size) const;
    // The module held: its base and SizeOfImage (0 when none is held).
    uint64_t base() const { return base_; }
    uint64_t size() const { return size_; }

  private:
    void* module_ = nullptr;
    uint64_t base_ = 0;
    uint64_t size_ = 0;
};

}  // namespace hw::platform
