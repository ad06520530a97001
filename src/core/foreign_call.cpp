#include "core/foreign_call.h"

#include "core/log.h"

namespace hw {

void TurnOffAfterError(FeatureSwitch& feature, const char* what) noexcept {
    // Only the first thread to turn it off says so.
    if (!feature.on.exchange(false)) return;
    try {
        LogLineF("%s turned off after an unexpected error (%s)", feature.name, what ? what : "?");
    } catch (...) {
        // No memory even for the line: the feature is off all the same.
    }
}

}  // namespace hw
