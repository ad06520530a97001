#pragma once
#include "core/host.h"

namespace hw {
// What the native build's host lookup returns (null: no host loaded).
void SetEngineTickRegistrationForTests(EngineTickRegistration registration);
}  // namespace hw
