/*
 * The lookup returns whatever pointer the setter stored last, and null before the first call.
 */
#include "core/host.h"
#include "core/host_test_hooks_posix.h"

namespace hw {
namespace {
EngineTickRegistration registrationForTests = nullptr;
}

void SetEngineTickRegistrationForTests(EngineTickRegistration registration) { registrationForTests = registration; }

EngineTickRegistration FindEngineTickRegistration() { return registrationForTests; }

}  // namespace hw
