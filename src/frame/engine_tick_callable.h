#pragma once
#include <cstddef>

namespace hw {

// A hand-built MSVC x64 std::function<void(UEngine*, float)>, the type the host's registration
// takes by value. A mingw std::function has another layout, so the object is laid out here as the
// host's standard library expects it:
//   64 bytes; bytes 0..55 local storage, bytes 56..63 the pointer to the implementation object.
//   The callable is "local" when that pointer is the object's own address (ours always is).
//   The implementation object starts with a pointer to a table of six functions, called with the
//   object itself as first argument: copy-into(where), move-into(where), invoke(UEngine**, float*),
//   target-type(), delete-this(bool deallocate), get-target().
using EngineTickTarget = void (*)(void* engine, float deltaSeconds);

struct alignas(8) EngineTickCallable {
    unsigned char storage[56];
    void* impl;
};
static_assert(sizeof(EngineTickCallable) == 64 && offsetof(EngineTickCallable, impl) == 56);

// Builds the object in place with the target stored locally.
void BuildEngineTickCallable(EngineTickCallable& callable, EngineTickTarget target);

}  // namespace hw
