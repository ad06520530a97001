#include "settings/engine.h"

#include <atomic>

namespace hw {

constinit ConsoleManager** consoleManagerSlot = nullptr;
constinit SetIntValueFn intSetter = nullptr;
constinit SetFloatValueFn floatSetter = nullptr;
constinit bool settingsUsable = false;

namespace {
// An object's first word points at its table of functions.
template <typename F>
F Slot(const void* object, int index) {
    void* const* table = *static_cast<void* const* const*>(object);
    return reinterpret_cast<F>(table[index]);
}
}  // namespace

ConsoleManager* CurrentConsoleManager() {
    if (!consoleManagerSlot) return nullptr;
    // The engine writes its pointer on its own threads; read it once, as a whole word.
    return std::atomic_ref<ConsoleManager*>(*consoleManagerSlot).load(std::memory_order_acquire);
}

ConsoleVariable* FindVariable(ConsoleManager* manager, const char16_t* name) {
    return Slot<FindVariableFn>(manager, kFindVariableSlot)(manager, name, false);
}

int32_t GetInt(ConsoleVariable* variable) { return Slot<GetIntFn>(variable, kGetIntSlot)(variable); }

float GetFloat(ConsoleVariable* variable) { return Slot<GetFloatFn>(variable, kGetFloatSlot)(variable); }

void SetIntValue(ConsoleVariable* variable, int32_t value) { intSetter(variable, value, kSetFlags, nullptr); }

void SetFloatValue(ConsoleVariable* variable, float value) { floatSetter(variable, value, kSetFlags, nullptr); }

}  // namespace hw
