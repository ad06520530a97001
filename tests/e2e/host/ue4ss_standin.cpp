// Stand-in for the UE4SS mod loader's engine-tick registration. It treats the by-value argument
// exactly as the real host's MSVC standard library does: the callable is copied into the host's
// own storage, moved again when that storage grows, the parameter is destroyed by the callee, and
// the stored copy is invoked before every engine tick.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct alignas(8) FunctionObject {
    unsigned char storage[56];
    void* impl;
};
static_assert(sizeof(FunctionObject) == 64);

struct Table {
    void* (*copyInto)(void* self, void* where);
    void* (*moveInto)(void* self, void* where);
    void (*invoke)(void* self, void** engine, float* deltaSeconds);
    const void* (*targetType)(const void* self);
    void (*deleteThis)(void* self, bool deallocate);
    const void* (*getTarget)(const void* self);
};

bool IsLocal(const FunctionObject& f) { return f.impl == static_cast<const void*>(&f); }
const Table* TableOf(void* impl) { return *static_cast<const Table* const*>(impl); }

bool Readable(const void* p, size_t size) {
    MEMORY_BASIC_INFORMATION mbi;
    if (!p || VirtualQuery(p, &mbi, sizeof mbi) == 0 || mbi.State != MEM_COMMIT) return false;
    if (mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD)) return false;
    const char* end = static_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize;
    return static_cast<const char*>(p) + size <= end;
}

bool Executable(const void* p) {
    MEMORY_BASIC_INFORMATION mbi;
    if (!p || VirtualQuery(p, &mbi, sizeof mbi) == 0 || mbi.State != MEM_COMMIT) return false;
    return (mbi.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// Returns null when the object is sound, else why not.
const char* CheckCallable(const FunctionObject* f) {
    if (!Readable(f, sizeof *f)) return "the argument is not a readable 64-byte object";
    if (!f->impl) return "it is empty (no implementation pointer at byte 56)";
    if (!IsLocal(*f) && !Readable(f->impl, sizeof(void*) * 2))
        return "its implementation pointer is neither local nor readable";
    const Table* table = TableOf(f->impl);
    if (!Readable(table, sizeof *table)) return "its function table is not readable";
    const void* entries[6] = {reinterpret_cast<const void*>(table->copyInto), reinterpret_cast<const void*>(table->moveInto),
                              reinterpret_cast<const void*>(table->invoke),   reinterpret_cast<const void*>(table->targetType),
                              reinterpret_cast<const void*>(table->deleteThis), reinterpret_cast<const void*>(table->getTarget)};
    for (const void* e : entries)
        if (!Executable(e)) return "an entry of its function table is not code";
    return nullptr;
}

// The host's list of callbacks, grown like a vector: a reallocation moves every element.
FunctionObject* callbacks = nullptr;
size_t callbackCount = 0;
size_t callbackCapacity = 0;
SRWLOCK lock = SRWLOCK_INIT;

void Destroy(FunctionObject& f) {
    if (!f.impl) return;
    TableOf(f.impl)->deleteThis(f.impl, !IsLocal(f));
    f.impl = nullptr;
}

void MoveConstruct(FunctionObject& to, FunctionObject& from) {
    if (!from.impl) {
        to.impl = nullptr;
    } else if (IsLocal(from)) {
        to.impl = TableOf(from.impl)->moveInto(from.impl, to.storage);
        Destroy(from);
    } else {
        to.impl = from.impl;
        from.impl = nullptr;
    }
}

void Grow(size_t capacity) {
    auto* fresh = static_cast<FunctionObject*>(std::calloc(capacity, sizeof(FunctionObject)));
    for (size_t i = 0; i < callbackCount; ++i) MoveConstruct(fresh[i], callbacks[i]);
    std::free(callbacks);
    callbacks = fresh;
    callbackCapacity = capacity;
}

}  // namespace

extern "C" {

void RegisterEngineTickPreCallback(FunctionObject* parameter) {
    if (const char* why = CheckCallable(parameter)) {
        std::printf("UE4SS stand-in: refused a malformed engine tick callable: %s\n", why);
        std::fflush(stdout);
        return;  // nothing of it is touched, so nothing is destroyed either
    }
    AcquireSRWLockExclusive(&lock);
    if (callbackCount == callbackCapacity) Grow(callbackCapacity ? callbackCapacity * 2 : 1);
    FunctionObject& slot = callbacks[callbackCount++];
    slot.impl = TableOf(parameter->impl)->copyInto(parameter->impl, slot.storage);
    // A second move, as when the host's vector grows with the callback in it.
    Grow(callbackCapacity * 2);
    ReleaseSRWLockExclusive(&lock);
    // The callee destroys a by-value parameter under the Microsoft x64 convention.
    Destroy(*parameter);
    std::printf("UE4SS stand-in: engine tick callback registered (%zu in all)\n", callbackCount);
    std::fflush(stdout);
}

__declspec(dllexport) size_t StandInTick(void* engine, float deltaSeconds) {
    AcquireSRWLockExclusive(&lock);
    size_t n = callbackCount;
    for (size_t i = 0; i < n; ++i) {
        float delta = deltaSeconds;
        void* e = engine;
        TableOf(callbacks[i].impl)->invoke(callbacks[i].impl, &e, &delta);
    }
    ReleaseSRWLockExclusive(&lock);
    return n;
}

__declspec(dllexport) size_t StandInCallbackCount() { return callbackCount; }

}  // extern "C"
