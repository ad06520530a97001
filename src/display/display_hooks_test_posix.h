#pragma once
namespace hw {
// Whether the native stand-in of StartHookEngine reports success (false by default: no hook engine).
void SetHookEngineStartsForTests(bool starts);
}  // namespace hw
