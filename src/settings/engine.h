#pragma once
// The engine's console manager and console variables, reached only through explicit tables of
// function pointers (never C++ classes with virtual functions: the engine's compiler lays out its
// tables its own way) and through the two setter functions that discovery finds in the game's code.
#include <cstdint>

namespace hw {

// Engine objects: opaque, used only through the operations below.
struct ConsoleManager;
struct ConsoleVariable;

// Slots of the engine objects' function tables (counted from 0).
inline constexpr int kFindVariableSlot = 24;  // on the manager
inline constexpr int kGetIntSlot = 25;        // on a variable
inline constexpr int kGetFloatSlot = 26;      // on a variable

// The flags word passed with every write.
inline constexpr uint32_t kSetFlags = 0x0F000000;

// Function types; `this` is the first argument, as the engine's calling convention has it.
using FindVariableFn = ConsoleVariable* (*)(ConsoleManager* manager, const char16_t* name, bool trackFrequentCalls);
using GetIntFn = int32_t (*)(ConsoleVariable* variable);
using GetFloatFn = float (*)(ConsoleVariable* variable);
using SetIntValueFn = void (*)(ConsoleVariable* variable, int32_t value, uint32_t flags, void* reserved);
using SetFloatValueFn = void (*)(ConsoleVariable* variable, float value, uint32_t flags, void* reserved);

// Discovery's results (written once by DiscoverConsoleManager before the tick callback exists,
// read afterwards on the game thread without a lock).
struct EngineEntryPoints {
    ConsoleManager** consoleManagerSlot = nullptr;  // the engine's own pointer variable, or null
    SetIntValueFn intSetter = nullptr;
    SetFloatValueFn floatSetter = nullptr;
    bool usable = false;  // all three found
};

// The manager as the engine holds it right now (null while the engine has not made it yet, or
// when no slot was found).
ConsoleManager* CurrentConsoleManager(const EngineEntryPoints& engine);

ConsoleVariable* FindVariable(ConsoleManager* manager, const char16_t* name);
int32_t GetInt(ConsoleVariable* variable);
float GetFloat(ConsoleVariable* variable);
// Through the setters found by discovery; only call while engine.usable.
void SetIntValue(const EngineEntryPoints& engine, ConsoleVariable* variable, int32_t value);
void SetFloatValue(const EngineEntryPoints& engine, ConsoleVariable* variable, float value);

}  // namespace hw
