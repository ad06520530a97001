#include "frame/engine_tick_callable.h"

#include <new>

namespace hw {
namespace {

struct Table;

struct Impl {
    const Table* table;
    EngineTickTarget target;
};
static_assert(sizeof(Impl) <= sizeof(EngineTickCallable::storage));

// The host calls these with the Microsoft x64 convention, which is mingw's own on x64; the
// implementation object arrives first, as MSVC passes "this".
void* CopyInto(const Impl* self, void* where) { return new (where) Impl(*self); }
void* MoveInto(Impl* self, void* where) { return new (where) Impl(*self); }
void Invoke(Impl* self, void** engine, float* deltaSeconds) { self->target(*engine, *deltaSeconds); }
// Stands in for a type_info the host never inspects.
constinit const unsigned char kTargetType[32] = {};
const void* TargetType(const Impl*) { return kTargetType; }
// Never heap-allocated, so there is nothing to free whatever the flag says; the flag arrives in the
// low byte of a register only, so it is not read.
void DeleteThis(Impl*, unsigned long long) {}
const void* GetTarget(const Impl* self) { return &self->target; }

struct Table {
    void* (*copyInto)(const Impl*, void*);
    void* (*moveInto)(Impl*, void*);
    void (*invoke)(Impl*, void**, float*);
    const void* (*targetType)(const Impl*);
    void (*deleteThis)(Impl*, unsigned long long);
    const void* (*getTarget)(const Impl*);
};
static_assert(sizeof(Table) == 6 * sizeof(void*));

constinit const Table kTable{&CopyInto, &MoveInto, &Invoke, &TargetType, &DeleteThis, &GetTarget};

}  // namespace

void BuildEngineTickCallable(EngineTickCallable& callable, EngineTickTarget target) {
    for (unsigned char& b : callable.storage) b = 0;
    Impl* impl = new (callable.storage) Impl{&kTable, target};
    callable.impl = impl;
}

}  // namespace hw
