/*
 * ModuleFilePath gives one settable path whatever handle it gets, empty until a test sets it.
 */
#include "platform/module.h"
#include "platform/test_hooks_posix.h"

namespace hw::platform {
namespace {
std::u16string modulePathForTests;
}

void SetModulePathForTests(std::u16string path) { modulePathForTests = std::move(path); }

std::u16string ModuleFilePath(void*) { return modulePathForTests; }

}  // namespace hw::platform
