/*
 * One stored pointer links setter and lookup; passing null makes the host absent again.
 */
#include "core/host.h"
#include "core/host_standin.h"

namespace hw {
namespace {
// Not atomic, so set it before another thread may look it up.
EngineTickRegistration registrationForTests = nullptr;
}

void SetEngineTickRegistrationForTests(EngineTickRegistration registration) { registrationForTests = registration; }

EngineTickRegistration FindEngineTickRegistration() { return registrationForTests; }

}  // namespace hw
