#pragma once
// A stand-in engine for the native tests: a console manager and variables reached through tables
// of function pointers laid out as the engine's (FindVariable in slot 24, GetInt 25, GetFloat 26),
// and the two setters, which the tests hand to the settings state as discovery would the engine's.
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>

#include "settings/engine.h"

namespace hw::test {

struct FakeVariable {
    void* const* table;
    std::u16string name;
    bool isFloat = false;
    double value = 0.0;
    bool refusesWrites = false;
    int intWrites = 0;
    int floatWrites = 0;
    uint32_t lastFlags = 0;
    const void* lastReserved = reinterpret_cast<const void*>(1);
};

class FakeEngine {
public:
    FakeEngine();
    ~FakeEngine();

    // What discovery would have found in a game with this engine: slot, setters, usable.
    EngineEntryPoints EntryPoints();

    FakeVariable& Add(const std::u16string& name, double value, bool isFloat = false);
    void SetManagerPresent(bool present);  // the engine's pointer variable null or set
    int lookups = 0;

    static inline FakeEngine* current = nullptr;
    void* const* managerTable;
    ConsoleManager* managerPointer = nullptr;  // the engine's own pointer variable
    std::deque<FakeVariable> variables;
};


namespace fake_detail {

struct FakeManager {
    void* const* table;
};
inline FakeManager theManager;

inline char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

inline ConsoleVariable* FindVariableImpl(ConsoleManager* manager, const char16_t* name, bool track) {
    FakeEngine* e = FakeEngine::current;
    if (reinterpret_cast<FakeManager*>(manager) != &theManager || track) return nullptr;
    ++e->lookups;
    for (FakeVariable& v : e->variables) {
        std::u16string a = v.name, b = name;
        for (auto& c : a) c = Lower(c);
        for (auto& c : b) c = Lower(c);
        if (a == b) return reinterpret_cast<ConsoleVariable*>(&v);
    }
    return nullptr;
}

inline FakeVariable& V(ConsoleVariable* v) { return *reinterpret_cast<FakeVariable*>(v); }
inline int32_t GetIntImpl(ConsoleVariable* v) { return static_cast<int32_t>(V(v).value); }
inline float GetFloatImpl(ConsoleVariable* v) { return static_cast<float>(V(v).value); }

inline void SetIntImpl(ConsoleVariable* v, int32_t value, uint32_t flags, void* reserved) {
    FakeVariable& f = V(v);
    ++f.intWrites;
    f.lastFlags = flags;
    f.lastReserved = reserved;
    if (!f.refusesWrites) f.value = f.isFloat ? static_cast<double>(value) : value;
}

inline void SetFloatImpl(ConsoleVariable* v, float value, uint32_t flags, void* reserved) {
    FakeVariable& f = V(v);
    ++f.floatWrites;
    f.lastFlags = flags;
    f.lastReserved = reserved;
    if (!f.refusesWrites) f.value = f.isFloat ? static_cast<double>(value) : std::trunc(value);
}

inline void* managerSlots[kFindVariableSlot + 1] = {};
inline void* variableSlots[kGetFloatSlot + 1] = {};

}  // namespace fake_detail
using namespace fake_detail;

inline FakeEngine::FakeEngine() {
    current = this;
    managerSlots[kFindVariableSlot] = reinterpret_cast<void*>(&FindVariableImpl);
    variableSlots[kGetIntSlot] = reinterpret_cast<void*>(&GetIntImpl);
    variableSlots[kGetFloatSlot] = reinterpret_cast<void*>(&GetFloatImpl);
    managerTable = managerSlots;
    theManager.table = managerSlots;
    managerPointer = reinterpret_cast<ConsoleManager*>(&theManager);
}

inline FakeEngine::~FakeEngine() { current = nullptr; }

inline EngineEntryPoints FakeEngine::EntryPoints() { return {&managerPointer, &SetIntImpl, &SetFloatImpl, true}; }

inline FakeVariable& FakeEngine::Add(const std::u16string& name, double value, bool isFloat) {
    variables.push_back(FakeVariable{variableSlots, name, isFloat, value});
    return variables.back();
}

inline void FakeEngine::SetManagerPresent(bool present) {
    managerPointer = present ? reinterpret_cast<ConsoleManager*>(&theManager) : nullptr;
}

}  // namespace hw::test
