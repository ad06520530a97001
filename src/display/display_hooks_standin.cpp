// Native stand-ins: there is no hook engine and nothing to intercept outside Windows.
#include "display/display_hooks.h"
#include "display/display_hooks_test_posix.h"

namespace hw {
namespace {
bool hookEngineStartsForTests = false;
}

void SetHookEngineStartsForTests(bool starts) { hookEngineStartsForTests = starts; }

bool StartHookEngine() { return hookEngineStartsForTests; }
void HookDisplayFunctions() {}
void StartDisplayListener() {}

}  // namespace hw
