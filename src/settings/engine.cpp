#include "settings/engine.h"

#include <atomic>

namespace hw {

namespace {
// An object's first word points at its table of functions.
template <typename F>
F Slot(const void* object, int index) {
    void* const* table = *static_cast<void* const* const*>(object);
    return reinterpret_cast<F>(table[index]);
}
}  // namespace

ConsoleManager* CurrentConsoleManager(const EngineEntryPoints& engine) {
    if (!engine.consoleManagerSlot) return nullptr;
    // The engine writes its pointer on its own threads; read it once, as a whole word.
    return std::atomic_ref<ConsoleManager*>(*engine.consoleManagerSlot).load(std::memory_order_acquire);
}

ConsoleVariable* FindVariable(ConsoleManager* manager, const char16_t* name) {
    return Slot<FindVariableFn>(manager, kFindVariableSlot)(manager, name, false);
}

int32_t GetInt(ConsoleVariable* variable) { return Slot<GetIntFn>(variable, kGetIntSlot)(variable); }

float GetFloat(ConsoleVariable* variable) { return Slot<GetFloatFn>(variable, kGetFloatSlot)(variable); }

void SetIntValue(const EngineEntryPoints& engine, ConsoleVariable* variable, int32_t value) {
    engine.intSetter(variable, value, kSetFlags, nullptr);
}

void SetFloatValue(const EngineEntryPoints& engine, ConsoleVariable* variable, float value) {
    engine.floatSetter(variable, value, kSetFlags, nullptr);
}

}  // namespace hw
