#pragma once
// The native build's host lookup: a stand-in that tests steer, there being no UE4SS to find.
#include "core/host.h"

namespace hw {
// What the native build's host lookup returns (null: no host loaded).
void SetEngineTickRegistrationForTests(EngineTickRegistration registration);
}  // namespace hw
