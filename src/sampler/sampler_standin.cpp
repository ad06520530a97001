// The native build has no other threads to suspend and sample: the sampler is not started there.
// Its logic (decisions, walk, report) is portable and tested directly.
#include "sampler/sampler.h"

namespace hw {

bool StartHitchSampler(Sampler&, const TickChannel&, double, double, double) { return false; }

}  // namespace hw
